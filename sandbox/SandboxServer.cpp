#include "SandboxServer.h"

#include "Game.h"
#include "GuardedServer.h"
#include "ShopApi.h"
#include "ShopTls.h"
#include "StoreSignature.h"
#include "Token.h"
#include "Text.h"
#include "UserStore.h"

#include <fcntl.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <set>
#include <thread>

namespace sandbox {

namespace {

// Used both for binding and for every address handed out, so the listeners can be reached from
// this machine only.
constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kShopPath = "/app/shop.php";
constexpr const char* kControlHeader = "X-Sandbox-Control";
// A hung call is let go after this long even if the client still waits.
constexpr auto kLongestHang = std::chrono::minutes(10);
constexpr const char* kUidCookie = "quorvel_uid";
// Two hex digits per byte. Session keys, device ids and the cookie's value are all tested against
// this length before a lookup.
constexpr std::size_t kTokenLength = UserStore::kIdBytes * 2;
// Every body (all are forms) is capped at 8 KiB while it is read. The HTTP
// library refuses a larger form on its own, with an unfitting status, so one
// cap below its limit keeps every answer a 413. A buy's form is under 2 KiB.
constexpr std::size_t kMaxPayload = 8 * 1024;
// Workers only answer whole requests (a waiting connection costs none).
constexpr std::size_t kWorkersPerHost = 16;
// The header check in routeControl() goes by this prefix, so a new control route has to start with
// it to be covered before its body is read.
constexpr std::string_view kControlPrefix = "/sandbox/control/";

bool wantsDebug(const httplib::Request& req) { return req.get_param_value("debug") == "1"; }

// Pages show the player's current state and carry the session key in their address, so no cache
// may keep them. Pass the status when it is not 200: the default overwrites whatever the response
// held before.
void sendHtml(httplib::Response& res, std::string html, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(html), kHtml);
}

// Binds one listener to a loopback port. SO_REUSEADDR only: the library's
// default also sets SO_REUSEPORT, which would let a second server bind the
// same port and silently share its connections.
int bindLoopback(GuardedServer& server, int port, const char* what) {
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Port 0 lets the system pick a free port, and the return value is the one it picked. A port
    // outside 0 to 65535 is not tried at all and ends in the same exception as a port in use.
    if (port == 0) {
        const int bound = server.bind_to_any_port(kLoopback);
        if (bound > 0) {
            server.widenListenQueue();
            return bound;
        }
    } else if (port > 0 && port < 65536 && server.bind_to_port(kLoopback, port)) {
        server.widenListenQueue();
        return port;
    }
    throw std::runtime_error(std::string("cannot listen on ") + kLoopback + ":" + std::to_string(port) + " for the " +
                             what + " (port in use?)");
}

void sendJson(httplib::Response& res, std::string json, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(json), kJson);
}

constexpr std::string_view kScratchPrefix = "quorvel-sandbox-";

