// Signatures of the store's purchase data: RSA with SHA-1 over the exact
// bytes of the signed data, Base64 text, as a phone's store signs them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

// Standard Base64 (with padding; whitespace is not allowed). Nothing for
// text that is not Base64.
std::optional<std::string> base64Decode(std::string_view text);
std::string base64Encode(std::string_view bytes);

// The store's public key, given as the Base64 text of its DER
// SubjectPublicKeyInfo (store/store-public-key.txt). Thread-safe.
class StoreKey {
public:
    // Throws std::runtime_error when the text is not an RSA public key.
    explicit StoreKey(std::string_view base64_spki);
    static StoreKey fromFile(const std::filesystem::path& file);
    ~StoreKey();
    StoreKey(StoreKey&&) noexcept;
    StoreKey& operator=(StoreKey&&) noexcept;

    // Whether `signature_base64` is this key's RSA/SHA-1 signature of exactly
    // `signed_data`. False for anything malformed.
    bool verifies(std::string_view signed_data, std::string_view signature_base64) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

// Signs like the store (tests and the benchmark use the sandbox's private
// key, store/store-private-key.pem).
class StoreSigner {
public:
    explicit StoreSigner(const std::filesystem::path& private_key_pem);
    ~StoreSigner();
    StoreSigner(StoreSigner&&) noexcept;
    StoreSigner& operator=(StoreSigner&&) noexcept;
    std::string sign(std::string_view data) const;  // Base64

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

}  // namespace sandbox
