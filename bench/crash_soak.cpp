// The crash soak: every crash point of a purchase, many times over, with
// the SIGKILL right at the point's trace line (every other repeat: the
// client kills itself there) or at a random moment after it (from outside,
// a uniform 0 .. the point's spread later); after each
// kill the client is started again on the same data folder, store and
// server until nothing is pending, and the store's records are checked
// against the server's ledger. Reports crash points x repeats, purchases
// lost and purchases credited twice (the goal is 0 and 0). Purchases paid
// later complete (or are cancelled) at random moments, by the store alone
// or through its control command (itself killed at random); every completed
// one must be credited once, no pending or cancelled one ever.
//
//   bench_crash_soak [--repeats N] [--jobs J] [--points a,b,...] [--seed S]
//
// scripts/crash-soak builds it (release) and runs it.
#include <signal.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "ShopHarness.h"

namespace {

using namespace shope2e;

struct Point {
    std::string name;
    std::vector<std::string> anchor;  // the trace line after which the kill comes
    int maxDelayMs;                   // the kill lands 0 .. this many ms after it (uniform, in µs)
    std::string buyFault;             // a fault of the buy call while the run lasts
    int faultSeconds = 0;
    bool recovery = false;  // three owned purchases recovered instead
    // A purchase the player pays later instead: "complete" or "cancel" is
    // how the store settles it, by itself at a random moment (0.2 .. 2.5 s
    // after the purchase) or, with `control`, through the quorvel-store
    // command, itself killed at a random moment.
    std::string pending;
    bool control = false;
    bool alsoBuy = false;  // another product bought at once after it, while the payment settles
};

const std::string kStoreEvent = "\"event\":\"store_event\"";
const std::string kBuyUrl = "/app/shop.php?action=buy\"";

const std::vector<Point> kPoints = {
    {"after_store_charged", {kStoreEvent, "\"name\":\"purchase_succeeded\""}, 40},
    {"after_receipt_save", {"\"event\":\"store_call\"", "\"operation\":\"consume\""}, 40},
    {"after_consume", {kStoreEvent, "\"name\":\"consume_succeeded\""}, 10},
    {"buy_in_flight", {"\"event\":\"http_request\"", kBuyUrl}, 2500, "delay", 3},
    {"credited_answer_unread", {"\"event\":\"http_request\"", kBuyUrl}, 150, "credit_then_drop"},
    {"recovery_several_owned", {kStoreEvent, "\"name\":\"inventory_succeeded\""}, 400, "", 0, true},
    // Payments that complete later: the kill lands as the store settles the
    // payment, as the recovery consumes it, while it is registered; a
    // cancelled one; the store's control killed while it completes one.
    {"pending_at_completion", {"\"event\":\"store_settle\""}, 30, "", 0, false, "complete"},
    {"pending_at_consume", {"\"event\":\"store_call\"", "\"operation\":\"consume\""}, 10, "", 0, false, "complete"},
    {"pending_at_registration", {"\"event\":\"http_request\"", kBuyUrl}, 150, "", 0, false, "complete"},
    {"pending_cancelled", {"\"event\":\"store_settle\""}, 30, "", 0, false, "cancel"},
    {"pending_control_killed",
     {"\"event\":\"pending_payment\"", "\"state\":\"pending\""},
     500,
     "",
     0,
     false,
     "complete",
     true},
    // Another product bought right after the payment made later, which
    // settles while that purchase (or the recovery after it) runs.
    {"pending_during_purchase", {"\"event\":\"http_request\"", kBuyUrl}, 1500, "", 0, false, "complete", false, true},
};

struct Tally {
    int runs = 0, exact = 0, killed = 0, ranToEnd = 0, charged = 0, creditedAtKill = 0, credited = 0, lost = 0,
        twice = 0, stranger = 0, unsettled = 0, errors = 0;
    // Payments paid later: cancelled ones, those credited all the same
    // (pending or cancelled: goal 0), and those still pending at the end.
    int cancelled = 0, unpaidCredited = 0, stillPending = 0;
    void add(const Tally& o) {
        runs += o.runs, exact += o.exact, killed += o.killed, ranToEnd += o.ranToEnd, charged += o.charged,
            credited += o.credited;
        creditedAtKill += o.creditedAtKill;
        lost += o.lost, twice += o.twice, stranger += o.stranger, unsettled += o.unsettled, errors += o.errors;
        cancelled += o.cancelled, unpaidCredited += o.unpaidCredited, stillPending += o.stillPending;
    }
};

// The scenario of a purchase paid later, then returns to the foreground
// every half second, each of which makes the client look at the store.
std::string payLaterScenario(const Sandbox& s, const Player& p, const std::string& product, const Point& point,
                             std::mt19937& rng, const std::string& other) {
    std::string text = landingScenario(s, p);
    if (point.control) {
        text += "store pay_later\n";
    } else {
        const double after = std::uniform_real_distribution<double>(0.2, 2.5)(rng);
        text += "store pay_later " + std::to_string(after) + " " + point.pending + "\n";
    }
    text += "message product_id:" + product + "\n";
    if (point.alsoBuy) text += "seconds 0.3 real\nmessage product_id:" + other + "\n";
    for (int i = 0; i < 60; ++i) text += "seconds 0.5 real\napp background\nframes 1 real\napp foreground\n";
    return text;
}

bool anchored(const TraceEvents& t, const std::vector<std::string>& texts) {
    for (const auto& e : t) {
        const std::string line = e.dump();
        bool all = true;
        for (const auto& x : texts) all = all && line.find(x) != std::string::npos;
        if (all) return true;
    }
    return false;
}

// One repeat of one point on its own player and client folders.
// `exact`: the client kills itself right after the point's trace line
// (--kill-after); else the kill comes from outside, a random time after it.
Tally once(const Point& point, bool exact, Sandbox& sandbox, const fs::path& dir, std::mt19937& rng,
           std::string& note) {
    Tally t;
    t.runs = 1;
    std::string error;
    const Player player = sandbox.newPlayer(&error);
    if (player.session.empty()) {
        ++t.errors, note = error;
        return t;
    }
    Client client(dir, sandbox);
    Client::Run run;
    if (point.recovery) {
        std::string grants;
        for (const char* product : {"quorvel.sp.100", "quorvel.sp.500", "quorvel.sp.1200"}) {
            const std::string payload = sandbox.checkBuy(player, product, &error);
            if (payload.empty()) {
                ++t.errors, note = error;
                return t;
            }
            grants += std::string("store own ") + product + " " + payload + "\n";
        }
        run.scenario = grants + "frames 1\n";
        if (!client.start(run, &error) || client.wait(30) != 0) {
            ++t.errors, note = "granting owned purchases failed: " + client.tail();
            return t;
        }
        run.scenario = recoveryScenario(sandbox, player);
    } else if (!point.pending.empty()) {
        static const char* products[] = {"quorvel.sp.100", "quorvel.sp.500", "quorvel.sp.1200"};
        const unsigned first = rng() % 3;
        run.scenario = payLaterScenario(sandbox, player, products[first], point, rng, products[(first + 1) % 3]);
    } else {
        static const char* products[] = {"quorvel.sp.100", "quorvel.sp.500", "quorvel.sp.1200"};
        run.scenario = purchaseScenario(sandbox, player, products[rng() % 3]);
        if (!point.buyFault.empty() && !sandbox.setFault("buy", point.buyFault, point.faultSeconds, &error)) {
            ++t.errors, note = error;
            return t;
        }
    }
    if (exact) run.killAfter = point.anchor;
    if (!client.start(run, &error)) {
        ++t.errors, note = error;
        return t;
    }
    if (exact) {
        if (client.wait(60) == 128 + SIGKILL) {
            ++t.killed, ++t.exact;
        } else {
            ++t.ranToEnd;
            client.kill();
        }
    }
    const int delayUs = std::uniform_int_distribution<int>(0, point.maxDelayMs * 1000)(rng);
    if (!exact && client.waitFor([&](const TraceEvents& tr) { return anchored(tr, point.anchor); }, 60)) {
        if (point.control) {
            // The store's control completes the payment while the client
            // runs, and is killed at a random moment of its own.
            Child command;
            command.start({storeProgram().string(), "--store-dir", client.storeDir().string(), "complete"},
                          testsupport::Sink::file("/dev/null"), testsupport::Sink::file("/dev/null"), nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 15'000)(rng)));
            command.kill();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    }
    if (!exact && client.running()) {
        client.kill();
        ++t.killed;
    } else if (!exact) {
        ++t.ranToEnd;
    }
    sandbox.clearFaults();
    // Where the kill landed: purchases the server had credited by then.
    t.creditedAtKill = auditNow(sandbox, client, player).credited;
    if (!point.pending.empty()) {
        // The payment arrives (or is given up) in the end, whether the store
        // settled it before the kill or not: the control settles what is
        // still pending the way the store would have.
        storeCommand(client.storeDir(), {point.pending});
    }
    if (!settle(client, sandbox, player, 90, &error)) {
        ++t.unsettled;
        note = point.name + ": " + error;
    }
    const Audit a = auditNow(sandbox, client, player);
    t.charged = a.charged, t.credited = a.credited, t.lost = a.lost, t.twice = a.twice, t.stranger = a.stranger;
    t.cancelled = a.cancelled, t.unpaidCredited = a.cancelledCredited, t.stillPending = a.pending;
    if (!a.clean()) note = point.name + ": " + a.why;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Crash soak of the purchase flow: SIGKILL at random moments, restart, audit against the ledger."};
    int repeats = 100;
    int jobs = 2;
    unsigned seed = std::random_device{}();
    std::vector<std::string> only;
    cli.add_option("--repeats", repeats, "Repeats of each crash point")->check(CLI::PositiveNumber);
    cli.add_option("--jobs", jobs, "Repeats run at once (each with a server of its own)")->check(CLI::Range(1, 16));
    cli.add_option("--seed", seed, "Seed of the kill moments");
    cli.add_option("--points", only, "Crash points to run (default: all)")->delimiter(',');
    CLI11_PARSE(cli, argc, argv);

    std::vector<Point> points;
    for (const auto& p : kPoints)
        if (only.empty() || std::find(only.begin(), only.end(), p.name) != only.end()) points.push_back(p);
    if (points.empty()) {
        std::cerr << "crash_soak: no such crash point\n";
        return 2;
    }

    Workspace ws("crash-soak");
    std::mutex m;
    std::map<std::string, Tally> byPoint;
    std::vector<std::string> notes;
    std::atomic<int> next{0};
    const int total = static_cast<int>(points.size()) * repeats;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < jobs; ++w) {
        workers.emplace_back([&, w] {
            Sandbox sandbox(ws / ("server" + std::to_string(w)));
            std::string error;
            if (!sandbox.start(&error)) {
                std::lock_guard<std::mutex> lock(m);
                notes.push_back("worker " + std::to_string(w) + ": " + error);
                return;
            }
            std::mt19937 rng(seed + static_cast<unsigned>(w));
            for (int i; (i = next++) < total;) {
                const Point& point = points[static_cast<std::size_t>(i) % points.size()];
                const fs::path dir = ws / ("run" + std::to_string(i));
                std::string note;
                // Every other repeat of a point is killed at its exact moment.
                const bool exact = (static_cast<std::size_t>(i) / points.size()) % 2 == 0;
                const Tally t = once(point, exact, sandbox, dir, rng, note);
                std::error_code ec;
                fs::remove_all(dir, ec);
                std::lock_guard<std::mutex> lock(m);
                byPoint[point.name].add(t);
                if (!note.empty()) notes.push_back(note);
                if ((i + 1) % 20 == 0)
                    std::fprintf(stderr, "crash_soak: %d of %d done\n", i + 1, total), std::fflush(stderr);
            }
        });
    }
    for (auto& t : workers) t.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    Tally all;
    std::printf("crash soak: %zu crash points x %d repeats, seed %u, %d jobs, %.0f s\n", points.size(), repeats, seed,
                jobs, secs);
    std::printf("%-26s %5s %6s %6s %6s %8s %9s %8s %5s %6s %9s %6s %9s %11s %7s\n", "point", "runs", "killed", "exact",
                "ended", "charged", "cred@kill", "credited", "lost", "twice", "unsettled", "errors", "cancelled",
                "unpaid_cred", "pending");
    for (const auto& p : points) {
        const Tally& t = byPoint[p.name];
        all.add(t);
        std::printf("%-26s %5d %6d %6d %6d %8d %9d %8d %5d %6d %9d %6d %9d %11d %7d\n", p.name.c_str(), t.runs,
                    t.killed, t.exact, t.ranToEnd, t.charged, t.creditedAtKill, t.credited, t.lost, t.twice,
                    t.unsettled, t.errors, t.cancelled, t.unpaidCredited, t.stillPending);
    }
    std::printf("%-26s %5d %6d %6d %6d %8d %9d %8d %5d %6d %9d %6d %9d %11d %7d\n", "total", all.runs, all.killed,
                all.exact, all.ranToEnd, all.charged, all.creditedAtKill, all.credited, all.lost, all.twice,
                all.unsettled, all.errors, all.cancelled, all.unpaidCredited, all.stillPending);
    std::printf("purchases lost: %d, purchases credited twice: %d (goal 0 and 0)\n", all.lost,
                all.twice + all.stranger);
    std::printf(
        "payments paid later: cancelled %d, credited while pending or cancelled %d, left pending %d (goal 0 "
        "and 0)\n",
        all.cancelled, all.unpaidCredited, all.stillPending);
    for (std::size_t i = 0; i < notes.size() && i < 20; ++i) std::printf("  note: %s\n", notes[i].c_str());
    return all.lost == 0 && all.twice == 0 && all.stranger == 0 && all.unsettled == 0 && all.errors == 0 &&
                   all.unpaidCredited == 0 && all.stillPending == 0
               ? 0
               : 1;
}
