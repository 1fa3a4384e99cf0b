/*
 * Verifies and makes RSA signatures with SHA-1, and converts between bytes and Base64 for both.
 * StoreKey parses a public key once and then answers verifies; StoreSigner does the same with a
 * PEM private key and sign. Each keeps its OpenSSL key inside a Key struct defined here, so the
 * header needs no OpenSSL types. An unusable key throws at construction, while a malformed
 * signature just gives false.
 */
#include "StoreSignature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace sandbox {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

// The form is checked here before EVP_DecodeBlock runs, because that function skips leading
// whitespace and does not report how much padding there was.
std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            // Padding only at the very end, at most two.
            if (i + 2 < text.size()) return std::nullopt;
            ++padding;
        } else if (padding > 0 || !isBase64Char(c)) {
            // Catches a character after padding, as in "AB=C": the "=" is within the last two
            // places and passes, then the "C" is refused.
            return std::nullopt;
        }
    }
    std::string out(text.size() / 4 * 3, '\0');
    // Empty text is valid Base64 for no bytes, so it gives an empty string, not nothing. Callers
    // that need content must test for that, as verifies does.
    if (text.empty()) return out;
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    ERR_clear_error();
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes. "TWE=" decodes to 3 bytes, and taking off the
    // one padding character leaves the 2 bytes "Ma".
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

std::string base64Encode(std::string_view bytes) {
    // The extra byte takes the NUL that EVP_EncodeBlock writes after the text. For 256 bytes the
    // text is 86 groups of 4, 344 characters, in a buffer of 345; the returned count leaves the
    // NUL out.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

struct StoreKey::Key {
    Pkey pkey;
};

StoreKey::StoreKey(std::string_view base64_spki) : key_(std::make_unique<Key>()) {
    std::string text(base64_spki);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const auto der = base64Decode(text);
    if (!der) throw std::runtime_error("the store's public key is not Base64 text");
    const auto* p = reinterpret_cast<const unsigned char*>(der->data());
    // d2i_PUBKEY moves the pointer it is given past what it parsed, so it gets p and not the
    // buffer's own pointer.
    key_->pkey.reset(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())));
    // A failed parse leaves its reasons on the thread's error queue, where
    // the next TLS read or write on this thread would take them for its own.
    ERR_clear_error();
    // d2i_PUBKEY accepts other key types too, an EC key for example, so the type is tested
    // separately.
    if (!key_->pkey || EVP_PKEY_base_id(key_->pkey.get()) != EVP_PKEY_RSA)
        throw std::runtime_error("the store's public key is not an RSA public key");
}

StoreKey StoreKey::fromFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the store's public key " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    try {
        // The constructor's messages do not say where the text came from; the rethrow puts the
        // file name in front. An empty file ends here as well, since its empty text decodes but
        // holds no key.
        return StoreKey(text.str());
    } catch (const std::exception& e) {
        throw std::runtime_error(file.string() + ": " + e.what());
    }
}

// These are defaulted here, where Key is complete, because unique_ptr needs the full type to
// delete it. A moved-from object holds no key and must be assigned again before use.
StoreKey::~StoreKey() = default;
StoreKey::StoreKey(StoreKey&&) noexcept = default;
StoreKey& StoreKey::operator=(StoreKey&&) noexcept = default;

bool StoreKey::verifies(std::string_view signed_data, std::string_view signature_base64) const {
    const auto signature = base64Decode(signature_base64);
    if (!signature || signature->empty()) return false;
    // Each call has its own digest context, so concurrent calls share nothing but the key, which
    // they just read.
    MdCtx ctx(EVP_MD_CTX_new());
    const bool good =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key_->pkey.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                         reinterpret_cast<const unsigned char*>(signed_data.data()), signed_data.size()) == 1;
    // A signature that does not verify leaves its reason on the thread's
    // error queue; left there, it breaks the next TLS call of this thread.
    ERR_clear_error();
    return good;
}

struct StoreSigner::Key {
    Pkey pkey;
};

StoreSigner::StoreSigner(const std::filesystem::path& private_key_pem) : key_(std::make_unique<Key>()) {
    std::FILE* f = std::fopen(private_key_pem.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("cannot read " + private_key_pem.string());
    key_->pkey.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    ERR_clear_error();
    if (!key_->pkey) throw std::runtime_error(private_key_pem.string() + " is not a private key");
}

StoreSigner::~StoreSigner() = default;
StoreSigner::StoreSigner(StoreSigner&&) noexcept = default;
StoreSigner& StoreSigner::operator=(StoreSigner&&) noexcept = default;

// Signs in two passes: the first, with a null buffer, asks for the largest possible length, and
// the second writes the signature and sets the length really used. The string is cut to that
// length before it is encoded.
std::string StoreSigner::sign(std::string_view data) const {
    MdCtx ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key_->pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
            1) {
        ERR_clear_error();
        throw std::runtime_error("signing failed");
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        ERR_clear_error();
        throw std::runtime_error("signing failed");
    }
    signature.resize(length);
    return base64Encode(signature);
}

}  // namespace sandbox
