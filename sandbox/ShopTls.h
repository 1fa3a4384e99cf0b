// The shop host's certificate authority and server certificate.
#pragma once

#include <filesystem>

namespace sandbox {

struct ShopTlsFiles {
    std::filesystem::path ca_cert;      // ca.pem: what a client trusts (--ca-file)
    std::filesystem::path ca_key;       // ca.key
    std::filesystem::path server_cert;  // server.pem, for 127.0.0.1 and localhost
    std::filesystem::path server_key;   // server.key
};

// The four PEM files in `dir` (created when missing). Files already there
// are reused when they still hold: a CA certificate with its key, valid for
// at least another day, and a server certificate it signed that names
// 127.0.0.1 and localhost and is valid for another day. Otherwise what does
// not hold is made anew (a new CA also gets a new server certificate). Keys
// are EC P-256, written with mode 0600. Throws std::runtime_error when the
// folder cannot be written.
ShopTlsFiles ensureShopCertificates(const std::filesystem::path& dir);

}  // namespace sandbox