// Folders "quorvel-sandbox-<pid>-XXXXXX" of servers that died without
// cleaning up (killed): their process is gone and they hold only what a
// server writes there. Anything else is left alone.
void removeOrphanedScratch(const std::filesystem::path& tmp) {
    // These names must cover each file a server puts into its temporary folder. A new file missing
    // here would make removeOrphanedScratch() take the folder for a foreign one and leave it
    // behind.
    static const std::set<std::string> ours = {"ca.pem", "ca.key", "server.pem", "server.key", "control-token"};
    std::error_code ec;
    // With an error code the iterator comes out empty when the folder cannot be opened, so the
    // cleanup is then skipped.
    for (const auto& entry : std::filesystem::directory_iterator(tmp, ec)) {
        const std::string name = entry.path().filename().string();
        // is_directory() follows links, so a link to a folder would pass it; the separate symlink
        // test keeps such an entry out.
        if (name.rfind(kScratchPrefix, 0) != 0 || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
        const std::string rest = name.substr(kScratchPrefix.size());
        const auto dash = rest.find('-');
        // Accepts digits, one dash and six characters. For "1234-AbCdEf" the dash is at 4 and the
        // size is 11, so 11 - 4 = 7 is the dash plus the six characters mkdtemp() filled in, and
        // the first non-digit is the dash itself.
        if (dash == std::string::npos || dash == 0 || rest.size() - dash != 7 ||
            rest.find_first_not_of("0123456789") != dash)
            continue;
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH proves
        // that it is gone; EPERM means it runs under another user, so its folder stays.
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        bool only_ours = true;
        for (const auto& file : std::filesystem::directory_iterator(entry.path(), ec)) {
            const std::string f = file.path().filename().string();
            // One subfolder, link or unknown name spares the whole folder. A name with ".tmp"
            // added also counts as ours, such as the "control-token.tmp" of a server killed
            // between writing and renaming it. An empty folder passes.
            only_ours = only_ours && file.is_regular_file(ec) && !file.is_symlink(ec) &&
                        (ours.count(f) == 1 || (f.size() > 4 && ours.count(f.substr(0, f.size() - 4)) == 1 &&
                                                f.compare(f.size() - 4, 4, ".tmp") == 0));
        }
        if (only_ours && !ec) std::filesystem::remove_all(entry.path(), ec);
    }
}

// A folder of its own under the temporary folder, removed with this object
// (and by a later server when this one is killed).
class TemporaryFolder {
public:
    // Clears leftovers first, then makes the new folder. The process id in the name is what a
    // later server tests to see whether the owner still lives, so the pattern and the parsing in
    // removeOrphanedScratch() have to change together.
    TemporaryFolder() {
        const auto tmp = std::filesystem::temp_directory_path();
        removeOrphanedScratch(tmp);
        std::string pattern = (tmp / (std::string(kScratchPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
        // mkdtemp() writes the final name over the X characters in place, which is why the pattern
        // is a mutable string and is kept as the path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error(std::string("cannot create a temporary folder: ") + std::strerror(errno));
        path_ = pattern;
    }
    ~TemporaryFolder() {
        // The error code keeps a failed removal from throwing out of a destructor, which would end
        // the process.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

struct SandboxServer::Impl {
    ServerOptions options;
    // Without a data folder the certificates live here until destruction.
    std::unique_ptr<TemporaryFolder> scratch;
    ShopTlsFiles tls;
    UserStore store;
    Catalogue catalogue;
    StoreKey store_key;
    ShopApi shop;
    // Changed by control requests on the main host's threads and read by shop calls on the shop
    // host's. Change it through setFault(), which also updates the listener.
    FaultSwitches fault_switches;
    // The option's text, or a random one when that is empty, so it is not empty once construction
    // is done.
    std::string control_token;
    GuardedServer main_host;
    GuardedServer game_host;
    GuardedServer shop_host;
    // The ports stay 0 until the constructor has bound the listeners; then they hold the real
    // numbers, also where the option asked for port 0.
    int main_port = 0;
    int game_port = 0;
    int shop_port = 0;
    Sites sites;
    std::thread main_thread;
    std::thread game_thread;
    std::thread shop_thread;
    bool started = false;
    // Held around each log line, because workers of all three hosts write to the same sink.
    std::mutex log_mutex;

    // Static, as it runs while the object is still being built. ":memory:" is SQLite's name for a
    // database without a file, so with no data folder the players vanish with the server.
    // Otherwise the data folder is created here, and writeControlToken() later counts on it.
    static std::filesystem::path databasePath(const ServerOptions& o) {
        if (o.data_dir.empty()) return ":memory:";
        std::filesystem::create_directories(o.data_dir);
        return o.data_dir / "sandbox.db";
    }

    static ShopTlsFiles certificates(const ServerOptions& o, std::unique_ptr<TemporaryFolder>& scratch) {
        // Absolute, so that the ready line's CA path works from any folder.
        if (!o.data_dir.empty()) return ensureShopCertificates(std::filesystem::absolute(o.data_dir) / "shop-tls");
        // Fills the caller's member as a side effect. The folder has to outlive this call, since
        // the returned file paths point into it and writeControlToken() uses it too.
        scratch = std::make_unique<TemporaryFolder>();
        return ensureShopCertificates(scratch->path());
    }

    // Settings, token file and routes come before the binding, so no connection can arrive at a
    // half-prepared host. A failure in any step throws out of the constructor, and the members
    // built so far are cleaned up by their own destructors.
    explicit Impl(ServerOptions o)
        : options(std::move(o)),
          tls(certificates(options, scratch)),
          store(databasePath(options)),
          catalogue(Catalogue::load(options.material_dir / "products.json")),
          store_key(StoreKey::fromFile(options.material_dir / "store" / "store-public-key.txt")),
          shop(store, catalogue, store_key, options.payload_ttl),
          control_token(options.control_token.empty() ? randomHex(UserStore::kIdBytes) : options.control_token),
          shop_host(tls.server_cert, tls.server_key) {
        for (const auto& wanted : options.faults) setFault(wanted);
        writeControlToken();
        configure(main_host);
        configure(game_host);
        configure(shop_host);
        routeMain();
        routeGame();
        routeShop();
        routeControl();
        main_port = bindLoopback(main_host, options.main_port, "main web host");
        game_port = bindLoopback(game_host, options.game_port, "game host");
        shop_port = bindLoopback(shop_host, options.shop_port, "shop API host");
        // Built only now because a requested port 0 becomes a real number by binding. Handlers
        // read the sites when a request comes in, so it does no harm that the routes were set up
        // earlier.
        sites.main = std::string("http://") + kLoopback + ":" + std::to_string(main_port);
        sites.game = std::string("http://") + kLoopback + ":" + std::to_string(game_port);
    }

    std::string shopAddress() const { return std::string("https://") + kLoopback + ":" + std::to_string(shop_port); }

    // <data_dir>/control-token (with no data folder: next to the CA file in
    // the temporary folder), readable by its owner only.
    void writeControlToken() const {
        // Writes a temporary file and renames it, so a tool that reads the token sees the old file
        // or the whole new one, and not half a line. Both names lie in the same folder, which the
        // atomic rename needs.
        const auto dir = options.data_dir.empty() ? scratch->path() : options.data_dir;
        const auto file = dir / "control-token";
        const auto tmp = dir / "control-token.tmp";
        ::unlink(tmp.c_str());
        // The unlink above clears a leftover from an earlier run. O_EXCL then insists on a new
        // file: mode 0600 applies only on creation, and an existing file or link under this name
        // makes the call fail.
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const std::string text = control_token + "\n";
        // A short write counts as a failure, as it would leave a cut token.
        const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
            ::unlink(tmp.c_str());
            throw std::runtime_error("cannot write " + file.string());
        }
    }

    // A control request carries the token; compared in constant time.
    bool controlAllowed(const httplib::Request& req, httplib::Response& res) const {
        // On a mismatch this has already written the 403, so the caller only has to return. A
        // missing header reads as an empty string and fails on its size.
        const std::string given = req.get_header_value(kControlHeader);
        // The sizes are compared first because CRYPTO_memcmp() reads the same number of bytes from
        // both buffers.
        if (given.size() == control_token.size() &&
            CRYPTO_memcmp(given.data(), control_token.data(), given.size()) == 0)
            return true;
        sendJson(res, R"({"error":"X-Sandbox-Control header missing or wrong"})", 403);
        return false;
    }

    // The one way to change a fault: the constructor, the control route and the public setFault()
    // all come through here. Refusing connections is the listener's business, not a call's, so the
    // new state has to be passed on to the shop host each time.
    void setFault(const FaultSpec& wanted) {
        fault_switches.set(wanted);
        shop_host.setRefusing(fault_switches.refusing());
    }

    void routeControl() {
        // A control request without the token is refused before its body is
        // read: the endpoints are for tools only.
        main_host.setHeaderCheck([this](const httplib::Request& req, httplib::Response& res) {
            // Paths outside the prefix pass at once, so the landing and shop pages on this host
            // need no token.
            return req.path.rfind(kControlPrefix, 0) != 0 || controlAllowed(req, res);
        });
        main_host.Post("/sandbox/control/fault", [this](const httplib::Request& req, httplib::Response& res) {
            // Tested here as well, so the route keeps its rule even without the header check.
            if (!controlAllowed(req, res)) return;
            std::string error;
            // An empty result means the words were not understood, and the reason is then in
            // error. Nothing has been switched at that point.
            const auto wanted = makeFaultSpec(req.get_param_value("call"), req.get_param_value("fault"),
                                              req.get_param_value("seconds"), &error);
            // The reason quotes the request's words, which need not be UTF-8.
            if (!wanted)
                return sendJson(
                    res,
                    nlohmann::json{{"error", error}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    400);
            setFault(*wanted);
            // A spec without a call applies to all shop calls and is logged as "all".
            log("sandbox: shop fault " + std::string(wanted->call ? shopCallName(*wanted->call) : "all") + "=" +
                std::string(faultName(wanted->setting.fault)));
            sendJson(res, fault_switches.json());
        });
        main_host.Get("/sandbox/control/faults", [this](const httplib::Request& req, httplib::Response& res) {
            if (controlAllowed(req, res)) sendJson(res, fault_switches.json());
        });
        main_host.Get("/sandbox/control/ledger", [this](const httplib::Request& req, httplib::Response& res) {
            if (controlAllowed(req, res)) sendJson(res, ledgerJson());
        });
    }

    std::string ledgerJson() {
        // The control route and the public ledgerJson() share this text, so a tool and a test in
        // the same process read the same fields.
        nlohmann::json credits = nlohmann::json::array(), balances = nlohmann::json::array();
        for (const auto& e : store.ledger())
            credits.push_back({{"entry", e.entry},
                               {"user_id", e.user_id},
                               {"product_id", e.product_id},
                               {"purchase_token", e.purchase_token},
                               {"order_id", e.order_id},
                               {"points", e.points},
                               {"balance_after", e.balance_after},
                               {"credited_at_ms", e.credited_at_ms}});
        for (const auto& b : store.balances()) balances.push_back({{"user_id", b.user_id}, {"service_p", b.service_p}});
        return nlohmann::json{{"credits", std::move(credits)}, {"balances", std::move(balances)}}.dump();
    }

    // POST /app/shop.php?action=...: the action from the address, the fields
    // from the form body only, the player from the "session_id" header. The
    // call's fault switch decides what happens to it first.
    void shopCall(const httplib::Request& req, httplib::Response& res) {
        std::string action;
        if (const auto q = req.target.find('?'); q != std::string::npos) {
            const auto query = formFields(std::string_view(req.target).substr(q + 1));
            if (query.count("action") == 1) action = query.find("action")->second;
        }
        const auto call = shopCallNamed(action);
        if (!call) {
            sendJson(res, R"({"error_code":1,"message":"unknown action"})");
            return;
        }
        const FaultSetting fault = fault_switches.get(*call);
        switch (fault.fault) {
            case Fault::None:
            case Fault::Refuse:  // a connection accepted before the switch was set
            case Fault::CreditThenDrop:
            case Fault::RepeatCredits:
            case Fault::ErrorCodeText:
            case Fault::NoServicePoint:
            case Fault::AcceptForeignToken:
            case Fault::SessionRefusal200:
            case Fault::CreditWithoutBonus:
            case Fault::StaleBalance:
            case Fault::RefuseLatePurchase:
            case Fault::CaseSensitiveIds:
            case Fault::CreditPending: break;
            case Fault::Http500:
                res.status = 500;
                res.set_content("Internal Server Error", "text/plain; charset=utf-8");
                return;
            case Fault::Close: GuardedServer::dropCurrentConnection(); return;
            case Fault::Hang:
                GuardedServer::waitOnCurrentConnection(std::chrono::steady_clock::now() + kLongestHang);
                GuardedServer::dropCurrentConnection();
                return;
            case Fault::NotJson:
                sendHtml(res, "<!DOCTYPE html><html><body><h1>メンテナンス中</h1></body></html>");
                return;
            case Fault::NoErrorCode: sendJson(res, R"({"message":"maintenance"})"); return;
            case Fault::ErrorCode: sendJson(res, "{\"error_code\":" + std::to_string(fault.seconds) + "}"); return;
            case Fault::Redirect:
                res.status = fault.seconds;
                res.set_header("Location", "https://redirect.invalid" + req.target);
                return;
            case Fault::Delay:
                if (!GuardedServer::waitOnCurrentConnection(std::chrono::steady_clock::now() +
                                                            std::chrono::seconds(fault.seconds))) {
                    GuardedServer::dropCurrentConnection();
                    return;
                }
                break;
        }
        // Read from the body itself: the library's own form reader folds a
        // field given twice with the same value into one.
        const ShopForm form = formFields(req.body);
        const std::string session = req.get_header_value("session_id");
        ShopAnswer answer;
        if (auto refused = refuseFirst(fault.fault, *call, {store, catalogue, session, form}))
            answer = std::move(*refused);
        else
            answer = shop.answer(*call, session, form);
        breakAnswer(fault.fault, *call, {store, catalogue, session, form}, answer);
        sendJson(res, std::move(answer.json), answer.http_status);
        if (fault.fault == Fault::CreditThenDrop) GuardedServer::dropCurrentConnection();
    }

    void routeShop() {
        shop_host.Post(kShopPath, [this](const httplib::Request& req, httplib::Response& res) { shopCall(req, res); });
    }

    void log(const std::string& line) {
        // The sink is called with the lock held, so it must not log through this server itself:
        // the mutex is not recursive and the thread would wait for itself.
        std::lock_guard lock(log_mutex);
        if (options.log_sink)
            options.log_sink(line);
        else
            std::cerr << line << '\n';
    }

    void configure(GuardedServer& server) {
        GuardedServer::Limits limits;
        limits.request_deadline = options.request_deadline;
        limits.framing.max_body_bytes = kMaxPayload;
        limits.workers = kWorkersPerHost;
        limits.max_connections_per_address = options.max_connections_per_address;
        server.setLimits(limits);
        server.set_payload_max_length(kMaxPayload);
        server.set_read_timeout(5);
        server.set_write_timeout(5);
        // An idle kept-alive connection holds a worker, and stop() waits for
        // it: a short idle time keeps stopping quick.
        server.set_keep_alive_timeout(1);
        server.set_keep_alive_max_count(100);
        // The library's own errors (no route, unreadable request) get a page;
        // an answer a handler wrote itself (JSON of the shop and control) stays.
        server.set_error_handler(
            httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
                if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
                const int status = res.status;
                sendHtml(res, status == 404 ? renderNotFound() : renderServerError(), status);
                return httplib::Server::HandlerResponse::Handled;
            }));
        server.set_exception_handler(
            [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
                std::string what = "unknown error";
                try {
                    if (ep) std::rethrow_exception(ep);
                } catch (const std::exception& e) {
                    what = e.what();
                } catch (...) {
                }
                log("sandbox: error in " + logEscape(req.method) + " " + logEscape(req.path) + ": " + logEscape(what));
                if (req.path == kShopPath)
                    sendJson(res, R"({"error_code":99,"message":"server error"})", 500);
                else
                    sendHtml(res, renderServerError(), 500);
            });
        if (options.log_requests) {
            // The path only: queries carry session keys and device ids.
            auto logger = [this](const httplib::Request& req, const httplib::Response& res) {
                log("sandbox: " + logEscape(req.method) + " " + logEscape(req.path) + " " + std::to_string(res.status));
            };
            server.set_logger(logger);
            server.setAnswerLog(logger);
        }
    }

    // The player of a request's session key, when the key is one we issued.
    std::optional<User> sessionUser(const httplib::Request& req) {
        const std::string key = req.get_param_value("sess");
        // The shape is tested before the store is asked. A malformed key and an unknown one both
        // give an empty result, and the callers then send the player to the landing page.
        if (!isHexToken(key, kTokenLength)) return std::nullopt;
        return store.findBySession(key);
    }

    // An unknown or missing session goes back to the landing page. The device
    // id remembered in the cookie the landing set keeps the player's character;
    // without it the landing starts a new one.
    void toLanding(const httplib::Request& req, httplib::Response& res) {
        // "WV:init" is not a hex token, so landing() takes it for a device without an id.
        std::string uid = "WV:init";
        if (auto cookie = cookieValue(req.get_header_value("Cookie"), kUidCookie);
            cookie && isHexToken(*cookie, kTokenLength))
            uid = *cookie;
        // The suffix starts with "&", so it relies on the landing address already having a query.
        res.set_redirect(landingAddress(sites, uid) + (wantsDebug(req) ? "&debug=1" : ""), 302);
    }

    void redirectToPage(const httplib::Request& req, httplib::Response& res, PageId id, const std::string& session,
                        const std::string& extra) {
        // Status 303 makes the browser fetch the page with GET after a post, so a reload shows the
        // result again without repeating the quest or the rest. extra is empty or starts with "&".
        res.set_redirect(pageAddress(sites, id, session) + extra + (wantsDebug(req) ? "&debug=1" : ""), 303);
    }

    // Looks for the player by the id in the address, then by the cookie, and creates one if both
    // fail. A well-formed id the store does not know skips the cookie: it leads straight to a new
    // player. Each visit opens a session, for known players too.
    void landing(const httplib::Request& req, httplib::Response& res) {
        const std::string uid = req.get_param_value("webv_uid");
        std::optional<User> user;
        if (isHexToken(uid, kTokenLength)) user = store.findByWebviewId(uid);
        // A device without an id in the address ("WV:init") may still be one we
        // know: going back in the page history replays its very first landing
        // address. The cookie this page set then keeps its character.
        if (!user && !isHexToken(uid, kTokenLength)) {
            if (auto cookie = cookieValue(req.get_header_value("Cookie"), kUidCookie);
                cookie && isHexToken(*cookie, kTokenLength))
                user = store.findByWebviewId(*cookie);
        }
        const bool new_user = !user;
        if (new_user) {
            user = store.createUser(startingCharacter());
            log("sandbox: new player " + std::to_string(user->id));
        }
        const std::string session = store.openSession(user->id);
        // Carries the id of the player just found or created, so a replayed first address and
        // toLanding() lead back to the same character. HttpOnly keeps it out of reach of page
        // scripts.
        res.set_header("Set-Cookie",
                       std::string(kUidCookie) + "=" + user->webv_uid + "; Path=/; HttpOnly; SameSite=Lax");
        sendHtml(res, renderLanding(PageContext{sites, *user, session, wantsDebug(req)}, new_user));
    }

    // Shared by all named pages. Without a valid session it answers with the redirect and renders
    // nothing, so callers have nothing left to check.
    void page(PageId id, const httplib::Request& req, httplib::Response& res, const Notice& notice = {}) {
        auto user = sessionUser(req);
        if (!user) return toLanding(req, res);
        // Needs a variable of its own: the context keeps only a view of the key and references to
        // the user and the sites, so all of them must live until the page is rendered.
        const std::string session = req.get_param_value("sess");
        PageContext ctx{sites, *user, session, wantsDebug(req)};
        ctx.catalogue = &catalogue;
        sendHtml(res, renderNamedPage(id, ctx, notice));
    }

    // Turns the words runQuestRequest() put into the address back into a message. Only the message
    // depends on them: the gold was given during the post, so opening the address again credits
    // nothing.
    static Notice questNotice(const httplib::Request& req) {
        // Four characters at most keep atoi() within int: "12345" is read as 1234, and text
        // without a number as 0.
        const auto* quest = findQuest(std::atoi(req.get_param_value("done").substr(0, 4).c_str()));
        const std::string result = req.get_param_value("r");
        if (!quest) return {};
        const std::string title(quest->title);
        if (result == "cleared")
            return {true, "「" + title + "」達成！ " + groupDigits(quest->gold) + " ゴールドを手に入れた"};
        if (result == "levelup") return {true, "「" + title + "」達成！ レベルが上がった！"};
        if (result == "tired") return {false, "HPまたはMPが足りません。宿屋で休みましょう"};
        return {};
    }

    // The words have to match those restRequest() sends; others give an empty notice.
    static Notice restNotice(const httplib::Request& req) {
        const std::string result = req.get_param_value("rest");
        if (result == "rested") return {true, "ゆっくり休んだ。HPとMPが全回復した"};
        if (result == "full") return {true, "HPもMPも満タンです"};
        if (result == "nogold") return {false, "ゴールドが足りません"};
        return {};
    }

    void runQuestRequest(const httplib::Request& req, httplib::Response& res) {
        auto user = sessionUser(req);
        if (!user) return toLanding(req, res);
        const std::string session = req.get_param_value("sess");
        const Quest* quest = findQuest(std::atoi(req.get_param_value("quest").substr(0, 4).c_str()));
        if (!quest) return redirectToPage(req, res, PageId::Field, session, "");
        // The starting value stands if the store does not run the change, so the player is not
        // told of a success that did not happen.
        QuestOutcome outcome = QuestOutcome::TooTired;
        // Works on the user modify() hands in, not on the copy read above, which may be out of
        // date when two posts arrive together.
        store.modify(user->id, [&](User& u) { outcome = runQuest(u, *quest); });
        const char* result = outcome == QuestOutcome::Cleared   ? "cleared"
                             : outcome == QuestOutcome::LevelUp ? "levelup"
                                                                : "tired";
        // Quest 3, when cleared, returns to the field page with "&done=3&r=cleared", which
        // questNotice() reads.
        redirectToPage(req, res, PageId::Field, session, "&done=" + std::to_string(quest->id) + "&r=" + result);
    }

    void restRequest(const httplib::Request& req, httplib::Response& res) {
        auto user = sessionUser(req);
        if (!user) return toLanding(req, res);
        const std::string session = req.get_param_value("sess");
        // A post with another action changes nothing and just shows the page again.
        if (req.get_param_value("action") != "rest") return redirectToPage(req, res, PageId::MyPage, session, "");
        // Like the quest outcome above, a value that claims no change until rest() reports one.
        RestOutcome outcome = RestOutcome::AlreadyRested;
        store.modify(user->id, [&](User& u) { outcome = rest(u); });
        const char* result = outcome == RestOutcome::Rested   ? "rested"
                             : outcome == RestOutcome::NoGold ? "nogold"
                                                              : "full";
        redirectToPage(req, res, PageId::MyPage, session, std::string("&rest=") + result);
    }

    void routeMain() {
        main_host.Get(std::string(kLandingPath),
                      [this](const httplib::Request& req, httplib::Response& res) { landing(req, res); });
        // The shop page is the one named page on this host; routeGame() registers the others.
        main_host.Get(std::string(namedPage(PageId::Shop).path),
                      [this](const httplib::Request& req, httplib::Response& res) { page(PageId::Shop, req, res); });
        main_host.Get("/", [this](const httplib::Request&, httplib::Response& res) { sendHtml(res, indexPage()); });
    }

    void routeGame() {
        for (const auto& p : namedPages()) {
            // The page table decides the host, so a new entry marked for the main host is skipped
            // here and needs a route in routeMain().
            if (p.on_main_host) continue;
            // Copied so that the handler captures the id by value and does not depend on the table
            // entry.
            const PageId id = p.id;
            game_host.Get(std::string(p.path), [this, id](const httplib::Request& req, httplib::Response& res) {
                Notice notice;
                if (id == PageId::Field) notice = questNotice(req);
                if (id == PageId::MyPage) notice = restNotice(req);
                page(id, req, res, notice);
            });
        }
        // Same paths as the pages themselves: GET shows the page, POST acts and redirects back to
        // it.
        game_host.Post(std::string(namedPage(PageId::Field).path),
                       [this](const httplib::Request& req, httplib::Response& res) { runQuestRequest(req, res); });
        game_host.Post(std::string(namedPage(PageId::MyPage).path),
                       [this](const httplib::Request& req, httplib::Response& res) { restRequest(req, res); });
    }

    // For an operator in a plain browser: where to start.
    std::string indexPage() const {
        // The debug suffix is joined on after escaping and is already written as "&amp;"; escaping
        // the two together would break the link.
        const std::string landing = landingAddress(sites, "WV:init");
        return "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\"><title>Quorvel sandbox</title></head>"
               "<body style=\"font-family:sans-serif;background:#15101c;color:#eadfc8\"><h1>Quorvel sandbox</h1>"
               "<p>Landing page for a new device: <a style=\"color:#f3d27a\" href=\"" +
               htmlEscape(landing) + "&amp;debug=1\">" + htmlEscape(landing) +
               "</a></p>"
               "<p>Game host: " +
               htmlEscape(sites.game) + "</p></body></html>";
    }
};

// Binds and prepares everything but serves nothing yet. It throws when a port, the token file or
// another piece cannot be set up.
SandboxServer::SandboxServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Needed even if the caller forgot to stop: destroying a thread that is still joinable ends the
// process.
SandboxServer::~SandboxServer() { stop(); }

// A second call does nothing. The started flag is neither locked nor atomic, so start() and stop()
// belong on one thread. The wait below gives up after 5000 pauses of 1 ms, about five seconds, and
// returns even if a listener is not running by then.
void SandboxServer::start() {
    if (impl_->started) return;
    impl_->started = true;
    impl_->main_thread = std::thread([this] { impl_->main_host.listen_after_bind(); });
    impl_->game_thread = std::thread([this] { impl_->game_host.listen_after_bind(); });
    impl_->shop_thread = std::thread([this] { impl_->shop_host.listen_after_bind(); });
    // A listener only honours stop() once it runs; wait for all (bounded).
    for (int i = 0;
         i < 5000 && !(impl_->main_host.is_running() && impl_->game_host.is_running() && impl_->shop_host.is_running());
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// May be called twice, as the destructor does after an explicit stop: joined threads are no longer
// joinable and are skipped. started stays true, so a stopped server cannot be started again.
void SandboxServer::stop() {
    // Never started: start first, so the bound sockets are closed by stop().
    if (!impl_->started) start();
    // All three are told to stop before the first join, so they wind down side by side and not one
    // after the other.
    impl_->main_host.shutdown();
    impl_->game_host.shutdown();
    impl_->shop_host.shutdown();
    if (impl_->main_thread.joinable()) impl_->main_thread.join();
    if (impl_->game_thread.joinable()) impl_->game_thread.join();
    if (impl_->shop_thread.joinable()) impl_->shop_thread.join();
}

// The reference, like the one from controlToken(), is valid only as long as this server lives.
const Sites& SandboxServer::sites() const { return impl_->sites; }
int SandboxServer::mainPort() const { return impl_->main_port; }
int SandboxServer::gamePort() const { return impl_->game_port; }
int SandboxServer::shopPort() const { return impl_->shop_port; }
std::string SandboxServer::shopAddress() const { return impl_->shopAddress(); }
std::filesystem::path SandboxServer::caFile() const { return impl_->tls.ca_cert; }

std::string SandboxServer::ledgerJson() const { return impl_->ledgerJson(); }
const std::string& SandboxServer::controlToken() const { return impl_->control_token; }
void SandboxServer::setFault(const FaultSpec& wanted) { impl_->setFault(wanted); }
std::string SandboxServer::faultsJson() const { return impl_->fault_switches.json(); }

// One line of name=value pairs split by blanks. The CA path comes last, so a reader can take the
// rest of the line even when the path has blanks in it.
std::string SandboxServer::readyLine() const {
    return "sandbox: main=" + impl_->sites.main + " game=" + impl_->sites.game + " shop=" + impl_->shopAddress() +
           " ca=" + impl_->tls.ca_cert.string();
}

}  // namespace sandbox
