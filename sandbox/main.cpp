// quorvel-sandbox: the sandbox game server on loopback. Prints one
// machine-readable line on stdout once both hosts accept connections, logs
// to stderr, and stops cleanly on SIGTERM or SIGINT.
#include "SandboxServer.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>

namespace {

// An empty variable counts as unset, which is why the first character is tested as well as the
// pointer. With XDG_DATA_HOME unset and HOME=/home/a the result is
// /home/a/.local/share/quorvel-sandbox.
std::filesystem::path defaultDataDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "quorvel-sandbox";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / "quorvel-sandbox";
    // With neither variable the folder is relative and depends on the directory the server is
    // started in.
    return "quorvel-sandbox-data";
}

}  // namespace

int main(int argc, char** argv) {
    // The defaults are set before the options are declared, because capture_default_str() copies
    // the variable's value for --help at the moment it is called.
    sandbox::ServerOptions options;
    options.main_port = QUORVEL_SANDBOX_MAIN_PORT;
    options.game_port = QUORVEL_SANDBOX_GAME_PORT;
    options.shop_port = QUORVEL_SANDBOX_SHOP_PORT;
    options.data_dir = defaultDataDir();
    bool memory = false;
    bool quiet = false;

    CLI::App app{
        "Sandbox game server for the Quorvel client: the main web host, the game host and the shop API\n"
        "host (HTTPS, with a certificate authority of its own) on 127.0.0.1. First line on stdout:\n"
        "\"sandbox: main=http://127.0.0.1:PORT game=http://127.0.0.1:PORT shop=https://127.0.0.1:PORT ca=PATH\"."};
    app.add_option("--main-port", options.main_port,
                   "Port of the main web host (landing, shop list); 0 picks a free one")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--game-port", options.game_port, "Port of the game host (the other pages); 0 picks a free one")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--shop-port", options.shop_port, "Port of the shop API host (HTTPS); 0 picks a free one")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--data-dir", options.data_dir,
                   "Folder of the players' database (sandbox.db) and the shop host's certificates (shop-tls/)")
        ->capture_default_str();
    app.add_option("--material-dir", options.material_dir, "Folder of products.json and store/store-public-key.txt")
        ->capture_default_str()
        ->check(CLI::ExistingDirectory);
    // Parsed as a plain int and turned back into seconds after the parse. The upper limit, 365 *
    // 86400 = 31536000, fits an int.
    int payload_ttl = static_cast<int>(options.payload_ttl.count());
    app.add_option(
           "--payload-ttl", payload_ttl,
           "Seconds a payload from check_buy is meant for (recorded; a charged purchase is credited whatever its age)")
        ->capture_default_str()
        ->check(CLI::Range(1, 365 * 86400));
    app.add_option("--control-token", options.control_token,
                   "Secret of the control endpoints (header X-Sandbox-Control); default random, written to "
                   "<data-dir>/control-token");
    std::vector<std::string> faults;
    app.add_option(
           "--fault", faults,
           "Shop fault switch CALL=FAULT[:SECONDS], repeatable; CALL: check_buy, buy, data or all; FAULT: none, "
           "refuse (all only), http500, close, hang, not_json, no_error_code, delay:SECONDS, credit_then_drop")
        ->type_name("CALL=FAULT[:SECONDS]")
        ->check([](const std::string& text) {
            std::string error;
            return sandbox::parseFaultSpec(text, &error) ? std::string() : error;
        });
    app.add_flag("--memory", memory,
                 "Keep players in memory only and the certificates in a temporary folder removed at exit");
    app.add_flag("--quiet", quiet, "No line per request on stderr");
    // The macro returns from main on --help or a bad argument, so no server is made then.
    CLI11_PARSE(app, argc, argv);
    // --memory wins over a --data-dir given with it: the folder is emptied whatever was parsed.
    if (memory) options.data_dir.clear();
    options.payload_ttl = std::chrono::seconds(payload_ttl);
    // The result is dereferenced untested because the --fault check has already parsed the same
    // text successfully.
    for (const auto& text : faults) options.faults.push_back(*sandbox::parseFaultSpec(text));
    options.log_requests = !quiet;

    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Threads inherit the mask of the thread that starts them, so this must come before the server
    // exists. A thread started earlier would still take SIGTERM with its default action and end
    // the process without server.stop().
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // A write past a file-size limit (ulimit -f) fails with EFBIG, and the
    // store says so per refused write, instead of the server ending silently.
    std::signal(SIGXFSZ, SIG_IGN);

    try {
        sandbox::SandboxServer server(options);
        server.start();
        // std::endl flushes: into a pipe stdout is block-buffered, and a program waiting for the
        // ready line would not get it.
        std::cout << server.readyLine() << std::endl;
        int received = 0;
        // A stop signal that came during start-up is still pending, since it is blocked, so
        // sigwait returns with it at once.
        sigwait(&stop_signals, &received);
        std::cerr << "sandbox: stopping (signal " << received << ")" << std::endl;
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << "quorvel-sandbox: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
