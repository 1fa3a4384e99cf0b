// Signatures of purchase data: RSA with SHA-1 over the exact bytes of the
// purchase JSON, the signature as Base64 text.
//
// The store signs with its private key (a PEM file); the app verifies with
// the public half it was given, as the Base64 text of the DER
// SubjectPublicKeyInfo (392 characters for an RSA-2048 key).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/Store.h"

namespace platform::sandbox_store {

// The purchase data of `p` as the store signs it: one compact JSON object of
// orderId, packageName, productId, purchaseTime, purchaseState,
// developerPayload and purchaseToken, in this order. Throws
// nlohmann::json::exception when a text is not UTF-8.
std::string purchaseData(const engine::StorePurchase& p);

struct KeyDeleter {
    void operator()(void* key) const;
};
// An OpenSSL EVP_PKEY, kept opaque so callers need no OpenSSL header.
using KeyHandle = std::unique_ptr<void, KeyDeleter>;

class PurchaseSigner {
public:
    // Reads an RSA private key from a PEM file; nothing, with the reason in
    // `error`, when the file cannot be read or holds no RSA private key.
    static std::optional<PurchaseSigner> fromPemFile(const std::filesystem::path& file, std::string& error);
    static std::optional<PurchaseSigner> fromPem(std::string_view pem, std::string& error);

    // The Base64 signature over `data`; empty when signing fails.
    std::string sign(std::string_view data) const;
    // The public half as Base64 DER SubjectPublicKeyInfo text.
    std::string publicKeyText() const;

private:
    explicit PurchaseSigner(KeyHandle key) : key_(std::move(key)) {}
    KeyHandle key_;
};

class SignatureVerifier {
public:
    // Reads the Base64 text of an RSA public key (DER SubjectPublicKeyInfo;
    // blanks and line breaks are skipped); nothing, with the reason in
    // `error`, when it is not one.
    static std::optional<SignatureVerifier> fromBase64(std::string_view text, std::string& error);

    // Whether `signatureBase64` is this key's signature over exactly `data`.
    bool verify(std::string_view data, std::string_view signatureBase64) const;

private:
    explicit SignatureVerifier(KeyHandle key) : key_(std::move(key)) {}
    KeyHandle key_;
};

}  // namespace platform::sandbox_store
