/*
 * Drives a sandbox server and a headless client as child processes, then compares what the store
 * charged with what the server credited. The server must start first, because its first output
 * line supplies the hosts that scenarios, control requests and client arguments are built from. A
 * client run appends JSON lines to its trace, which is read in as it grows and scanned by the
 * query functions. The store's and the client's SQLite files are read from outside the client, and
 * audit() joins store rows to ledger rows by purchase token. settle() combines all of this: it
 * starts a recovery run and polls until charges, credits and saved receipts agree.
 */
#include "ShopHarness.h"

#include "Catalogue.h"

#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace shope2e {

namespace {

// A file that cannot be opened reads as empty, the same as an empty file. Sandbox::start() relies
// on this while it polls for an output file that may not be there yet.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A null `error` means the caller does not want the reason. Earlier text is replaced, so after
// several failures the last one is reported.
void setError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

// "http://127.0.0.1:PORT" -> PORT
int portOf(const std::string& url) {
    const auto colon = url.rfind(':');
    if (colon == std::string::npos) return 0;
    return std::atoi(url.c_str() + colon + 1);
}

// The value of `name=` in the sandbox's first line; empty when absent.
std::string field(const std::string& line, const std::string& name) {
    // A hit counts only at the start of the line or after a space. For "ca" in "local_ca=/x ca=/y"
    // the hit at index 6 follows '_' and is passed over, and the result is "/y". The value ends at
    // the next space, so reported values must not contain one.
    const std::string key = name + "=";
    std::size_t at = 0;
    while ((at = line.find(key, at)) != std::string::npos) {
        if (at == 0 || line[at - 1] == ' ') break;
        ++at;
    }
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size();
    const std::size_t end = line.find(' ', from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// A non-empty QUORVEL_SOURCE_DIR wins; otherwise the folder comes from the CMakeCache.txt of the
// build tree. With neither, the path is empty and the files joined to it resolve against the
// working directory.
fs::path sourceRoot() {
    if (const char* s = std::getenv("QUORVEL_SOURCE_DIR"); s != nullptr && *s != '\0') return s;
    std::ifstream in(buildRoot() / "CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return {};
}

}  // namespace

// ------------------------------------------------------------------ places

fs::path buildRoot() {
    // Worked out once per process: climbs from the folder of the running executable to the nearest
    // one holding a CMakeCache.txt. If there is none below the root, the executable's own folder
    // is used.
    static const fs::path root = [] {
        fs::path p = fs::read_symlink("/proc/self/exe").parent_path();
        for (fs::path q = p; !q.empty() && q != q.root_path(); q = q.parent_path())
            if (fs::exists(q / "CMakeCache.txt")) return q;
        return p;
    }();
    return root;
}
fs::path headlessProgram() { return buildRoot() / "src/app/quorvel-headless"; }
fs::path sandboxProgram() { return buildRoot() / "sandbox/quorvel-sandbox"; }
fs::path desktopProgram() { return buildRoot() / "src/app/quorvel"; }
fs::path storeProgram() { return buildRoot() / "src/app/quorvel-store"; }

// Gives -1 when the program cannot be started, otherwise what waiting up to 30 seconds for it
// returns. Its stderr is discarded, so only stdout reaches `out`.
int storeCommand(const fs::path& storeDir, const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {storeProgram().string(), "--store-dir", storeDir.string(), "--store-signing-key",
                                     (sourceRoot() / "sandbox/store/store-private-key.pem").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c;
    if (!c.start(argv, testsupport::Sink::pipe(), testsupport::Sink::file("/dev/null"), nullptr)) return -1;
    // The output is read before the wait: a child that fills the pipe blocks on its write and
    // would not exit while nobody reads.
    const std::string text = c.readAll();
    if (out != nullptr) *out = text;
    return c.wait(30);
}

Workspace::Workspace(const std::string& tag) {
    // mkdtemp writes the chosen name over the X characters in this very buffer, so the path is
    // taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / ("quorvel-" + tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}
Workspace::~Workspace() {
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // folder is then simply left behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// ----------------------------------------------------------------- sandbox

bool Sandbox::start(std::string* error, const std::vector<std::string>& extra) {
    // A running server is stopped first, so a second start() is a restart on the same data folder
    // and ports.
    stop();
    fs::create_directories(dataDir_);
    // Both files lie beside the data folder, not in it: data folder "server" gives "server.out"
    // and "server.log". log() builds the same name again, so the two must change together.
    const fs::path out = dataDir_.parent_path() / (dataDir_.filename().string() + ".out");
    const fs::path err = dataDir_.parent_path() / (dataDir_.filename().string() + ".log");
    std::vector<std::string> argv = {sandboxProgram().string(), "--main-port", std::to_string(mainPort_), "--game-port",
                                     std::to_string(gamePort_), "--shop-port", std::to_string(shopPort_), "--data-dir",
                                     dataDir_.string(),         "--quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!child_.start(argv, out, err, error)) return false;
    ++starts_;
    // The first line names the hosts once they all accept connections.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string line;
    // Polls every 10 ms for at most 30 seconds. A line is taken only when its newline has arrived,
    // so a half-written one is not parsed as hosts.
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = readFile(out);
        if (const auto nl = text.find('\n'); nl != std::string::npos) {
            line = text.substr(0, nl);
            break;
        }
        // A server that has exited will print nothing more, so the wait ends here and the failure
        // is reported with the log instead of after the full 30 seconds.
        if (!child_.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    main_ = field(line, "main");
    game_ = field(line, "game");
    shop_ = field(line, "shop");
    ca_ = field(line, "ca");
    // All four values are required. A timeout or an early exit leaves `line` empty, so it ends
    // here too, and the child is killed rather than left half usable.
    if (main_.empty() || game_.empty() || shop_.empty() || ca_.empty()) {
        setError(error, "the sandbox did not report its hosts (first line: \"" + line + "\"; log: " + log() + ")");
        child_.kill();
        return false;
    }
    // The reported ports are kept and passed to the next start. A client that is still running can
    // therefore reach the server again at the hosts it was given, as the outage test needs.
    mainPort_ = portOf(main_);
    gamePort_ = portOf(game_);
    shopPort_ = portOf(shop_);
    return true;
}

// Ports and data stay as they are, so start() can bring the same server back. Does nothing when
// the child is not running.
void Sandbox::stop() {
    if (child_.running()) child_.stop(10);
}

std::string Sandbox::log() const { return readFile(dataDir_.parent_path() / (dataDir_.filename().string() + ".log")); }

// Read from disk at each request instead of being kept. Trailing line ends and spaces are cut
// because the text is sent as an HTTP header value.
std::string Sandbox::token() {
    std::string t = readFile(dataDir_ / "control-token");
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    return t;
}

namespace {
// Does over plain HTTP what a landing on the web page does, and reads the session and the player's
// id from the page text. "WV:init" asks for a new player, any other id for an existing one.
Player landing(const std::string& mainUrl, const std::string& webvUid, std::string* error) {
    httplib::Client c(mainUrl);
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    auto res = c.Get("/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=" + webvUid);
    // The result is empty when no answer came at all, so it is tested before the status is read.
    if (!res || res->status != 200) {
        setError(error, "landing page failed at " + mainUrl);
        return {};
    }
    Player p;
    std::smatch m;
    static const std::regex sess("sess:([0-9a-f]{32})"), uid("webv_uid:([0-9a-f]{32})");
    if (std::regex_search(res->body, m, sess)) p.session = m[1];
    if (std::regex_search(res->body, m, uid)) p.webvUid = m[1];
    // For a known player the requested id stands in when the page names none. "WV:init" is only a
    // request and no id, so in that case the field stays empty and the error below is set.
    if (p.webvUid.empty() && webvUid != "WV:init") p.webvUid = webvUid;
    if (p.session.empty() || p.webvUid.empty()) setError(error, "the landing page named no session or player");
    return p;
}
}  // namespace

Player Sandbox::newPlayer(std::string* error) { return withUserId(landing(main_, "WV:init", error), error); }
Player Sandbox::resume(const Player& p, std::string* error) {
    return withUserId(landing(main_, p.webvUid, error), error);
}

// The landing yields only the text id, while ledger rows carry the numeric `user_id` that audit()
// matches on. It is looked up read-only in the server's database, waiting up to 2 seconds if that
// is locked.
Player Sandbox::withUserId(Player p, std::string* error) {
    if (p.webvUid.empty()) return p;
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2((dataDir_ / "sandbox.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_busy_timeout(db, 2000) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT id FROM users WHERE webv_uid = ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, p.webvUid.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) p.userId = sqlite3_column_int64(st, 0);
    }
    // A missing row and a failed open or prepare both arrive here, because neither sets the id.
    if (p.userId < 0) setError(error, "the player is not in the server's database");
    // Finalizing and closing null handles does nothing, so the failure paths need no branches. The
    // statement goes first because sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return p;
}

bool Sandbox::setFault(const std::string& call, const std::string& fault, int seconds, std::string* error) {
    httplib::Client c(main_);
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    httplib::Params form = {{"call", call}, {"fault", fault}};
    // Sent only when positive. The number's meaning depends on the fault: the tests pass 2 for a
    // delay, 302 for a redirect's status and 9 for an error code.
    if (seconds > 0) form.emplace("seconds", std::to_string(seconds));
    auto res = c.Post("/sandbox/control/fault", {{"X-Sandbox-Control", token()}}, form);
    if (!res || res->status != 200) {
        setError(error, "fault switch " + call + "=" + fault + " refused: " +
                            (res ? std::to_string(res->status) + " " + res->body : std::string("no answer")));
        return false;
    }
    return true;
}

// Goes through the same switch with the fault "none" for all calls, so one request undoes whatever
// faults a test had set.
bool Sandbox::clearFaults(std::string* error) { return setFault("all", "none", 0, error); }

std::optional<Json> Sandbox::ledger(std::string* error) {
    httplib::Client c(main_);
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    auto res = c.Get("/sandbox/control/ledger", {{"X-Sandbox-Control", token()}});
    if (!res || res->status != 200) {
        setError(error, "ledger read failed: " + (res ? std::to_string(res->status) : std::string("no answer")));
        return std::nullopt;
    }
    // Parsing without exceptions: malformed text gives a discarded value, which becomes an empty
    // result with an error instead of ending the test with a throw.
    Json j = Json::parse(res->body, nullptr, false);
    if (j.is_discarded()) {
        setError(error, "ledger read is not JSON");
        return std::nullopt;
    }
    return j;
}

// Asks the shop directly, without the client, for the payload of a purchase. The server's
// certificate is checked against the sandbox's own CA. Every refusal returns an empty string.
std::string Sandbox::checkBuy(const Player& p, const std::string& productId, std::string* error) {
    httplib::SSLClient c("127.0.0.1", shopPort_);
    c.set_ca_cert_path(ca_.string().c_str());
    c.enable_server_certificate_verification(true);
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    httplib::Params form = {{"product_id", productId}, {"client_timestamp", "0"}};
    auto res = c.Post("/app/shop.php?action=check_buy", {{"session_id", p.session}, {"webv_uid", p.webvUid}}, form);
    if (!res || res->status != 200) {
        setError(error, "check_buy failed");
        return {};
    }
    const Json j = Json::parse(res->body, nullptr, false);
    // The object test comes first because value() throws on other JSON types. A missing error_code
    // reads as -1, so it counts as a refusal just like a non-zero code sent with HTTP 200.
    if (!j.is_object() || j.value("error_code", -1) != 0 || !j.contains("receipt_data")) {
        setError(error, "check_buy refused: " + res->body);
        return {};
    }
    return j["receipt_data"].value("payload", "");
}

// Writes the balance straight into the database while the server is down, then starts it again on
// the same ports and data.
bool Sandbox::setBalance(const Player& p, std::int64_t points, std::string* error) {
    stop();
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2((dataDir_ / "sandbox.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db, "UPDATE users SET service_p = ?1 WHERE webv_uid = ?2", -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_int64(st, 1, points);
        sqlite3_bind_text(st, 2, p.webvUid.c_str(), -1, SQLITE_TRANSIENT);
        // An UPDATE that matches no row also finishes with SQLITE_DONE, so the change count is
        // what reveals an unknown player.
        ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(db) == 1;
    }
    if (!ok) setError(error, std::string("cannot set the balance: ") + sqlite3_errmsg(db));
    sqlite3_finalize(st);
    sqlite3_close(db);
    // start() stands first so the server comes back even when the update failed; with the operands
    // swapped, a failure would leave it stopped.
    return start(error) && ok;
}

// ------------------------------------------------------------------ client

Client::Client(fs::path workDir, Sandbox& sandbox)
    : work_(std::move(workDir)), data_(work_ / "data"), store_(work_ / "store"), sandbox_(sandbox) {
    fs::create_directories(work_);
}

bool Client::start(const Run& run, std::string* error) {
    // The previous run is killed, not asked to finish. The data and store folders are the same for
    // each run, so a receipt left by one run is there for the next.
    child_.kill();
    ++runs_;
    const std::string n = std::to_string(runs_);
    const fs::path scn = work_ / ("run" + n + ".scn");
    // The temporary stream closes at the end of this statement, so the scenario is complete on
    // disk before the client is started.
    std::ofstream(scn) << run.scenario;
    tracePath_ = work_ / ("run" + n + ".jsonl");
    fs::remove(tracePath_);
    // These three belong to one trace file. A kept offset would skip the beginning of the new
    // trace, and kept events would mix two runs. Counts from an earlier run must be taken before
    // this call, and pointers from events() end here.
    offset_ = 0;
    partial_.clear();
    events_.clear();
    std::vector<std::string> argv = {(run.program.empty() ? headlessProgram() : run.program).string(),
                                     "--scenario",
                                     scn.string(),
                                     "--trace",
                                     tracePath_.string(),
                                     "--data-dir",
                                     data_.string(),
                                     "--store-dir",
                                     store_.string(),
                                     "--main-web-host",
                                     sandbox_.mainUrl(),
                                     "--game-host",
                                     sandbox_.gameUrl(),
                                     "--shop-api-host",
                                     sandbox_.shopUrl(),
                                     "--ca-file",
                                     sandbox_.caFile().string(),
                                     "--platform",
                                     "android",
                                     "--quiet"};
    // One switch per entry, but a single count shared by them. Without entries neither is passed.
    for (const auto& k : run.killAfter) {
        argv.push_back("--kill-after");
        argv.push_back(k);
    }
    if (!run.killAfter.empty()) {
        argv.push_back("--kill-after-count");
        argv.push_back(std::to_string(run.killAfterCount));
    }
    argv.insert(argv.end(), run.extraArgs.begin(), run.extraArgs.end());
    return child_.start(argv, work_ / ("run" + n + ".out"), work_ / ("run" + n + ".err"), error);
}

// Reads only what was added since the last call. If the new bytes are one full line and half of
// another, one event is added and the half waits in `partial_` for its rest. A trace that does not
// exist yet leaves the list unchanged.
const TraceEvents& Client::trace() {
    std::ifstream in(tracePath_, std::ios::binary);
    if (!in) return events_;
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += chunk.size();
    partial_ += chunk;
    std::size_t from = 0;
    for (std::size_t nl; (nl = partial_.find('\n', from)) != std::string::npos; from = nl + 1) {
        Json j = Json::parse(partial_.substr(from, nl - from), nullptr, false);
        // A complete line that is not JSON is dropped, and the lines after it are still read.
        if (!j.is_discarded()) events_.push_back(std::move(j));
    }
    partial_.erase(0, from);
    return events_;
}

bool Client::waitFor(const std::function<bool(const TraceEvents&)>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Sampled before the trace is read. A client that exits in between still has its last
        // lines checked once more; in the other order, lines written just before the exit could be
        // missed.
        const bool alive = child_.running();
        if (done(trace())) return true;
        // An exited client ends the wait early, so false means either the time ran out or the
        // client is gone. The condition is tested at least once, even with zero seconds.
        if (!alive || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string Client::tail(std::size_t n) {
    const auto& t = trace();
    std::string s = "run " + std::to_string(runs_) + " (status " + std::to_string(child_.status()) + "), last lines:\n";
    // The comparison guards the unsigned subtraction: 10 events with n = 4 start at 6, while 3
    // events start at 0 instead of wrapping round.
    for (std::size_t i = t.size() > n ? t.size() - n : 0; i < t.size(); ++i) s += "  " + t[i].dump() + "\n";
    const std::string err = readFile(work_ / ("run" + std::to_string(runs_) + ".err"));
    if (!err.empty()) s += "stderr: " + err.substr(0, 2000) + "\n";
    return s;
}

// ------------------------------------------------------------ trace queries

std::vector<const Json*> events(const TraceEvents& t, const std::string& event) {
    // The pointers refer into `t`, so they are valid only as long as its elements stay where they
    // are.
    std::vector<const Json*> out;
    for (const auto& e : t)
        if (e.value("event", "") == event) out.push_back(&e);
    return out;
}

bool hasAlert(const TraceEvents& t, const std::string& text) { return countAlerts(t, text) > 0; }

int countAlerts(const TraceEvents& t, const std::string& text) {
    int n = 0;
    for (const Json* e : events(t, "alert"))
        if (e->value("text", "") == text) ++n;
    return n;
}

std::vector<std::string> messages(const TraceEvents& t, const std::string& prefix) {
    std::vector<std::string> out;
    for (const Json* e : events(t, "page_message")) {
        const std::string text = e->value("text", "");
        if (text.rfind(prefix, 0) == 0) out.push_back(text);
    }
    return out;
}

// The last string value in the trace wins and values of other types are passed over. An empty
// result means no such value was seen or the widget was set to empty text.
std::string lastWidget(const TraceEvents& t, const std::string& object) {
    std::string v;
    for (const Json* e : events(t, "widget"))
        if (e->value("object", "") == object && (*e)["value"].is_string()) v = (*e)["value"].get<std::string>();
    return v;
}

int shopRequests(const TraceEvents& t, const std::string& action) {
    int n = 0;
    // The URL must end with this text. For "buy", a URL ending in "action=check_buy" does not
    // count, since "action=" has to stand directly before the name.
    const std::string needle = "/app/shop.php?action=" + action;
    for (const Json* e : events(t, "http_request")) {
        const std::string url = e->value("url", "");
        if (url.size() >= needle.size() && url.compare(url.size() - needle.size(), needle.size(), needle) == 0) ++n;
    }
    return n;
}

// The counterpart of shopRequests(): a call still in flight has a request but no outcome, which is
// why the tests allow a difference of one while the client runs.
std::vector<std::string> shopOutcomes(const TraceEvents& t, const std::string& action) {
    std::vector<std::string> out;
    const std::string needle = "/app/shop.php?action=" + action;
    for (const Json* e : events(t, "http_result")) {
        const std::string url = e->value("url", "");
        if (url.size() >= needle.size() && url.compare(url.size() - needle.size(), needle.size(), needle) == 0)
            out.push_back(e->value("outcome", ""));
    }
    return out;
}

std::string grouped(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three. For 12345 that is at i =
        // 2 with 3 left, giving "12,345". The test i > 0 keeps 123 from becoming ",123".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

// ------------------------------------------------------------ stored files

namespace {
// Runs `sql` read-only on `file`; each row's columns as texts (NULL: empty
// and flagged in `nulls`).
bool query(const fs::path& file, const std::string& sql, std::vector<std::vector<std::string>>& rows,
           std::vector<std::vector<bool>>* nulls, std::string* error) {
    rows.clear();
    if (!fs::exists(file)) return true;  // nothing stored yet
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        setError(error, "cannot open " + file.string());
        // A failed open can still hand back a handle, and it has to be closed as well.
        sqlite3_close(db);
        return false;
    }
    // The client or the store may be writing at this moment; the read waits up to 2 seconds for
    // the lock before it fails.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> row;
        std::vector<bool> isNull;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const auto* text = sqlite3_column_text(st, i);
            row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
            isNull.push_back(sqlite3_column_type(st, i) == SQLITE_NULL);
        }
        rows.push_back(std::move(row));
        if (nulls != nullptr) nulls->push_back(std::move(isNull));
    }
    // Anything but SQLITE_DONE means the rows ended through an error, so a partial read is
    // reported as a failure.
    if (!ok || rc != SQLITE_DONE) {
        setError(error, std::string("cannot read ") + file.string() + ": " + sqlite3_errmsg(db));
        ok = false;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}
}  // namespace

// Purchases in the order they were inserted. A NULL `consumed_time` marks one that is still owned.
// A failed read returns an empty list like a store without purchases, and only `error` tells them
// apart.
std::vector<StoreRecord> storeRecords(const fs::path& storeDir, std::string* error) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<bool>> nulls;
    std::vector<StoreRecord> out;
    if (!query(storeDir / "store.db",
               "SELECT purchase_token, product_id, consumed_time, state FROM purchases ORDER BY rowid", rows, &nulls,
               error))
        return out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        out.push_back({rows[i][0], rows[i][1], !nulls[i][2], std::atoi(rows[i][3].c_str())});
    return out;
}

// Takes the newest purchase of the product, by highest rowid. Both texts are empty when the id has
// other characters, the read fails or nothing was bought.
std::pair<std::string, std::string> storePurchaseData(const fs::path& storeDir, const std::string& productId) {
    std::vector<std::vector<std::string>> rows;
    std::string error;
    // Ids of the catalogue only: no quoting needed, but kept strict anyway.
    for (char c : productId)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') return {};
    if (!query(storeDir / "store.db",
               "SELECT purchase_data, signature FROM purchases WHERE product_id = '" + productId +
                   "' ORDER BY rowid DESC LIMIT 1",
               rows, nullptr, &error) ||
        rows.empty())
        return {};
    return {rows[0][0], rows[0][1]};
}

bool writeClientSettings(const fs::path& dataDir, const std::map<std::string, std::string>& entries,
                         std::string* error) {
    sqlite3* db = nullptr;
    // Opened without the create flag, so the settings file must already exist.
    if (sqlite3_open_v2((dataDir / "settings.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        setError(error, "cannot open the client's settings");
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO settings (key, type, value) VALUES (?1, 'text', ?2)", -1,
                                 &st, nullptr) == SQLITE_OK;
    for (const auto& [k, v] : entries) {
        // Stops at the first failure. There is no surrounding transaction, so entries written
        // before it stay written.
        if (!ok) break;
        sqlite3_bind_text(st, 1, k.c_str(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
        // A statement that has been stepped must be reset before new values can be bound to it for
        // the next entry.
        sqlite3_reset(st);
    }
    if (!ok) setError(error, std::string("cannot write the client's settings: ") + sqlite3_errmsg(db));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

std::map<std::string, std::string> clientSettings(const fs::path& dataDir, std::string* error) {
    std::vector<std::vector<std::string>> rows;
    std::map<std::string, std::string> out;
    if (!query(dataDir / "settings.db", "SELECT key, value FROM settings", rows, nullptr, error)) return out;
    for (auto& r : rows) out[r[0]] = r[1];
    return out;
}

// ------------------------------------------------------------------- audit

Audit audit(const std::vector<StoreRecord>& store, const Json& ledger, const Player& player) {
    // Works only on the data passed in. Missing ledger arrays are skipped, and an empty store list
    // still yields the balance, which is how the fixture reads it.
    Audit a;
    std::map<std::string, int> credits;
    // The ledger can hold rows of other players. The type is checked before get(), which throws on
    // a mismatch.
    auto mine = [&](const Json& row) {
        return row.is_object() && row.contains("user_id") && row["user_id"].is_number_integer() &&
               row["user_id"].get<std::int64_t>() == player.userId;
    };
    if (ledger.contains("credits") && ledger["credits"].is_array()) {
        for (const auto& r : ledger["credits"])
            if (mine(r)) ++credits[r.value("purchase_token", "")];
    }
    if (ledger.contains("balances") && ledger["balances"].is_array()) {
        for (const auto& b : ledger["balances"])
            if (mine(b) && b.contains("service_p") && b["service_p"].is_number_integer())
                a.balance = b["service_p"].get<std::int64_t>();
    }
    std::set<std::string> known;
    std::ostringstream why;
    for (const auto& r : store) {
        // Recorded before the state is looked at, so a credit for a cancelled or pending purchase
        // is reported as that and not a second time as a stranger.
        known.insert(r.token);
        const int n0 = credits.count(r.token) ? credits[r.token] : 0;
        if (r.state == 1 || r.state == 2) {  // cancelled or pending: never charged
            ++(r.state == 2 ? a.pending : a.cancelled);
            if (n0 > 0) {
                ++a.cancelledCredited;
                why << (r.state == 2 ? "pending" : "cancelled") << " purchase " << r.productId << " was credited; ";
            }
            continue;
        }
        // Take three charged purchases, all consumed, with 1, 2 and 0 credits: charged is 3,
        // credited 2, twice 1, lost 1 and owned 0. A purchase credited twice counts under both
        // credited and twice.
        ++a.charged;
        if (!r.consumed) ++a.owned;
        const int n = credits.count(r.token) ? credits[r.token] : 0;
        if (n >= 1) ++a.credited;
        if (n == 0) {
            // Lost means not credited so far. A purchase that is also owned can still be found in
            // the store; once consumed, only the client's saved receipt can bring the credit.
            ++a.lost;
            why << "purchase " << r.productId << " (token " << r.token.substr(0, 8) << "…, "
                << (r.consumed ? "consumed" : "owned") << ") was never credited; ";
        }
        if (n > 1) {
            ++a.twice;
            why << "purchase " << r.productId << " credited " << n << " times; ";
        }
    }
    for (const auto& [token, n] : credits)
        if (!known.count(token)) {
            // Adds up credits, not tokens: an unknown token credited twice raises this by 2,
            // whereas `twice` above rises by one per purchase.
            a.stranger += n;
            why << "a credit (token " << token.substr(0, 8) << "…) that the store never charged; ";
        }
    a.why = why.str();
    return a;
}

// The session must stay the last parameter: the fixture's shownShopPage() replaces everything
// after "sess=".
std::string shopPage(const Sandbox& s, const Player& p) { return s.mainUrl() + "/shop_linklist.php?sess=" + p.session; }

std::string landingScenario(const Sandbox& s, const Player& p) {
    return "message webv_uid:" + p.webvUid + "\nmessage sess:" + p.session + "\nmessage url:" + shopPage(s, p) +
           "\nframes 2 real\n";
}

std::string purchaseScenario(const Sandbox& s, const Player& p, const std::string& product,
                             const std::string& storeSteps) {
    // The store steps stand before the product message so that they apply to this purchase. They
    // are joined as they are and must end with a newline. The 120 seconds keep the client alive
    // while a test waits and stops it itself.
    return landingScenario(s, p) + storeSteps + "message product_id:" + product + "\nseconds 120 real\n";
}

std::string recoveryScenario(const Sandbox& s, const Player& p) {
    std::string text = landingScenario(s, p);
    // 90 rounds of one second last about as long as the fixture's default wait of 90 seconds in
    // settle().
    for (int i = 0; i < 90; ++i) text += "click ShopButton\nseconds 1 real\n";
    return text;
}

bool nothingPending(const fs::path& dataDir) {
    // Looks at the two receipt keys and any key containing "backlog". Empty text, "0" and "[]"
    // mean nothing is kept: a backlog of "[]" passes, one holding an entry does not. Without a
    // settings file nothing is pending.
    for (const auto& [k, v] : clientSettings(dataDir))
        if ((k == "signed_data" || k == "receipt" || k.find("backlog") != std::string::npos) && !v.empty() &&
            v != "0" && v != "[]")
            return false;
    return true;
}

Audit auditNow(Sandbox& s, const Client& c, const Player& p, std::string* error) {
    auto l = s.ledger(error);
    if (!l) {
        Audit a;
        a.why = "no ledger";
        // -1 cannot equal the 0 that settle() asks for, so an unreadable ledger is polled again
        // instead of passing as settled.
        a.lost = -1;
        return a;
    }
    return audit(storeRecords(c.storeDir(), error), *l, p);
}

// Starts a new run on the client's existing data, so afterwards trace() holds this run only. The
// client is stopped on success and on failure once it has started.
bool settle(Client& c, Sandbox& s, const Player& p, double seconds, std::string* why) {
    Client::Run run;
    run.scenario = recoveryScenario(s, p);
    if (!c.start(run, why)) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    Audit a;
    while (std::chrono::steady_clock::now() < end && c.running()) {
        a = auditNow(s, c, p);
        // Three places must agree: the server credited each charge, the store has nothing left
        // unconsumed, and the client keeps no receipt.
        if (a.lost == 0 && a.owned == 0 && nothingPending(c.dataDir())) {
            const TraceEvents& t = c.trace();
            const bool answered = !shopOutcomes(t, "buy").empty();
            // If a buy call was answered in this run, the header must also show the new balance,
            // such as "12,345" for 12345. The page shows it slightly after the credit, and
            // stopping sooner could cut off trace lines the tests read next. Without an answered
            // call there is no new balance to wait for.
            if (!answered || lastWidget(t, "ServicePointText") == grouped(a.balance)) {
                c.stop();
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    c.stop();
    // Describes the last audit taken in the loop, while the saved receipts are looked up afresh
    // after the stop.
    if (why != nullptr)
        *why = "not settled: " + a.why + " owned " + std::to_string(a.owned) +
               (nothingPending(c.dataDir()) ? "" : ", a receipt pending");
    return false;
}

std::map<std::string, std::int64_t> catalogue(std::string* error) {
    std::map<std::string, std::int64_t> out;
    // A catalogue that cannot be loaded becomes an error text and an empty map, which the
    // fixture's SetUp() checks for. The tests add these credits to the starting balance to get the
    // balance they expect.
    try {
        const auto products = sandbox::Catalogue::load(sourceRoot() / "sandbox/products.json");
        for (const auto& p : products.products()) out[p.product_id] = p.credit();
    } catch (const std::runtime_error& e) {
        setError(error, e.what());
    }
    return out;
}

}  // namespace shope2e
