#include "platform/curl/CurlTransferFactory.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "engine/Log.h"
#include "platform/curl/CurlLibrary.h"
#include "platform/curl/CurlUrl.h"

namespace platform::curl {

namespace {

bool headerTextSafe(const std::string& s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool headerNameSafe(const std::string& s) {
    if (s.empty()) return false;
    return std::none_of(s.begin(), s.end(), [](char c) {
        return c == '\r' || c == '\n' || c == '\0' || c == ':' || c == ' ' || c == '\t';
    });
}

// A header name for an error message: control characters shown as '?'.
std::string printable(std::string s) {
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    return s;
}

bool startsWithNoCase(const std::string& s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

// The error of a 3xx answer not followed: its status and the host it
// pointed to (only the host: the rest of the address may carry what the
// request sent).
std::string redirectRefused(long status, const std::string& location) {
    std::string why = "HTTP " + std::to_string(status) + " redirect";
    if (!location.empty()) {
        const std::optional<UrlParts> parts = urlParts(location);
        why += " to " + (parts && !parts->host.empty() ? printable(parts->host) : std::string("an unreadable address"));
    }
    return why + " refused";
}

// One transfer. The fields under `m` are shared with the Transfer object,
// which any thread may read; the curl fields are the polling thread's alone.
struct State {
    mutable std::mutex m;
    bool done = false;
    bool abortRequested = false;
    std::string error;
    engine::Bytes body;
    long status = 0;

    // Polling thread only.
    engine::TransferRequest request;
    std::size_t limit = 0;
    bool overLimit = false;
    std::string reason;  // reason phrase of the last status line
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};

    void finish(std::string why) {
        std::lock_guard lock(m);
        if (done) return;
        done = true;
        error = std::move(why);
    }
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<State*>(user);
    const size_t len = size * n;
    std::lock_guard lock(s->m);
    if (s->body.size() + len > s->limit) {
        s->overLimit = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    s->body.insert(s->body.end(), data, data + len);
    return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<State*>(user);
    const size_t len = size * n;
    std::string line(data, len);
    if (line.rfind("HTTP/", 0) == 0) {
        // "HTTP/1.1 404 Not Found\r\n": keep the text after the code. A new
        // status line (a redirect, 100 Continue) replaces the previous one;
        // so does the body of a redirect response.
        s->reason.clear();
        auto sp1 = line.find(' ');
        auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
        if (sp2 != std::string::npos) {
            s->reason = line.substr(sp2 + 1);
            while (!s->reason.empty() && (s->reason.back() == '\r' || s->reason.back() == '\n')) s->reason.pop_back();
        }
        std::lock_guard lock(s->m);
        s->body.clear();
    }
    return len;
}

class CurlTransfer : public engine::Transfer {
public:
    explicit CurlTransfer(std::shared_ptr<State> s) : s_(std::move(s)) {}
    ~CurlTransfer() override { abort(); }

    bool isDone() const override {
        std::lock_guard lock(s_->m);
        return s_->done;
    }
    std::string error() const override {
        std::lock_guard lock(s_->m);
        return s_->error;
    }
    std::string text() const override {
        std::lock_guard lock(s_->m);
        return std::string(s_->body.begin(), s_->body.end());
    }
    engine::Bytes bytes() const override {
        std::lock_guard lock(s_->m);
        return s_->body;
    }
    long status() const override {
        std::lock_guard lock(s_->m);
        return s_->status;
    }
    void abort() override {
        std::lock_guard lock(s_->m);
        if (s_->done) return;
        s_->done = true;
        s_->abortRequested = true;
        s_->error = "aborted";
    }

private:
    std::shared_ptr<State> s_;
};

}  // namespace

struct CurlTransferFactory::Impl {
    mutable std::mutex queueMutex;
    std::vector<std::shared_ptr<State>> queued;   // started, not yet added
    std::vector<std::shared_ptr<State>> running;  // polling thread only
    CURLM* multi = nullptr;
    const CurlLibrary* lib = nullptr;  // opened with the first transfer

    void release(State& s) {
        if (s.easy != nullptr) {
            lib->multi_remove_handle(multi, s.easy);
            lib->easy_cleanup(s.easy);
            s.easy = nullptr;
        }
        if (s.headers != nullptr) {
            lib->slist_free_all(s.headers);
            s.headers = nullptr;
        }
    }
};

CurlTransferFactory::CurlTransferFactory(CurlOptions options) : options_(std::move(options)), impl_(new Impl) {
    // libcurl (and the TLS library under it) is set up with the first
    // transfer, not here: the pages load through the web view, so a session
    // that never asks the shop server for anything never pays for it.
    if (!options_.caFile.empty()) {
        if (std::FILE* f = std::fopen(options_.caFile.c_str(), "rb")) {
            std::fclose(f);
        } else {
            engine::logError("CA file cannot be read: " + options_.caFile);
        }
    }
}

CurlTransferFactory::~CurlTransferFactory() {
    std::vector<std::shared_ptr<State>> all;
    {
        std::lock_guard lock(impl_->queueMutex);
        all = std::move(impl_->queued);
    }
    all.insert(all.end(), impl_->running.begin(), impl_->running.end());
    impl_->running.clear();
    for (auto& s : all) {
        impl_->release(*s);
        s->finish("the transfer facility was closed");
    }
    if (impl_->multi != nullptr) impl_->lib->multi_cleanup(impl_->multi);
}

std::size_t CurlTransferFactory::active() const {
    std::lock_guard lock(impl_->queueMutex);
    return impl_->queued.size() + impl_->running.size();
}

std::unique_ptr<engine::Transfer> CurlTransferFactory::start(engine::TransferRequest request) {
    auto s = std::make_shared<State>();
    s->limit = options_.maxResponseBytes;
    for (const auto& [name, value] : request.headers) {
        if (!headerNameSafe(name) || !headerTextSafe(value)) {
            // A header that could add lines of its own is never sent.
            s->finish("invalid request header: " + printable(name));
            return std::make_unique<CurlTransfer>(std::move(s));
        }
    }
    s->request = std::move(request);
    {
        std::lock_guard lock(impl_->queueMutex);
        impl_->queued.push_back(s);
    }
    return std::make_unique<CurlTransfer>(std::move(s));
}

namespace {

// Adds queued transfers to the multi handle and drops aborted ones; false
// when nothing is left running.
bool prepare(CurlTransferFactory::Impl& impl, const CurlOptions& options);
// One curl_multi_perform, then the outcomes of the transfers that ended.
void performAndCollect(CurlTransferFactory::Impl& impl);

}  // namespace

void CurlTransferFactory::poll() {
    if (prepare(*impl_, options_)) performAndCollect(*impl_);
}

bool CurlTransferFactory::waitAndAdvance(double seconds) {
    if (!prepare(*impl_, options_)) return false;
    // Whatever is ready already is taken first, so the wait below only
    // covers time in which curl has nothing to do.
    performAndCollect(*impl_);
    if (impl_->running.empty()) return true;
    const int ms = seconds <= 0 ? 0 : static_cast<int>(std::ceil(std::min(seconds, 60.0) * 1000.0));
    if (ms > 0) {
        int ready = 0;
        // Returns when a socket is ready, when curl's own timer is due, or
        // after `ms`.
        impl_->lib->multi_poll(impl_->multi, nullptr, 0, ms, &ready);
    }
    performAndCollect(*impl_);
    return true;
}

namespace {

bool prepare(CurlTransferFactory::Impl& impl, const CurlOptions& options) {
    std::vector<std::shared_ptr<State>> fresh;
    {
        std::lock_guard lock(impl.queueMutex);
        fresh.swap(impl.queued);
    }
    if (!fresh.empty() && impl.multi == nullptr) {
        std::string why;
        impl.lib = curlLibrary(&why);
        if (impl.lib == nullptr) {
            engine::logError("CurlTransferFactory: " + why);
            for (auto& s : fresh) s->finish(why);
            return !impl.running.empty();
        }
        impl.multi = impl.lib->multi_init();
    }
    for (auto& s : fresh) {
        {
            std::lock_guard lock(s->m);
            if (s->abortRequested) continue;
        }
        CURL* e = impl.multi != nullptr ? impl.lib->easy_init() : nullptr;
        if (e == nullptr) {
            s->finish("cannot create a transfer");
            continue;
        }
        s->easy = e;
        const engine::TransferRequest& r = s->request;
        impl.lib->easy_setopt(e, CURLOPT_URL, r.url.c_str());
        impl.lib->easy_setopt(e, CURLOPT_PRIVATE, s.get());
        impl.lib->easy_setopt(e, CURLOPT_ERRORBUFFER, s->errbuf);
        impl.lib->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        impl.lib->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        impl.lib->easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
        impl.lib->easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
        impl.lib->easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                              startsWithNoCase(r.url, "https:") ? "https" : "http,https");
        impl.lib->easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        impl.lib->easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options.caFile.empty()) impl.lib->easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
        impl.lib->easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxResponseBytes));
        impl.lib->easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
        impl.lib->easy_setopt(e, CURLOPT_WRITEDATA, s.get());
        impl.lib->easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
        impl.lib->easy_setopt(e, CURLOPT_HEADERDATA, s.get());

