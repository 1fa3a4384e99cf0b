/*
 * Turns the command line into an Options value. parseOptions declares the options with the
 * caller's values as defaults, lets CLI11 parse and check them, and then copies back what was read
 * into local variables. Some options write straight into the caller's object, others only after a
 * successful parse. Which options exist depends on options.desktop.enabled, so the caller must set
 * it, and its own defaults, before the call. The helpers above it are validators that return an
 * empty string for good input and the error text otherwise.
 */
#include "app/common/Options.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <ostream>
#include <sstream>

#include "core/Define.h"
#include "engine/DataDir.h"
#include "engine/Log.h"
#include "engine/Resources.h"
#include "engine/Url.h"
#include "platform/curl/CurlUrl.h"
#include "platform/sandbox_store/SandboxFiles.h"

namespace app {

// The signing key is searched for beside the default resource root. When none is found the path
// may be empty, which parseOptions shows in --help as none found.
Options::Options()
    : dataDir(engine::defaultDataDir()),
      storeSigningKey(platform::sandbox_store::sandboxFile(engine::Resources::locateDefaultRoot(),
                                                           "store/store-private-key.pem")) {}

namespace {
// A number from `min` (or just above it, when `minIncluded` is false) up to
// `max`; a range check alone lets "nan" through, since every comparison
// with it is false. `range` says the range in --help and in the error.
CLI::Validator numberIn(double min, bool minIncluded, double max, const std::string& what, const std::string& range) {
    // The lambda captures by value because the validator outlives this call, while `what` and
    // `range` may refer to temporaries of the caller.
    return CLI::Validator(
        [=](std::string& text) {
            char* end = nullptr;
            // strtod stops at the first character it cannot use, so the end pointer must reach the
            // end of the text: 1e3 is read as 1000, but 1.5x stops at the x and is refused.
            const double v = std::strtod(text.c_str(), &end);
            const bool aboveMin = minIncluded ? v >= min : v > min;
            // The range is tested as "not inside" on purpose. With nan both comparisons are false
            // and the negation refuses it; written as v < min || v > max it would pass. Infinity
            // fails v <= max.
            if (text.empty() || end != text.c_str() + text.size() || !(aboveMin && v <= max))
                return what + " must be a number " + range + ", not " + text;
            return std::string();
        },
        "FLOAT " + range);
}

// An existing file; --help shows the option's own type name (FILE) only.
CLI::Validator existingFile() { return CLI::Validator(CLI::ExistingFile).description(""); }

// The user agent goes into every request header the pages make: printable
// text of a header's size, or the web view drops it for its own.
constexpr std::size_t kMaxUserAgent = 512;
std::string userAgentProblem(std::string& text) {
    // The limit counts bytes, not characters: 512 bytes pass and 513 are refused. A two-byte UTF-8
    // letter counts twice.
    if (text.size() > kMaxUserAgent)
        return "the user agent must be at most " + std::to_string(kMaxUserAgent) + " bytes, not " +
               std::to_string(text.size());
    for (char ch : text) {
        // char may be signed, and then a UTF-8 byte such as 0xC3 would be negative and fall below
        // 0x20. As unsigned it is 195 and passes; a tab (9) or a line feed (10) is still refused.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f)
            return "the user agent must be printable text (no line break or control byte), not " +
                   engine::quotedForLog(text);
    }
    return {};
}

// The stream's default format drops trailing zeros, so 30.0 is shown as 30, where std::to_string
// would give 30.000000.
std::string formatSeconds(double s) {
    std::ostringstream o;
    o << s;
    return o.str();
}
}  // namespace

// The shop host receives the session key and every receipt: https, or plain
// http on loopback only, where the sandbox or a local proxy listens. The host
// is judged as the transfers will read it.
std::string shopHostProblem(const std::string& text) {
    constexpr std::string_view kRule =
        "the shop API host must be an https address (plain http only on loopback: 127.0.0.1, ::1, localhost)";
    // Empty when the text cannot be taken apart as a URL; both scheme tests below then fail and
    // the text ends in the error message.
    const std::optional<platform::curl::UrlParts> parts = platform::curl::urlParts(text);
    if (parts && parts->scheme == "https") return {};
    if (parts && parts->scheme == "http") {
        std::string host = parts->host;
        for (char& c : host) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (host == "127.0.0.1" || host == "[::1]" || host == "localhost") return {};
    }
    // A text that parsed is shown as a URL, and one that did not is quoted, since it may hold
    // anything.
    return std::string(kRule) + ", not " + (parts ? engine::urlForMessage(text) : engine::quotedForLog(text));
}

// Returns nothing when the client should go on, otherwise the exit code: 0 after --help or
// --version, 2 after a bad command line. After a code the caller should not use `options`, since
// values bound directly may already have been changed while the paths were not.
std::optional<int> parseOptions(int argc, const char* const* argv, Options& options, std::ostream& out,
                                std::ostream& err) {
    CLI::App cli{"Quorvel client: hosts the game's pages with native chrome, music and in-app purchases."};
    // The name is set first because the version line below reads it back with get_name(). An empty
    // argv falls back to quorvel.
    cli.name(argc > 0 && argv[0] != nullptr ? std::filesystem::path(argv[0]).filename().string() : "quorvel");
    cli.set_version_flag("--version", cli.get_name() + " " + std::string(Define::APP_VERSION) +
                                          (options.versionDetails.empty() ? "" : " (" + options.versionDetails + ")"));

    // The paths are parsed as text into local copies, and options.dataDir changes only after the
    // whole command line is accepted.
    std::string dataDir = options.dataDir.string();
    cli.add_option("--data-dir", dataDir, "Folder of the client's files; the settings are in settings.db there")
        ->check(CLI::Validator(
            [](std::string& text) {
                // An empty path joined with a file name gives a path in the working directory, so
                // an empty folder is refused here.
                return text.empty() ? std::string("the data folder must not be empty") : std::string();
            },
            ""))
        ->default_str(dataDir)
        ->type_name("DIR");

    // Handled as a word while parsing. The member check lets only these three through, so the
    // conversion after the parse gets no other word from the command line.
    std::string platform(engine::platformName(options.platform));
    cli.add_option("--platform", platform, "Platform the client presents itself as")
        ->check(CLI::IsMember({"android", "iphone", "other"}))
        ->default_str(platform)
        ->type_name("WORD");

    // The 0 for an absent frame count is only a starting value. Whether --frames was given is
    // decided by the option's count, not by this number.
    std::uint64_t frames = options.frames.value_or(0);
    double seconds = options.seconds;
    CLI::Option* framesOpt = cli.add_option("--frames", frames, "Run this many frames, then stop")
                                 ->check(CLI::PositiveNumber)
                                 ->type_name("N");
    if (options.frames) framesOpt->default_str(std::to_string(*options.frames));
    // The desktop window runs until it is closed unless told otherwise
    // (seconds 0 there); no default below the option's own minimum is shown.
    const bool untilClosed = options.desktop.enabled && options.seconds <= 0;
    // The range starts at 0.001, so a typed 0 is refused: running until the window closes is
    // chosen by leaving the option out.
    CLI::Option* secondsOpt =
        cli.add_option("--seconds", seconds,
                       untilClosed ? "Run for this many seconds, then stop (default: until the window is closed)"
                                   : "Run for this many seconds, then stop")
            ->check(numberIn(0.001, true, 1e9, "seconds", "from 0.001 to 1000000000"))
            ->type_name("S");
    if (!untilClosed) secondsOpt->default_str(formatSeconds(options.seconds));
    // Giving both is a parse error, so at most one of the two counts is above zero after the
    // parse.
    framesOpt->excludes(secondsOpt);

    // Only decides which of the two flags is marked as the default in --help. Both flag variables
    // start false, so with neither given the preset pacing stays.
    const bool realDefault = options.pacing == engine::Pacing::Real;
    bool virtualPacing = false;
    bool realPacing = false;
    // The window's frames are always real: the pacing options are the
    // headless client's only.
    if (!options.desktop.enabled) {
        CLI::Option* virtualOpt = cli.add_flag(
            "--virtual", virtualPacing,
            std::string("Run frames on a virtual clock, as fast as possible") + (realDefault ? "" : " (default)"));
        CLI::Option* realOpt = cli.add_flag(
            "--real", realPacing,
            std::string("Pace frames in real time at the target frame rate") + (realDefault ? " (default)" : ""));
        // Together they are refused, so the two assignments after the parse cannot compete.
        virtualOpt->excludes(realOpt);
    }

    std::string scenario = options.scenario.string();
    cli.add_option("--scenario", scenario, "Play this scenario file (see docs/scenario.md), then stop")
        ->check(existingFile())
        ->type_name("FILE");
    std::string trace = options.trace.string();
    cli.add_option("--trace", trace, "Write every observable effect to this file as JSON lines (docs/trace.md)")
        ->type_name("FILE");
    std::string report = options.report.string();
    cli.add_option("--report", report,
                   options.desktop.enabled
                       ? "Write an HTML report of the run, with screenshots, into this folder (docs/operator.md)"
                       : "Write an HTML report of the run into this folder (docs/operator.md)")
        ->type_name("DIR");
    cli.add_flag("--quiet,-q", options.quiet, "Keep log lines off stderr (they still go to the trace)");
    cli.add_flag("--strict-pages", options.strictPages,
                 "Exit with code 3 when the pages sent messages the client could not handle as meant (page "
                 "problems, docs/pages.md)");
    // MainSceneOptions reads a scale of 0 or less as a request to work it out from the screen, so
    // a typed 0 is refused here instead of being taken as a size. 16 itself is accepted.
    cli.add_option("--canvas-scale", options.canvasScale,
                   options.desktop.enabled
                       ? "Canvas scale factor at start (default: the largest at which the 720 x 1280 canvas fits "
                         "the window; it follows the window's size)"
                       : "Canvas scale factor (default: screen width / 720)")
        ->check(numberIn(0, false, 16, "the canvas scale", "above 0, up to 16"))
        ->type_name("F");
    cli.add_flag("--status-monitor", options.statusMonitor,
                 "Show memory use and frame rate over the screen (diagnostics overlay)");
    std::string caFile = options.caFile.string();
    cli.add_option("--ca-file", caFile,
                   "Trust the certificate authorities in this PEM file for HTTPS instead of the system's")
        ->check(existingFile())
        ->type_name("FILE");
    // A reference, so the host, mail, package and key options below write directly into
    // options.build and need no copying back.
    BuildSettings& b = options.build;
    cli.add_option("--main-web-host", b.mainWebHost, "Main web host, plain HTTP")
        ->default_str(b.mainWebHost)
        ->type_name("URL");
    cli.add_option("--game-host", b.gameHost, "Game host, plain HTTP")->default_str(b.gameHost)->type_name("URL");
    // Checked also when not given: a build's own default must pass too.
    cli.add_option("--shop-api-host", b.shopApiHost,
                   "Shop API host, HTTPS (plain HTTP only on loopback: 127.0.0.1, ::1, localhost)")
        ->check(CLI::Validator([](std::string& text) { return shopHostProblem(text); }, ""))
        ->default_str(b.shopApiHost)
        ->force_callback()
        ->type_name("URL");
    cli.add_option("--support-mail", b.supportMail, "Support mail address")
        ->default_str(b.supportMail)
        ->type_name("ADDR");
    cli.add_option("--store-package-id", b.storePackageId, "The app's package id in the store")
        ->default_str(b.storePackageId)
        ->type_name("ID");
    // In --help a key longer than 24 characters is cut to its first 20 plus three dots, 23 in all,
    // so the short form is never longer than the key. Only the shown text is cut; the stored key
    // stays whole.
    cli.add_option("--public-key", b.publicKey,
                   "The store's public key for the app (Base64 RSA public key), with which purchases are verified")
        ->default_str(b.publicKey.size() > 24 ? b.publicKey.substr(0, 20) + "..." : b.publicKey)
        ->type_name("TEXT");
    std::string storeDir = options.storeDir.string();
    // The empty check runs only on a folder that was typed. Without the option storeDir keeps the
    // caller's value, which may be empty.
    cli.add_option("--store-dir", storeDir,
                   "Folder of the sandbox store's purchases (default: store in the data folder)")
        ->check(CLI::Validator(
            [](std::string& text) {
                return text.empty() ? std::string("the store folder must not be empty") : std::string();
            },
            ""))
        ->type_name("DIR");
    std::string signingKey = options.storeSigningKey.string();
    // The file check likewise covers only a typed path. With no key found, --help lists the places
    // that were searched instead of an empty default.
    cli.add_option("--store-signing-key", signingKey,
                   "PEM file of the RSA key with which the sandbox store signs purchases")
        ->check(existingFile())
        ->default_str(signingKey.empty()
                          ? "none found (looked for " +
                                platform::sandbox_store::sandboxFilePlacesText(engine::Resources::locateDefaultRoot(),
                                                                               "store/store-private-key.pem") +
                                ")"
                          : signingKey)
        ->type_name("FILE");

    if (!options.desktop.enabled) {
        // Declared for the headless client only; the desktop client rejects --kill-after as an
        // unknown option.
        cli.add_option("--kill-after", options.killAfter,
                       "Crash tests: kill the client with SIGKILL right after the trace line that contains this text "
                       "(repeat it: every text in one line)")
            ->type_name("TEXT");
        cli.add_option("--kill-after-count", options.killAfterCount,
                       "Crash tests: kill at the Nth such trace line (default 1)")
            ->check(CLI::PositiveNumber)
            ->type_name("N");
    }
    // The window's options exist only in this branch. A headless run given --width 800 therefore
    // ends with exit code 2 instead of ignoring it.
    if (options.desktop.enabled) {
        Options::Desktop& d = options.desktop;
        cli.add_flag("--inspect", d.inspect, "Turn on the web inspector (right click in a page: Inspect Element)");
        cli.add_option("--screenshot", d.screenshot,
                       "Save a PNG of the window to FILE after the scenario (or --screenshot-after), then exit")
            ->type_name("FILE");
        cli.add_option("--screenshot-after", d.screenshotAfter,
                       "Seconds to run before the screenshot without a scenario")
            ->check(CLI::Range(0.0, 3600.0))
            ->default_str(formatSeconds(d.screenshotAfter))
            ->type_name("S");
        // Zero is a real choice here, so the minimum is included. The default shown is a fixed 0,
        // not taken from d.payLaterSeconds as --width takes its own, so a changed default needs
        // both edited.
        cli.add_option("--pay-later-after", d.payLaterSeconds,
                       "Pay later on the store's sheet: the payment arrives this many seconds later by itself "
                       "(0: only when quorvel-store completes or cancels it)")
            ->check(numberIn(0, true, 86400, "seconds", "from 0 to 86400"))
            ->default_str("0")
            ->type_name("S");
        cli.add_flag("--verbose,-v", d.verbose, "Show information lines on stderr too, not only errors");
        cli.add_flag("--record-alerts", d.recordAlerts,
                     "Trace page alerts and close them at once instead of showing a dialog");
        cli.add_option("--width", d.width, "Window width in pixels")
            ->check(CLI::Range(180, 8192))
            ->default_str(std::to_string(d.width))
            ->type_name("PX");
        cli.add_option("--height", d.height, "Window height in pixels")
            ->check(CLI::Range(320, 8192))
            ->default_str(std::to_string(d.height))
            ->type_name("PX");
        // The word is stored as typed; auto is not resolved against the platform here, because
        // --platform is still only text at this point.
        cli.add_option("--touch", d.touch,
                       "Mouse taps and drags also reach the pages as touch events, and the pages see a touch "
                       "device: on, off, or auto (on with --platform android)")
            ->check(CLI::IsMember({"auto", "on", "off"}))
            ->default_str(d.touch)
            ->type_name("WHEN");
        // No default is shown as a value, since the help text says it depends on the platform. An
        // empty text passes the check.
        cli.add_option("--user-agent", d.userAgent,
                       "The user agent the pages are sent (default: a phone's for android and iphone, naming the "
                       "client and its version; WebKit's own for other)")
            ->check(CLI::Validator(userAgentProblem, ""))
            ->type_name("TEXT");
        cli.add_option("--load-deadline", d.loadDeadline,
                       "Seconds a page load may take; a load still going then ends as timed out")
            ->check(CLI::Range(0.1, 3600.0))
            ->default_str(formatSeconds(d.loadDeadline))
            ->type_name("S");
    }

    try {
        // CLI11 also throws for --help and --version, so those two arrive in the handler below as
        // well as real errors.
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() prints the help, version or error to the stream that fits and returns 0 for the
        // first two. CLI11's various error codes are folded into 2, which keeps them apart from
        // the 3 of --strict-pages.
        const int code = cli.exit(e, out, err);
        return code == 0 ? 0 : 2;
    }

    // Reached only after a successful parse. An option that was not given writes back the same
    // text its local copy started with.
    options.dataDir = dataDir;
    options.scenario = scenario;
    options.trace = trace;
    options.report = report;
    options.caFile = caFile;
    options.storeDir = storeDir;
    options.storeSigningKey = signingKey;
    engine::parsePlatform(platform, options.platform);
    // The counts tell a typed value from a default. With --seconds 5 a preset frame count is
    // cleared, so that it does not remain beside the new time; with neither option both presets
    // stay as they were.
    if (framesOpt->count() > 0) {
        options.frames = frames;
    } else if (secondsOpt->count() > 0) {
        options.frames.reset();
        options.seconds = seconds;
    }
    // In the desktop client neither flag was declared, so both are false and the pacing is left
    // alone.
    if (virtualPacing) options.pacing = engine::Pacing::Virtual;
    if (realPacing) options.pacing = engine::Pacing::Real;
    return std::nullopt;
}

}  // namespace app
