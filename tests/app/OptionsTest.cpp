// The command line: defaults, accepted forms, rejected forms, --help, and
// what it sets up in the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/Options.h"
#include "app/common/Startup.h"
#include "core/Define.h"
#include "engine/DataDir.h"
#include "engine/Engine.h"
#include "platform/sandbox_store/SandboxStore.h"
#include "platform/sandbox_store/UnsupportedStore.h"
#include "support/TempDir.h"

namespace {

// Drives app::parseOptions with small argument lists and checks the exit code, the filled Options
// and the text on the two streams. An empty exit code means the run goes on, 0 ends it after
// --help or --version, and 2 ends it after a usage error. Tests that start from plain Options go
// through parse(); those that need fields set beforehand, such as desktop.enabled or the build's
// shop host, call parseOptions themselves. The last test takes parsed options on into
// configureEngine and then installStore.
struct Parsed {
    std::optional<int> exit;
    app::Options options;
    std::string out, err;
};

// Takes the list by value so that the program name can go in front as argv[0]; two words from a
// test therefore arrive as argc 3. The pointers are borrowed from the caller and must stay valid
// until this returns.
Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "quorvel-headless");
    Parsed p;
    std::ostringstream out, err;
    p.exit = app::parseOptions(static_cast<int>(args.size()), args.data(), p.options, out, err);
    p.out = out.str();
    p.err = err.str();
    return p;
}

TEST(Options, DefaultsWithoutArguments) {
    const Parsed p = parse({});
    EXPECT_FALSE(p.exit.has_value());
    EXPECT_EQ(p.options.dataDir, engine::defaultDataDir());
    EXPECT_EQ(p.options.platform, engine::Platform::Android);
    EXPECT_FALSE(p.options.frames.has_value());
    EXPECT_EQ(p.options.seconds, 3.0);
    EXPECT_EQ(p.options.pacing, engine::Pacing::Real);
}

TEST(Options, AcceptedForms) {
    Parsed p = parse({"--data-dir", "/srv/q", "--platform", "android", "--frames", "120", "--virtual"});
    ASSERT_FALSE(p.exit.has_value()) << p.err;
    EXPECT_EQ(p.options.dataDir, "/srv/q");
    EXPECT_EQ(p.options.platform, engine::Platform::Android);
    EXPECT_EQ(p.options.frames, 120u);
    EXPECT_EQ(p.options.pacing, engine::Pacing::Virtual);

    p = parse({"--data-dir=rel/dir", "--platform=iphone", "--seconds", "0.5", "--real", "--canvas-scale", "0.25"});
    ASSERT_FALSE(p.exit.has_value()) << p.err;
    EXPECT_EQ(p.options.canvasScale, 0.25f);
    EXPECT_EQ(p.options.dataDir, "rel/dir");
    EXPECT_EQ(p.options.platform, engine::Platform::IPhone);
    EXPECT_FALSE(p.options.frames.has_value());
    EXPECT_EQ(p.options.seconds, 0.5);
    EXPECT_EQ(p.options.pacing, engine::Pacing::Real);
}