        bool expectGiven = false;
        for (const auto& [name, value] : r.headers) {
            // "name;" is curl's way to send a header with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            s->headers = impl.lib->slist_append(s->headers, line.c_str());
            if (startsWithNoCase(name, "expect") && name.size() == 6) expectGiven = true;
        }
        // No "Expect: 100-continue" round trip before larger bodies.
        if (!expectGiven) s->headers = impl.lib->slist_append(s->headers, "Expect:");
        impl.lib->easy_setopt(e, CURLOPT_HTTPHEADER, s->headers);

        if (r.body) {
            impl.lib->easy_setopt(e, CURLOPT_POST, 1L);
            impl.lib->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
            impl.lib->easy_setopt(e, CURLOPT_POSTFIELDS,
                                  r.body->empty() ? "" : reinterpret_cast<const char*>(r.body->data()));
        } else {
            impl.lib->easy_setopt(e, CURLOPT_HTTPGET, 1L);
        }
        if (CURLMcode mc = impl.lib->multi_add_handle(impl.multi, e); mc != CURLM_OK) {
            impl.release(*s);
            s->finish(impl.lib->multi_strerror(mc));
            continue;
        }
        impl.running.push_back(std::move(s));
    }

    // Aborted transfers leave the multi handle here, on the polling thread.
    std::erase_if(impl.running, [&](const std::shared_ptr<State>& s) {
        bool aborted;
        {
            std::lock_guard lock(s->m);
            aborted = s->abortRequested;
        }
        if (aborted) impl.release(*s);
        return aborted;
    });
    return !impl.running.empty();
}

