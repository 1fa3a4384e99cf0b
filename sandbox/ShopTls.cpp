/*
 * Loads the shop's CA and server certificates from a folder, tests whether they still hold, and
 * makes new ones where they do not. ensureShopCertificates settles the CA pair first, because the
 * server certificate is then checked against that CA or signed by it. A missing or unreadable PEM
 * file comes back as a null pointer and counts as unusable, so a first start and a damaged file
 * take the same path. Failures while making or writing a certificate throw std::runtime_error.
 */
#include "ShopTls.h"

#include "Token.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

namespace sandbox {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

constexpr long kDay = 86400;
// The CA outlives the server certificate, 3650 days against 825, so the server certificate can be
// renewed under a CA that clients already trust.
constexpr long kCaDays = 3650;
constexpr long kServerDays = 825;

// Gives null both when the file cannot be opened and when it holds no PEM certificate; the callers
// treat the two alike.
Cert readCert(const std::filesystem::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return nullptr;
    Cert cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    ERR_clear_error();
    return cert;
}

// The key files are written unencrypted below, so no passphrase callback is passed.
Pkey readKey(const std::filesystem::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return nullptr;
    Pkey key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    ERR_clear_error();
    return key;
}

// Writes through a fresh file of mode `mode`, then renames it into place, so
// a crash never leaves half a certificate and a key is never world-readable.
template <typename WriteFn>
void writePem(const std::filesystem::path& file, mode_t mode, WriteFn write) {
    // The temporary file sits beside its target because rename replaces a file in one step just
    // within a single filesystem.
    const std::filesystem::path tmp = file.string() + ".tmp";
    ::unlink(tmp.c_str());
    // open applies the mode to a file it creates and ignores it for an existing one. O_EXCL makes
    // the call fail if the name has reappeared since the unlink, so the mode is sure to count.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + tmp.string());
    std::FILE* f = ::fdopen(fd, "wb");
    // Until fdopen succeeds the descriptor has to be closed by hand; afterwards the fclose below
    // closes both.
    if (f == nullptr) {
        ::close(fd);
        throw std::runtime_error("cannot write " + tmp.string());
    }
    const bool ok = write(f) == 1;
    // fflush hands stdio's buffer to the kernel and fsync sends it on to disk. In the other order
    // fsync could miss the tail of the file, and the rename would then publish it incomplete.
    const bool flushed = std::fflush(f) == 0 && ::fsync(fd) == 0;
    std::fclose(f);
    if (!ok || !flushed || std::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + file.string());
    }
}

// Some values are computed from the certificates in the context: "hash" from the subject's public
// key, "keyid:always" from the issuer's key identifier. The public key must therefore be set
// before this is called, and a CA needs its own identifier before it issues anything.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) throw std::runtime_error("certificate extension");
    // X509_add_ext stores a copy, so the extension still belongs to this function and is freed
    // here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by `issuer` (self-signed when
// null), valid from an hour ago for `days`.
Cert makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca, long days) {
    Cert x(X509_new());
    if (!x) throw std::runtime_error("out of memory");
    // The version field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(x.get(), 2);
    // A random serial: a client that saw an earlier CA of the same name must
    // not take the new one for it.
    const std::string serial = randomHex(8);
    // BN_hex2bn allocates the number because bn starts null. Eight random bytes give 16 hex
    // digits, a serial of at most 64 bits.
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, serial.c_str());
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
    BN_free(bn);
    // Starting an hour back keeps a client whose clock runs slightly behind from rejecting a new
    // certificate as not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), days * kDay);
    X509_set_pubkey(x.get(), key);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quorvel sandbox"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // A self-signed certificate takes its issuer name from its own subject, so the subject entries
    // above must be complete by now.
    X509* signer = issuer != nullptr ? issuer : x.get();
    X509_set_issuer_name(x.get(), X509_get_subject_name(signer));
    if (ca) {
        // pathlen:0 lets this CA sign server certificates but no further CAs.
        addExtension(x.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(x.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(x.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(x.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(x.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(x.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(x.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(x.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (X509_sign(x.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0)
        throw std::runtime_error("certificate signing failed");
    return x;
}

// Valid from now until at least a day from now.
bool validForADay(X509* cert) {
    std::time_t now = std::time(nullptr);
    std::time_t tomorrow = now + kDay;
    // X509_cmp_time returns 0 for a time it cannot read, which fails both comparisons. A
    // certificate with 20 hours left also fails, so it is replaced at this start instead of
    // running out while in use.
    return X509_cmp_time(X509_get0_notBefore(cert), &now) < 0 && X509_cmp_time(X509_get0_notAfter(cert), &tomorrow) > 0;
}

// The key match also catches a crash between the two writes of a pair: the key file is replaced
// first, so a new key could be left beside an old certificate.
bool usableCa(X509* cert, EVP_PKEY* key) {
    return cert != nullptr && key != nullptr && X509_check_private_key(cert, key) == 1 && X509_check_ca(cert) > 0 &&
           validForADay(cert);
}

// Verifying with the current CA's key rejects a server certificate from an earlier CA even when
// its dates are good. The name checks can return negative error codes, hence the comparison with
// exactly 1.
bool usableServer(X509* cert, EVP_PKEY* key, X509* ca) {
    if (cert == nullptr || key == nullptr || X509_check_private_key(cert, key) != 1 || !validForADay(cert))
        return false;
    EVP_PKEY* ca_key = X509_get0_pubkey(ca);
    return ca_key != nullptr && X509_verify(cert, ca_key) == 1 && X509_check_ip_asc(cert, "127.0.0.1", 0) == 1 &&
           X509_check_host(cert, "localhost", 0, 0, nullptr) == 1;
}

Pkey newKey() {
    Pkey key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("key generation failed");
    return key;
}

}  // namespace

ShopTlsFiles ensureShopCertificates(const std::filesystem::path& dir) {
    // Checks of files that do not hold (and failures) leave reasons on the
    // thread's error queue, where a later TLS call would take them for its own.
    struct ClearErrors {
        ~ClearErrors() { ERR_clear_error(); }
    } clear_errors;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
    ShopTlsFiles files{dir / "ca.pem", dir / "ca.key", dir / "server.pem", dir / "server.key"};

    Cert ca = readCert(files.ca_cert);
    Pkey ca_key = readKey(files.ca_key);
    bool new_ca = false;
    if (!usableCa(ca.get(), ca_key.get())) {
        ca_key = newKey();
        ca = makeCert(ca_key.get(), "Quorvel sandbox shop CA", nullptr, nullptr, true, kCaDays);
        writePem(files.ca_key, 0600, [&](std::FILE* f) {
            return PEM_write_PrivateKey(f, ca_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
        writePem(files.ca_cert, 0644, [&](std::FILE* f) { return PEM_write_X509(f, ca.get()); });
        // Clients given the new ca.pem could not verify a certificate signed by the old CA, so
        // this flag forces a new server certificate without looking at the one on disk.
        new_ca = true;
    }
    Cert server = readCert(files.server_cert);
    Pkey server_key = readKey(files.server_key);
    if (new_ca || !usableServer(server.get(), server_key.get(), ca.get())) {
        server_key = newKey();
        server = makeCert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, kServerDays);
        writePem(files.server_key, 0600, [&](std::FILE* f) {
            return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
        writePem(files.server_cert, 0644, [&](std::FILE* f) { return PEM_write_X509(f, server.get()); });
    }
    return files;
}

}  // namespace sandbox
