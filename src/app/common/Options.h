// The client's command line, shared by its hosts.
//
// Options is a plain struct: its initial values are the defaults that --help
// shows, and a host may change them before parsing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/BuildSettings.h"
#include "engine/AppInfo.h"
#include "engine/HeadlessHost.h"

namespace app {

struct Options {
    // The folder of the client's files (the settings file among them).
    std::filesystem::path dataDir;
    // Android by default: the pages are phone pages, and android is the
    // platform whose store the sandbox store plays.
    engine::Platform platform = engine::Platform::Android;
    // How long to run: `frames` frames when set, else `seconds` seconds.
    std::optional<std::uint64_t> frames;
    double seconds = 3.0;
    engine::Pacing pacing = engine::Pacing::Real;
    // A scenario to play instead of running for a time (docs/scenario.md),
    // and where to write the trace (docs/trace.md); empty: none.
    std::filesystem::path scenario;
    std::filesystem::path trace;
    // Where to write an HTML report of the run (docs/operator.md); empty: none.
    std::filesystem::path report;
    // Log lines stay off stderr (they still go to the trace).
    bool quiet = false;
    // Exit non-zero when the pages sent messages the client could not
    // handle as meant (page problems, docs/pages.md).
    bool strictPages = false;
    // Canvas scale factor; 0: from the screen width.
    float canvasScale = 0.0f;
    bool statusMonitor = false;
    // PEM file of the certificate authorities HTTPS servers are checked
    // against instead of the system's (the sandbox's own); empty: the system's.
    std::filesystem::path caFile;
    // Hosts, support mail, store package id and public key; the build's
    // values by default.
    BuildSettings build = BuildSettings::defaults();
    // The sandbox store's folder; empty: "store" in the data folder.
    std::filesystem::path storeDir;
    // The sandbox store's signing key (PEM); the sandbox's own by default.
    std::filesystem::path storeSigningKey;

    // The store's folder in use: storeDir, else "store" in the data folder.
    std::filesystem::path storeFolder() const { return storeDir.empty() ? dataDir / "store" : storeDir; }

    // Crash tests (headless host): right after writing the `killAfterCount`-th
    // trace line that contains every text of `killAfter`, the client kills
    // itself with SIGKILL, as a crash at that moment would; empty: never.
    std::vector<std::string> killAfter;
    std::uint64_t killAfterCount = 1;

    // Options of the desktop host only; parseOptions offers them when
    // `enabled` is set before parsing.
    struct Desktop {
        bool enabled = false;
        bool inspect = false;          // web inspector for page authors
        std::string screenshot;        // PNG of the window, then exit
        double screenshotAfter = 6.0;  // seconds (without a scenario)
        bool recordAlerts = false;     // alerts traced and closed, no dialog
        // Pay later on the store's sheet: the payment arrives this many
        // seconds later by itself (0: only when quorvel-store settles it).
        double payLaterSeconds = 0;
        bool verbose = false;  // info lines on stderr too, not only errors
        int width = 432;
        int height = 768;
        // Phone pages: mouse taps as touches ("on", "off", "auto": on for
        // android), and the user agent (empty: the platform's phone agent).
        std::string touch = "auto";
        std::string userAgent;
        // Seconds a page load may take before it ends as timed out.
        double loadDeadline = 15.0;
    } desktop;

    // Added to the version line of --version (the libraries a host runs on).
    std::string versionDetails;

    Options();
};

// Why `url` may not be the shop API host, empty when it may: it receives the
// session key and every receipt, so https, or plain http on loopback only
// (127.0.0.1, ::1, localhost), judged as the transfers will read it.
std::string shopHostProblem(const std::string& url);

// Parses the command line into `options`. Returns nothing when the program
// should go on to run; otherwise the exit code to stop with at once: 0 after
// --help or --version (written to `out`), 2 after a usage error (the error
// and a pointer to --help written to `err`).
std::optional<int> parseOptions(int argc, const char* const* argv, Options& options, std::ostream& out,
                                std::ostream& err);

}  // namespace app