void performAndCollect(CurlTransferFactory::Impl& impl) {
    int stillRunning = 0;
    impl.lib->multi_perform(impl.multi, &stillRunning);

    int left = 0;
    while (CURLMsg* msg = impl.lib->multi_info_read(impl.multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        State* s = nullptr;
        impl.lib->easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &s);
        if (s == nullptr) continue;
        const CURLcode code = msg->data.result;
        long status = 0;
        impl.lib->easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
        std::string why;
        if (s->overLimit || code == CURLE_FILESIZE_EXCEEDED) {
            why = "response larger than " + std::to_string(s->limit) + " bytes";
        } else if (code != CURLE_OK) {
            why = s->errbuf[0] != '\0' ? std::string(s->errbuf) : std::string(impl.lib->easy_strerror(code));
        } else if (status >= 400) {
            why = "HTTP " + std::to_string(status) + (s->reason.empty() ? "" : " " + s->reason);
        } else if (status >= 300 && !s->request.followRedirects) {
            char* location = nullptr;
            impl.lib->easy_getinfo(msg->easy_handle, CURLINFO_REDIRECT_URL, &location);
            why = redirectRefused(status, location != nullptr ? std::string(location) : std::string());
        }
        {
            std::lock_guard lock(s->m);
            s->status = status;
        }
        s->finish(std::move(why));
        impl.release(*s);
        std::erase_if(impl.running, [&](const std::shared_ptr<State>& p) { return p.get() == s; });
    }
}

}  // namespace

}  // namespace platform::curl
