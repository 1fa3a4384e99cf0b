// Frames from "product_id:" to "service_p:": a purchase played on the
// headless client (frames paced in real time at 60 per second) against the
// sandbox store, which answers at once, and the sandbox shop server on
// loopback; the frame numbers come from the trace. Prints each step's frame
// for the first run and the spread over all runs.
//
//   bench_purchase_frames [--runs N]
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "ShopHarness.h"

namespace {

using namespace shope2e;

// An event without a frame number counts as -1, which puts it below any real starting frame, so
// the step listing skips it.
std::int64_t frameOf(const Json& e) { return e.value("frame", std::int64_t{-1}); }

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Frames from product_id: to service_p: with the store and the shop server answering at once."};
    int runs = 20;
    // The check keeps runs at 1 or more. Since a failed run returns from main, spans holds at
    // least one value when front() and back() are read at the end.
    cli.add_option("--runs", runs, "Purchases to measure")->check(CLI::PositiveNumber);
    CLI11_PARSE(cli, argc, argv);

    Workspace ws("purchase-frames");
    Sandbox sandbox(ws / "server");
    std::string error;
    if (!sandbox.start(&error)) {
        std::cerr << "purchase_frames: " << error << "\n";
        return 1;
    }
    std::vector<std::int64_t> spans;
    for (int r = 0; r < runs; ++r) {
        // A failure here is noticed only at the session test below, after the scenario is built.
        // That test comes before client.start, so a player without a session never launches the
        // client, and error is printed for either failure.
        const Player player = sandbox.newPlayer(&error);
        Client client(ws / ("client" + std::to_string(r)), sandbox);
        Client::Run run;
        run.scenario = purchaseScenario(sandbox, player, "quorvel.sp.100");
        if (player.session.empty() || !client.start(run, &error)) {
            std::cerr << "purchase_frames: " << error << "\n";
            return 1;
        }
        // The wait ends at the first service_p: message or after 60 seconds. The client is stopped
        // in both cases before its trace is walked or its tail printed.
        const bool done = client.waitFor([](const TraceEvents& t) { return !messages(t, "service_p:").empty(); }, 60);
        client.stop();
        if (!done) {
            std::cerr << "purchase_frames: no service_p: within a minute\n" << client.tail();
            return 1;
        }
        const TraceEvents& t = client.trace();
        // -1 means not seen yet. The from < 0 and to < 0 tests below keep the first match of each
        // prefix, so later repeats don't move the span: product_id: at frame 12 and service_p: at
        // frame 40 give 28.
        std::int64_t from = -1, to = -1;
        for (const auto& e : t) {
            const std::string ev = e.value("event", "");
            const std::string text = e.value("text", "");
            if (ev == "page_message" && text.rfind("product_id:", 0) == 0 && from < 0) from = frameOf(e);
            if (ev == "page_message" && text.rfind("service_p:", 0) == 0 && to < 0) to = frameOf(e);
        }
        spans.push_back(to - from);
        if (r == 0) {
            std::printf("steps of the first purchase (frame numbers; events between frames carry the frame before):\n");
            for (const auto& e : t) {
                // The comparison is by frame, not by position in the trace, so other events that
                // share the starting frame are listed too, even those recorded before the
                // product_id: message.
                if (frameOf(e) < from) continue;
                const std::string ev = e.value("event", "");
                std::string what;
                if (ev == "page_message") what = e.value("text", "").substr(0, 24);
                if (ev == "http_request" || ev == "http_result") {
                    const std::string url = e.value("url", "");
                    // Shortens the URL to the part from "action=" on, so a query ending in
                    // "?action=buy&n=1" prints as "action=buy&n=1". A URL without it is printed
                    // whole.
                    what = url.substr(url.find("action=") == std::string::npos ? 0 : url.find("action=")) +
                           (ev == "http_result" ? " " + e.value("outcome", "") : "");
                }
                if (ev == "store_call") what = e.value("operation", "");
                if (ev == "store_event") what = e.value("name", "");
                if (ev == "alert") what = e.value("text", "");
                if (ev == "settings_flushed") what = "changes " + std::to_string(e.value("changes", 0));
                // Kinds of event not handled above leave what empty and get no row.
                if (what.empty()) continue;
                std::printf("  frame %4lld  %-16s %s\n", static_cast<long long>(frameOf(e)), ev.c_str(), what.c_str());
                // The text was cut to 24 characters, still longer than this prefix, so the test
                // works on the shortened copy.
                if (ev == "page_message" && what.rfind("service_p:", 0) == 0) break;
            }
        }
    }
    // Sorting puts the minimum first and the maximum last. With an even count the median is the
    // upper of the two middle values: index 10 for 20 runs.
    std::sort(spans.begin(), spans.end());
    std::printf("frames from product_id: to service_p: over %d purchases: min %lld, median %lld, max %lld\n", runs,
                static_cast<long long>(spans.front()), static_cast<long long>(spans[spans.size() / 2]),
                static_cast<long long>(spans.back()));
    return 0;
}