TEST(Options, RejectedFormsStopWithAUsageErrorAndChangeNothing) {
    // The numbers lie outside the ranges the help prints: 1e10 is ten times the 1000000000 maximum
    // of --seconds, and 16.5 is past the canvas limit of 16. nan needs rows of its own because it
    // compares false with both bounds, so a test for "too small or too large" alone would let it
    // pass. The other rows cover missing values, options that exclude each other, unknown words,
    // empty folders and an absent key file.
    const std::vector<std::vector<const char*>> bad = {
        {"--platform", "windows"},
        {"--platform"},
        {"--frames", "0"},
        {"--frames", "-3"},
        {"--frames", "ten"},
        {"--seconds", "0"},
        {"--seconds", "nan"},
        {"--seconds", "1e10"},
        {"--canvas-scale", "0"},
        {"--canvas-scale", "-1"},
        {"--canvas-scale", "nan"},
        {"--canvas-scale", "16.5"},
        {"--frames", "5", "--seconds", "1"},
        {"--virtual", "--real"},
        {"--no-such-option"},
        {"stray"},
        {"--data-dir", ""},
        {"--store-dir", ""},
        {"--store-signing-key", "/nonexistent/key.pem"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const char* a : args) joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        const Parsed p = parse(args);
        EXPECT_EQ(p.exit, 2);
        EXPECT_FALSE(p.err.empty());
        EXPECT_TRUE(p.out.empty());
        EXPECT_EQ(p.options.platform, engine::Platform::Android);
        // The row with --frames 5 and --seconds 1 gives this check its weight: the first option is
        // valid by itself, yet the conflict must leave frames unset rather than 5.
        EXPECT_FALSE(p.options.frames.has_value());
        EXPECT_EQ(p.options.pacing, engine::Pacing::Real);
    }
}

// The shop host gets the session key and every receipt: https, or plain
// http on loopback only, judged by the host a transfer would reach.
TEST(Options, TheShopHostIsHttpsOrLoopback) {
    const char* accepted[] = {
        "https://shop.example.com",
        "HTTPS://shop.example.com:8443/api",
        "https://127.0.0.1:8443",
        "http://127.0.0.1:8080",
        "http://localhost",
        "http://LocalHost:9000/base",
        "http://[::1]:8443",
        "http://shop.example.com@127.0.0.1:81",  // user information, then the loopback host
    };
    for (const char* host : accepted) {
        const Parsed p = parse({"--shop-api-host", host});
        EXPECT_FALSE(p.exit.has_value()) << host << ": " << p.err;
        // The address is kept as typed: scheme and host match without regard to case, but HTTPS
        // and LocalHost are not rewritten in lower case.
        EXPECT_EQ(p.options.build.shopApiHost, host);
    }
    // Several of these would pass a plain search for a loopback name. In 127.0.0.1.example.com it
    // is only the start of a longer name, and in the row with "#@" the # ends the host part, so
    // what follows belongs to the fragment and the host is shop.example.com.
    const char* refused[] = {
        "http://shop.example.com",
        "http://10.0.0.2:8080",
        "http://0.0.0.0:8080",
        "http://[::2]",
        "http://127.0.0.1.example.com",
        "http://localhost.example.com",
        "http://127.0.0.1@shop.example.com",  // the host is the part after "@"
        "http://shop.example.com#@127.0.0.1",
        "ftp://127.0.0.1",
        "file:///tmp/shop",
        "127.0.0.1:8443",
        "shop.example.com",
        "http://",
        "",
    };
    // The headless client and the desktop window alike.
    for (const bool desktop : {false, true}) {
        for (const char* host : refused) {
            std::vector<const char*> args = {"quorvel", "--shop-api-host", host};
            app::Options options;
            options.desktop.enabled = desktop;
            std::ostringstream out, err;
            EXPECT_EQ(app::parseOptions(3, args.data(), options, out, err), 2) << host;
            const std::string first = err.str().substr(0, err.str().find('\n'));
            // rfind with position 0 can match only at the start, so a result of 0 means the line
            // begins with this text.
            EXPECT_EQ(first.rfind("--shop-api-host: the shop API host must be an https address", 0), 0u) << first;
            EXPECT_NE(first.find("127.0.0.1, ::1, localhost"), std::string::npos) << first;
        }
    }
    // A build whose own default is plain http to another machine is
    // refused too, without the option given.
    std::vector<const char*> args = {"quorvel-headless"};
    app::Options options;
    // argc is 1 below, so the value under check comes from this preset field alone. The message
    // still opens with --shop-api-host, the option that would change the value.
    options.build.shopApiHost = "http://shop.example.com";
    std::ostringstream out, err;
    EXPECT_EQ(app::parseOptions(1, args.data(), options, out, err), 2);
    EXPECT_EQ(err.str().rfind("--shop-api-host: ", 0), 0u) << err.str();
}

