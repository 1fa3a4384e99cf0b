// --ca-file on the command line reaches the transfer facility the client
// starts with, and a missing file is a usage error.
#include <gtest/gtest.h>

#include <sstream>

#include "app/common/Options.h"
#include "app/common/Startup.h"
#include "support/HttpTestSupport.h"

namespace {

// Parses a command line, configures an engine from it and makes one HTTPS request to a local
// server, once with the authority file and once without. The helper adds the program name that
// argument parsing expects first. It returns nothing when start-up may go on, or an exit code.
std::optional<int> parse(std::vector<const char*> args, app::Options& o) {
    args.insert(args.begin(), "quorvel-headless");
    std::ostringstream out, err;
    return app::parseOptions(static_cast<int>(args.size()), args.data(), o, out, err);
}

}  // namespace

TEST(CurlCaOption, TheCommandLineAuthorityIsTrustedAtStartup) {
    const auto& certs = nettest::trustedCerts();
    nettest::TestServer tls(&certs);
    // The process id keeps runs at the same time in separate directories.
    const auto dataDir = std::filesystem::temp_directory_path() / ("quorvel-ca-option-" + std::to_string(::getpid()));

    for (bool withCa : {true, false}) {
        app::Options o;
        std::vector<const char*> args{"--data-dir", dataDir.c_str()};
        if (withCa) {
            args.push_back("--ca-file");
            args.push_back(certs.caFile.c_str());
        }
        ASSERT_FALSE(parse(args, o).has_value());
        EXPECT_EQ(o.caFile, withCa ? certs.caFile : "");

        engine::Engine e;
        e.log().setStderr(false);
        app::configureEngine(e, o);
        ASSERT_NE(e.transferFactory(), nullptr);
        auto t = e.transferFactory()->start({tls.url("/ping"), std::nullopt, {}});
        ASSERT_TRUE(nettest::runUntil(e, [&] { return t->isDone(); }));
        // The error must be empty exactly when the authority was given, so the run without it has
        // to fail.
        EXPECT_EQ(t->error().empty(), withCa) << t->error();
    }
    std::filesystem::remove_all(dataDir);

    app::Options o;
    EXPECT_EQ(parse({"--ca-file", "/nonexistent/ca.pem"}, o), 2);
}
