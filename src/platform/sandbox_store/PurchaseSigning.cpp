/*
 * Builds the JSON text of a purchase, signs it with an RSA private key and checks such signatures
 * with the public half. The signature covers bytes, not fields, so the text from purchaseData has
 * to be kept and passed on exactly as it was signed. publicKeyText gives the text that
 * SignatureVerifier::fromBase64 reads, and sign and verify must stay on the same digest. OpenSSL
 * failures come back as empty results, false or an error text.
 */
#include "platform/sandbox_store/PurchaseSigning.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/Base64.h"

namespace platform::sandbox_store {

namespace {

EVP_PKEY* pkey(const KeyHandle& k) { return static_cast<EVP_PKEY*>(k.get()); }

// Reports the oldest queued error and then empties OpenSSL's error queue for this thread, so that
// a later failure is not explained by a stale entry.
std::string openSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

}  // namespace

std::string purchaseData(const engine::StorePurchase& p) {
    // The ordered type keeps the fields as listed, where plain json would sort them by key and so
    // change the signed bytes.
    const nlohmann::ordered_json data = {{"orderId", p.orderId},
                                         {"packageName", p.packageName},
                                         {"productId", p.productId},
                                         {"purchaseTime", p.purchaseTime},
                                         {"purchaseState", p.purchaseState},
                                         {"developerPayload", p.developerPayload},
                                         {"purchaseToken", p.purchaseToken}};
    return data.dump();
}

void KeyDeleter::operator()(void* key) const { EVP_PKEY_free(static_cast<EVP_PKEY*>(key)); }

std::optional<PurchaseSigner> PurchaseSigner::fromPemFile(const std::filesystem::path& file, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read the signing key " + file.string();
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto signer = fromPem(text.str(), error);
    if (!signer) error = file.string() + ": " + error;
    return signer;
}

std::optional<PurchaseSigner> PurchaseSigner::fromPem(std::string_view pem, std::string& error) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) {
        error = "out of memory";
        return std::nullopt;
    }
    // The key is a separate object owned by the handle, so the BIO, which only reads from pem's
    // memory, can be freed before the result is checked.
    KeyHandle key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (!key) {
        error = "no private key in PEM form (" + openSslError() + ")";
        return std::nullopt;
    }
    if (EVP_PKEY_get_base_id(pkey(key)) != EVP_PKEY_RSA) {
        error = "the private key is not an RSA key";
        return std::nullopt;
    }
    return PurchaseSigner(std::move(key));
}

std::string PurchaseSigner::sign(std::string_view data) const {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, pkey(key_)) != 1) return {};
    std::size_t size = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // The first call, with no buffer, only asks for the largest signature size, and the second one
    // signs. An RSA-2048 key gives 256 bytes. The second call may report a smaller size, hence the
    // resize after it.
    if (EVP_DigestSign(ctx.get(), nullptr, &size, bytes, data.size()) != 1) return {};
    std::string sig(size, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &size, bytes, data.size()) != 1) {
        ERR_clear_error();
        return {};
    }
    sig.resize(size);
    return engine::base64Encode(sig);
}

std::string PurchaseSigner::publicKeyText() const {
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself, so it is released with OPENSSL_free once
    // it has been encoded.
    const int len = i2d_PUBKEY(pkey(key_), &der);
    if (len <= 0) return {};
    std::string out =
        engine::base64Encode(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len)));
    OPENSSL_free(der);
    return out;
}

std::optional<SignatureVerifier> SignatureVerifier::fromBase64(std::string_view text, std::string& error) {
    std::string why;
    const auto der = engine::base64Decode(text, &why);
    if (!der) {
        error = "the public key is not Base64 text (" + why + ")";
        return std::nullopt;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(der->data());
    KeyHandle key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())));
    // d2i_PUBKEY moves p past the bytes it used. If p does not end exactly at the end of the data,
    // something follows the key and the text is refused.
    if (!key || p != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) {
        ERR_clear_error();
        error = "the public key is not a DER public key";
        return std::nullopt;
    }
    if (EVP_PKEY_get_base_id(pkey(key)) != EVP_PKEY_RSA) {
        error = "the public key is not an RSA key";
        return std::nullopt;
    }
    return SignatureVerifier(std::move(key));
}

bool SignatureVerifier::verify(std::string_view data, std::string_view signatureBase64) const {
    const auto sig = engine::base64Decode(signatureBase64);
    // Text that is not Base64, or is empty, counts as a signature that does not match.
    if (!sig || sig->empty()) return false;
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, pkey(key_)) != 1) return false;
    // The result is 1 for a match, 0 for a mismatch and may be negative for other errors, so only
    // 1 is accepted. A mismatch can also leave entries in the error queue, which are cleared next.
    const int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                                    reinterpret_cast<const unsigned char*>(data.data()), data.size());
    ERR_clear_error();
    return rc == 1;
}

}  // namespace platform::sandbox_store
