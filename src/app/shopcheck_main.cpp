// quorvel-shopcheck: runs the client's shop calls against an operator's shop
// server and says which of the contracts the client relies on it keeps.
#include <CLI/CLI.hpp>

#include <cmath>
#include <fstream>
#include <iostream>
#include <string>

#include "app/common/Options.h"
#include "app/shopcheck/ShopCheck.h"
#include "core/BuildSettings.h"
#include "core/Define.h"
#include "engine/Resources.h"
#include "platform/sandbox_store/SandboxFiles.h"

int main(int argc, char** argv) {
    app::shopcheck::CheckOptions options;
    options.shopApiHost = BuildSettings::defaults().shopApiHost;
    options.packageName = BuildSettings::defaults().storePackageId;
    // The sandbox store's key, looked for beside the program (an installed
    // one's share folder) and in the source tree.
    const auto root = engine::Resources::locateDefaultRoot();
    options.signingKey = platform::sandbox_store::sandboxFile(root, "store/store-private-key.pem");
    std::string caFile, signingKey = options.signingKey.string(), jsonFile;

    CLI::App cli(
        "Checks a shop server against what the Quorvel client relies on: it sends the client's three shop calls "
        "(check_buy, buy, data, with the client's fields and headers) with the given session, registers purchases "
        "signed as the store signs them, and names every contract the server breaks. Exit code 0 only when every "
        "check passes, 1 when one fails or could not be judged, 2 on a usage error. See docs/operator.md.",
        "quorvel-shopcheck");
    cli.set_version_flag("--version", std::string(Define::APP_VERSION));
    cli.add_option("--shop-api-host", options.shopApiHost, "The shop API host to check (HTTPS)")
        ->default_str(options.shopApiHost)
        ->type_name("URL");
    cli.add_option("--ca-file", caFile,
                   "Trust the certificate authorities in this PEM file instead of the system's (as the client does)")
        ->check(CLI::ExistingFile)
        ->type_name("FILE");
    cli.add_option("--session-id", options.session,
                   "A player's session key, as the game's landing page hands it out (its sess: message)")
        ->required()
        ->type_name("KEY");
    cli.add_option("--second-session-id", options.secondSession,
                   "Another player's session key, for the checks of another player's token and payload")
        ->type_name("KEY");
    cli.add_option("--json", jsonFile, "Also write the results as JSON to this file")->type_name("FILE");
    cli.add_option("--store-signing-key", signingKey,
                   "PEM file of the RSA key the purchases are signed with (the server must trust its public half)")
        ->check(CLI::ExistingFile)
        ->default_str(signingKey.empty() ? "none found" : signingKey)
        ->type_name("FILE");
    cli.add_option("--store-package-id", options.packageName, "The app's package id in the signed purchases")
        ->default_str(options.packageName)
        ->type_name("ID");
    cli.add_option("--product-id", options.productId, "The product to buy (default: the first that data answers)")
        ->type_name("ID");
    bool quiet = false;
    cli.add_flag("--quiet", quiet, "No progress lines on stderr (one as each check starts and is judged)");
    cli.add_option("--timeout", options.timeout, "Seconds within which every call must be answered (the client's)")
        ->check(CLI::Range(0.1, 600.0))
        ->default_str("10")
        ->type_name("S");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = cli.exit(e, std::cout, std::cerr);
        return code == 0 ? 0 : 2;
    }
    if (!options.secondSession.empty() && options.secondSession == options.session) {
        std::cerr << "quorvel-shopcheck: --second-session-id must be another player's session, not --session-id's\n";
        return 2;
    }
    options.caFile = caFile;
    if (signingKey.empty()) {
        std::cerr << "quorvel-shopcheck: no store signing key found (looked for "
                  << platform::sandbox_store::sandboxFilePlacesText(root, "store/store-private-key.pem")
                  << "); give --store-signing-key FILE\n";
        return 2;
    }
    options.signingKey = signingKey;
    options.patience = options.timeout + 20.0;

    // The client's own rule for the shop host comes first: a host it would
    // not use stops the run with one line, before anything is sent.
    if (const std::string problem = app::shopHostProblem(options.shopApiHost); !problem.empty()) {
        std::cerr << "quorvel-shopcheck: " << problem << "; nothing was sent\n";
        return 2;
    }
    if (!quiet) {
        // A slow server keeps the run going for minutes: say how long it
        // may take, and what is under way.
        const std::size_t calls = app::shopcheck::plannedCalls(!options.secondSession.empty());
        auto minutes = [](double seconds) {
            const long s = std::lround(seconds);
            return s < 120 ? std::to_string(s) + " s"
                           : std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
        };
        std::cerr << "quorvel-shopcheck: " << calls << " calls; answered at once the run takes a few seconds, "
                  << "answered just within the timeout (" << minutes(options.timeout) << ") up to "
                  << minutes(static_cast<double>(calls) * options.timeout) << "; a call is waited for up to "
                  << minutes(options.patience) << " (at most " << minutes(static_cast<double>(calls) * options.patience)
                  << " in all)\n";
        options.progress = [](const std::string& line) { std::cerr << "quorvel-shopcheck: " << line << "\n"; };
    }
    app::shopcheck::CheckReport report;
    try {
        report = app::shopcheck::runChecks(options);
    } catch (const std::exception& e) {
        std::cerr << "quorvel-shopcheck: " << e.what() << "\n";
        return 2;
    }
    app::shopcheck::writeTable(report, std::cout);
    if (!jsonFile.empty()) {
        std::ofstream out(jsonFile, std::ios::trunc);
        out << app::shopcheck::toJson(report) << "\n";
        if (!out.flush()) {
            std::cerr << "quorvel-shopcheck: cannot write " << jsonFile << "\n";
            return 2;
        }
    }
    return report.allPassed() ? 0 : 1;
}
