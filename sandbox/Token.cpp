/*
 * Draws random bytes from OpenSSL and spells each as two hex digits, high half first, so 0x0f
 * becomes "0f"; a failed draw throws before any text is built.
 */
#include "Token.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace sandbox {

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
        ERR_clear_error();
        throw std::runtime_error("random generator failed");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : raw) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

}  // namespace sandbox
