// Test support for the sandbox server's tests: a server on free loopback
// ports over a test's own data folder, without its request log.
#pragma once

#include <filesystem>

#include "SandboxServer.h"

namespace testsupport {

inline sandbox::ServerOptions loopbackSandboxOptions(const std::filesystem::path& dataDir) {
    sandbox::ServerOptions options;
    options.main_port = 0;
    options.game_port = 0;
    options.shop_port = 0;
    options.data_dir = dataDir;
    options.log_requests = false;
    return options;
}

}  // namespace testsupport
