// The client's build settings: the hosts it talks to, the support mail
// address, the app's store package id and the store's public key. Their
// defaults come from the build (CMake cache entries); the command line may
// replace them before the scene starts.
#pragma once

#include <string>

struct BuildSettings {
    std::string mainWebHost;  // plain HTTP, e.g. "http://127.0.0.1:8180"
    std::string gameHost;     // plain HTTP
    std::string shopApiHost;  // HTTPS
    std::string supportMail;
    std::string storePackageId;
    // The store's public key for this app: Base64 of the RSA public key (DER
    // SubjectPublicKeyInfo), 392 characters; purchase signatures verify with it.
    std::string publicKey;

    // The values the build was configured with.
    static BuildSettings defaults();
    // The values in use; starts as defaults().
    static BuildSettings& current();
};