// A user agent the web view would drop for its own (a line break, a control
// byte, a size no header takes) is refused at the command line with one line.
TEST(Options, AUserAgentThatCannotBeSentIsRefused) {
    // The first row has bytes above 0x7F, which a check for values below 0x20 on a signed char
    // would take for control bytes. The rows of 512 and 10240 bytes show that length counts too,
    // without fixing where the limit lies between them.
    const struct {
        std::string agent;
        bool accepted;
    } cases[] = {
        {"QuorvelTest/1.0 (X11; Linux) 勇者", true},
        {std::string(512, 'a'), true},
        {"Agent\r\nX-Injected: 1", false},
        {"Agent\tTab", false},
        {"Agent\x1b[2J", false},
        {std::string(10 * 1024, 'a'), false},
    };
    for (const auto& c : cases) {
        std::vector<const char*> args = {"quorvel", "--user-agent", c.agent.c_str()};
        app::Options options;
        options.desktop.enabled = true;
        std::ostringstream out, err;
        const auto exit = app::parseOptions(3, args.data(), options, out, err);
        EXPECT_EQ(exit.has_value(), !c.accepted) << c.agent.substr(0, 30);
        if (c.accepted) {
            EXPECT_EQ(options.desktop.userAgent, c.agent);
        } else {
            EXPECT_EQ(exit, 2);
            const std::string first = err.str().substr(0, err.str().find('\n'));
            EXPECT_EQ(first.rfind("--user-agent: the user agent must be", 0), 0u) << first;
            // The message must not pass the raw escape byte on to the terminal, nor repeat the 10
            // KB agent: 300 bytes leave room for the reason but not for that value.
            EXPECT_EQ(first.find('\x1b'), std::string::npos);
            EXPECT_LT(first.size(), 300u);
        }
    }
}

