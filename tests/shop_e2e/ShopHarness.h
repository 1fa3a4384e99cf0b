// The shop end-to-end harness: the sandbox server (game pages and the HTTPS
// shop API) and the headless client as separate programs, with the client
// killed at a named moment and started again on the same data folder, store
// and server, and an audit of what came out: the store's records against the
// server's ledger and the balance the client shows.
//
// Shared by the end-to-end tests (tests/shop_e2e) and the crash soak
// (bench/crash_soak.cpp). Every folder it makes lives under a Workspace,
// which removes it; every program it starts is killed when its object goes,
// so a failing test leaves nothing behind.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Child.h"

namespace shope2e {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The build folder the running program belongs to (the nearest folder above
// it with a CMakeCache.txt) and the programs in it.
fs::path buildRoot();
fs::path headlessProgram();
fs::path sandboxProgram();
fs::path desktopProgram();
fs::path storeProgram();  // quorvel-store, the store's control

// Runs quorvel-store with `args` on the client's store folder; its exit
// code (-1 when it could not start), its stdout in `out`.
int storeCommand(const fs::path& storeDir, const std::vector<std::string>& args, std::string* out = nullptr);

// A fresh temporary folder, removed with its contents when the object goes.
class Workspace {
public:
    explicit Workspace(const std::string& tag = "shop-e2e");
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

struct Player {
    std::string webvUid;
    std::string session;
    std::int64_t userId = -1;  // the server's row id (its ledger names players by it)
};

// The sandbox server as a program of its own: its data folder, its ports
// (free ones at the first start, the same ones after a restart), its control
// endpoint and its ledger.
class Sandbox {
public:
    explicit Sandbox(fs::path dataDir) : dataDir_(std::move(dataDir)) {}
    ~Sandbox() { stop(); }

    // Starts it (again) with the same data folder, and the same ports after
    // the first start. False, with the reason in `error`.
    bool start(std::string* error = nullptr, const std::vector<std::string>& extra = {});
    // SIGTERM; it ends cleanly.
    void stop();
    bool running() { return child_.running(); }

    const std::string& mainUrl() const { return main_; }
    const std::string& gameUrl() const { return game_; }
    const std::string& shopUrl() const { return shop_; }
    const fs::path& caFile() const { return ca_; }
    const fs::path& dataDir() const { return dataDir_; }

    // A new player, as the landing page makes one; empty on failure.
    Player newPlayer(std::string* error = nullptr);
    // A fresh session of a known player (a landing with its id).
    Player resume(const Player& p, std::string* error = nullptr);
    // The player of a web view user id (session empty).
    Player playerOf(const std::string& webvUid, std::string* error = nullptr) {
        return withUserId(Player{webvUid, "", -1}, error);
    }

    // Sets a fault switch for one call kind ("check_buy", "buy", "data" or
    // "all"); "none" clears it.
    bool setFault(const std::string& call, const std::string& fault, int seconds = 0, std::string* error = nullptr);
    bool clearFaults(std::string* error = nullptr);
    // The control read of the ledger and balances; nothing when it fails.
    std::optional<Json> ledger(std::string* error = nullptr);

    // check_buy for `session` as the client sends it: the payload the
    // server issued (empty on failure).
    std::string checkBuy(const Player& p, const std::string& productId, std::string* error = nullptr);

    // Sets the player's balance in the server's database (the server is
    // stopped for it and started again on the same ports).
    bool setBalance(const Player& p, std::int64_t points, std::string* error = nullptr);

    // The server's stderr so far (diagnostics).
    std::string log() const;

private:
    std::string token();
    Player withUserId(Player p, std::string* error);
    fs::path dataDir_;
    Child child_;
    int mainPort_ = 0, gamePort_ = 0, shopPort_ = 0;
    std::string main_, game_, shop_;
    fs::path ca_;
    int starts_ = 0;
};

// One line of the trace (docs/trace.md), parsed.
using TraceEvents = std::vector<Json>;

// The headless client as a program: one run plays one scenario against the
// sandbox and writes its own trace; the data folder and the store folder
// carry over from run to run, as on a phone.
class Client {
public:
    Client(fs::path workDir, Sandbox& sandbox);
    ~Client() { child_.kill(); }

    const fs::path& dataDir() const { return data_; }
    const fs::path& storeDir() const { return store_; }

    struct Run {
        std::string scenario;
        // --kill-after texts (all in one trace line) and the count; empty:
        // no crash of its own.
        std::vector<std::string> killAfter;
        int killAfterCount = 1;
        std::vector<std::string> extraArgs;
        // Another client program with the same options (the desktop
        // client, desktopProgram()); empty: the headless client.
        fs::path program;
    };
    // Starts run number n+1 (trace run<N>.jsonl).
    bool start(const Run& run, std::string* error = nullptr);

    // Reads what the trace has gained.
    const TraceEvents& trace();
    // Waits until `done(trace)` holds; false when the run ended first or
    // `seconds` passed.
    bool waitFor(const std::function<bool(const TraceEvents&)>& done, double seconds);
    // Ends the run: SIGTERM (after the frame that runs) or SIGKILL.
    int stop() { return child_.stop(20); }
    int kill() { return child_.kill(); }
    int wait(double seconds) { return child_.wait(seconds); }
    bool running() { return child_.running(); }
    int status() const { return child_.status(); }
    pid_t pid() const { return child_.pid(); }

    // Diagnostics: the last `n` trace lines of this run and its stderr.
    std::string tail(std::size_t n = 30);
    int runs() const { return runs_; }

private:
    fs::path work_, data_, store_;
    Sandbox& sandbox_;
    Child child_;
    int runs_ = 0;
    fs::path tracePath_;
    std::uintmax_t offset_ = 0;
    std::string partial_;
    TraceEvents events_;
};

// Trace queries.
std::vector<const Json*> events(const TraceEvents& t, const std::string& event);
bool hasAlert(const TraceEvents& t, const std::string& text);
int countAlerts(const TraceEvents& t, const std::string& text);
// Page messages of the client's own making that start with `prefix` (the
// ones fed back through the bridge, e.g. "service_p:").
std::vector<std::string> messages(const TraceEvents& t, const std::string& prefix);
// The last value of the header's widget `object`; empty when none.
std::string lastWidget(const TraceEvents& t, const std::string& object);
// Requests of the client to the shop's `action` (check_buy, buy, data).
int shopRequests(const TraceEvents& t, const std::string& action);
// Outcomes of them, in order ("success", "failed", "timeout").
std::vector<std::string> shopOutcomes(const TraceEvents& t, const std::string& action);

// A balance as the client shows it: digits grouped by threes with commas.
std::string grouped(std::int64_t n);

// One purchase the store made (store.db in the store's folder); only a
// purchased one (state 0) is charged: a pending one (2) waits for its
// payment, a cancelled one (1) was never paid.
struct StoreRecord {
    std::string token;
    std::string productId;
    bool consumed = false;
    int state = 0;
};
std::vector<StoreRecord> storeRecords(const fs::path& storeDir, std::string* error = nullptr);

// The client's stored settings (settings.db in its data folder), as texts.
std::map<std::string, std::string> clientSettings(const fs::path& dataDir, std::string* error = nullptr);
// Writes settings entries while the client does not run (a hand-made
// receipt, say).
bool writeClientSettings(const fs::path& dataDir, const std::map<std::string, std::string>& entries,
                         std::string* error = nullptr);
// The signed data and signature of the store's purchase of `productId`
// (the newest); empty when none.
std::pair<std::string, std::string> storePurchaseData(const fs::path& storeDir, const std::string& productId);

// What a purchase run left: every charged purchase against the ledger.
struct Audit {
    int charged = 0;            // purchases the store charged
    int credited = 0;           // of them, credited by the server
    int lost = 0;               // charged, not credited
    int twice = 0;              // credited more than once
    int stranger = 0;           // ledger credits of this player that no store record explains
    int owned = 0;              // charged and still owned (unconsumed) in the store
    int pending = 0;            // payments still pending in the store (not charged, never credited)
    int cancelled = 0;          // payments cancelled (never charged)
    int cancelledCredited = 0;  // of them, credited all the same (goal 0)
    std::int64_t balance = -1;  // the server's balance of the player
    std::string why;            // a readable account of what is wrong
    bool clean() const { return lost == 0 && twice == 0 && stranger == 0 && cancelledCredited == 0; }
};
// `ledger` is the control read ({"credits": [{"user_id", "purchase_token",
// ...}], "balances": [{"user_id", "service_p"}]}); `player` picks this
// player's credits.
Audit audit(const std::vector<StoreRecord>& store, const Json& ledger, const Player& player);

// Scenarios: the landing as the pages report it (the player, the session
// and the shop page the client reloads after a purchase); a purchase of
// `product` after `storeSteps`, then real time to run; page loads every
// second (each runs a recovery pass first).
std::string shopPage(const Sandbox& s, const Player& p);
std::string landingScenario(const Sandbox& s, const Player& p);
std::string purchaseScenario(const Sandbox& s, const Player& p, const std::string& product,
                             const std::string& storeSteps = "");
std::string recoveryScenario(const Sandbox& s, const Player& p);

// Whether the client holds no receipt: the slot and any backlog empty.
bool nothingPending(const fs::path& dataDir);
// The audit of the client's store against the server's ledger now.
Audit auditNow(Sandbox& s, const Client& c, const Player& p, std::string* error = nullptr);
// Runs the client's recovery (page loads) until every charged purchase is
// credited, nothing is owned or pending and, when a registration was
// answered in this run, the shown balance is the server's; then stops it.
// False (the reason in `why`) after `seconds`.
bool settle(Client& c, Sandbox& s, const Player& p, double seconds = 90, std::string* why = nullptr);

// The catalogue's points per product (sandbox/products.json: points + bonus).
std::map<std::string, std::int64_t> catalogue(std::string* error = nullptr);

}  // namespace shope2e
