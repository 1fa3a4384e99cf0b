/*
 * Encodes and decodes Base64 by handing OpenSSL bounded chunks and joining the results in one
 * preallocated string. Decoding runs in two passes: the first drops whitespace and proves the
 * shape of the text, the second decodes the cleaned copy. The final trimming relies on the padding
 * count of the first pass.
 */
#include "engine/Base64.h"

#include <openssl/evp.h>

#include <cstddef>

namespace engine {

namespace {

// OpenSSL's block coders take int lengths; large inputs go in chunks that
// keep whole groups (3 bytes in, 4 characters out).
constexpr std::size_t kChunkBytes = 3 * 16384;
// Matches kChunkBytes: 49152 bytes encode to 65536 characters. Whole groups mean that only the
// last chunk can carry padding.
constexpr std::size_t kChunkChars = 4 * 16384;

bool isAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isSkipped(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void fail(std::string* error, std::string reason) {
    if (error != nullptr) *error = std::move(reason);
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.resize((bytes.size() + 2) / 3 * 4);
    std::size_t written = 0;
    for (std::size_t pos = 0; pos < bytes.size(); pos += kChunkBytes) {
        const std::size_t n = std::min(kChunkBytes, bytes.size() - pos);
        // EVP_EncodeBlock also writes a NUL after its output. The next chunk overwrites it, and
        // the last one falls on the string's own terminator.
        written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                            reinterpret_cast<const unsigned char*>(bytes.data() + pos),
                                                            static_cast<int>(n)));
    }
    out.resize(written);
    return out;
}

std::optional<std::string> base64Decode(std::string_view text, std::string* error) {
    // Our own check of the rules first: OpenSSL's block decoder is lax about
    // padding and would accept texts that we reject.
    std::string clean;
    clean.reserve(text.size());
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isSkipped(c)) continue;
        if (c == '=') {
            ++padding;
        } else if (!isAlphabet(c)) {
            // The offset counts in the caller's text, skipped whitespace included.
            fail(error, "invalid Base64 character at offset " + std::to_string(i));
            return std::nullopt;
        } else if (padding > 0) {
            fail(error, "Base64 padding '=' before the end of the text");
            return std::nullopt;
        }
        clean += c;
    }
    // Unpadded text such as "TQ" stops here with length 2.
    if (clean.size() % 4 != 0) {
        fail(error, "Base64 text length " + std::to_string(clean.size()) + " is not a multiple of 4");
        return std::nullopt;
    }
    if (padding > 2) {
        fail(error, "more than two '=' at the end of the Base64 text");
        return std::nullopt;
    }

    std::string out;
    // Room for three bytes per group, padding included; the surplus is cut at the end.
    out.resize(clean.size() / 4 * 3);
    std::size_t written = 0;
    for (std::size_t pos = 0; pos < clean.size(); pos += kChunkChars) {
        const std::size_t n = std::min(kChunkChars, clean.size() - pos);
        const int got =
            EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                            reinterpret_cast<const unsigned char*>(clean.data() + pos), static_cast<int>(n));
        if (got < 0) {
            fail(error, "invalid Base64 text");
            return std::nullopt;
        }
        written += static_cast<std::size_t>(got);
    }
    // The block decoder counts the padding as zero bytes.
    out.resize(written - padding);
    // For "TQ==" the decoder reports 3 bytes; less 2 for the padding, that leaves "M".
    return out;
}

}  // namespace engine