TEST(Options, HelpListsEveryOptionWithItsDefault) {
    const Parsed p = parse({"--help"});
    EXPECT_EQ(p.exit, 0);
    for (const std::string& expected :
         {std::string("--data-dir"), engine::defaultDataDir().string(), std::string("--platform"),
          std::string("{android,iphone,other}=android"), std::string("--frames"), std::string("--seconds"),
          std::string("=3"), std::string("--virtual"), std::string("--real"), std::string("(default)"),
          std::string("--version"), std::string("--store-dir"), std::string("--public-key"),
          std::string("--store-signing-key"), std::string("store-private-key.pem")}) {
        EXPECT_NE(p.out.find(expected), std::string::npos) << expected << "\n" << p.out;
    }
    // Each option's value named once, ranges in plain numbers.
    EXPECT_EQ(p.out.find("FILE:"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("e9"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("--scenario FILE "), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("--seconds S:FLOAT from 0.001 to 1000000000"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("--canvas-scale F:FLOAT above 0, up to 16"), std::string::npos) << p.out;

    const Parsed version = parse({"--version"});
    EXPECT_EQ(version.exit, 0);
    // Without versionDetails the line stops after the version number; the desktop test below sets
    // them and gets them in brackets.
    EXPECT_EQ(version.out, "quorvel-headless " + std::string(Define::APP_VERSION) + "\n");
}

TEST(Options, StoreOptions) {
    Parsed p = parse({"--data-dir", "/srv/q"});
    ASSERT_FALSE(p.exit.has_value()) << p.err;
    // Without --store-dir the store folder follows the data folder; with it, as below, the given
    // path stands alone.
    EXPECT_EQ(p.options.storeFolder(), "/srv/q/store");
    EXPECT_EQ(p.options.build.publicKey.size(), 392u) << "the sandbox store's key by default";
    EXPECT_TRUE(std::filesystem::is_regular_file(p.options.storeSigningKey)) << p.options.storeSigningKey;

    testsupport::TempDir dir;
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // parse() looks for it. Its three letters are no real key, which shows that parsing does not
    // judge the content.
    std::ofstream(dir / "key.pem") << "pem";
    p = parse({"--store-dir", "/var/store", "--public-key", "QUJD", "--store-signing-key", (dir / "key.pem").c_str()});
    ASSERT_FALSE(p.exit.has_value()) << p.err;
    EXPECT_EQ(p.options.storeFolder(), "/var/store");
    EXPECT_EQ(p.options.build.publicKey, "QUJD");
    EXPECT_EQ(p.options.storeSigningKey, dir / "key.pem");
}

TEST(Options, TheDesktopHelpShowsOnlyWhatMeansSomethingInTheWindow) {
    std::vector<const char*> args = {"quorvel", "--help"};
    app::Options options;
    options.desktop.enabled = true;
    options.seconds = 0;  // the window runs until it is closed
    options.versionDetails = "WebKitGTK 9.8.7, GTK 3.2.1";
    std::ostringstream out, err;
    EXPECT_EQ(app::parseOptions(2, args.data(), options, out, err), 0);
    const std::string help = out.str();
    EXPECT_EQ(help.find("--virtual"), std::string::npos) << help;
    EXPECT_EQ(help.find("--real"), std::string::npos) << help;
    EXPECT_NE(help.find("--verbose"), std::string::npos);
    EXPECT_NE(help.find("fits the window"), std::string::npos);  // --canvas-scale's default
    // No default below the option's own minimum: "--seconds ... =0" is not shown.
    const auto seconds = help.find("--seconds");
    // Stops here if the option is missing, because substr with npos as its start would throw
    // out_of_range.
    ASSERT_NE(seconds, std::string::npos);
    const std::string line = help.substr(seconds, help.find('\n', seconds) - seconds);
    EXPECT_EQ(line.find("=0"), std::string::npos) << line;
    EXPECT_NE(help.find("until the window is closed"), std::string::npos);

    // --version names the libraries it runs on; the window rejects --virtual.
    args = {"quorvel", "--version"};
    out.str("");
    EXPECT_EQ(app::parseOptions(2, args.data(), options, out, err), 0);
    EXPECT_EQ(out.str(), "quorvel " + std::string(Define::APP_VERSION) + " (WebKitGTK 9.8.7, GTK 3.2.1)\n");
    args = {"quorvel", "--virtual"};
    // desktop.enabled is still set in the reused options; it is what makes --virtual an error
    // here, while the headless parse accepts it.
    EXPECT_EQ(app::parseOptions(2, args.data(), options, out, err), 2);
}

TEST(Options, EngineGetsThePlatformAndTheSettingsFileOfTheDataFolder) {
    testsupport::TempDir dir;
    // The temporary path behind c_str() lives until the end of this full expression, so the
    // pointer is good for the whole of parse().
    const Parsed p = parse({"--data-dir", (dir / "data").c_str(), "--platform", "android"});
    ASSERT_FALSE(p.exit.has_value()) << p.err;
    engine::Engine e;
    app::configureEngine(e, p.options);
    EXPECT_EQ(e.app().platform, engine::Platform::Android);
    EXPECT_EQ(e.settings().backend().location(), (dir / "data" / "settings.db").string());
    // The test makes no data folder itself, so both the folder and the file must exist by now
    // without a setting having been written here.
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "settings.db"));

    // The store of the platform: the sandbox store in the data folder on
    // android, the store without billing elsewhere.
    app::installStore(e, p.options);
    auto* sandbox = dynamic_cast<platform::sandbox_store::SandboxStore*>(e.store());
    ASSERT_NE(sandbox, nullptr);
    EXPECT_EQ(sandbox->openError(), "");
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "store" / "store.db"));
    app::Options other = p.options;
    other.platform = engine::Platform::IPhone;
    // Installs a second time on the same engine: the new store takes the place of the first, and
    // sandbox is not read again after this.
    app::installStore(e, other);
    EXPECT_NE(dynamic_cast<platform::sandbox_store::UnsupportedStore*>(e.store()), nullptr);
}

}  // namespace
