/*
 * Splits an address with libcurl's URL parser: urlParts fills a handle from the text, part copies
 * each piece out, and a failure at either step gives an empty result.
 */
#include "platform/curl/CurlUrl.h"

#include <memory>

#include "platform/curl/CurlLibrary.h"

namespace platform::curl {

namespace {
struct UrlDeleter {
    const CurlLibrary* lib;
    void operator()(CURLU* u) const { lib->url_cleanup(u); }
};

// libcurl allocates the text, so it is copied and then released through the library's own free.
std::optional<std::string> part(const CurlLibrary& lib, CURLU* u, CURLUPart which) {
    char* text = nullptr;
    if (lib.url_get(u, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    lib.free(text);
    return out;
}
}  // namespace

std::optional<UrlParts> urlParts(const std::string& url) {
    if (url.find('\0') != std::string::npos) return std::nullopt;  // libcurl would read only its start
    const CurlLibrary* lib = curlLibrary();
    if (lib == nullptr) return std::nullopt;
    std::unique_ptr<CURLU, UrlDeleter> u(lib->url(), UrlDeleter{lib});
    // The flag lets schemes this libcurl cannot transfer parse too, so the caller must judge the
    // returned scheme.
    if (!u || lib->url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    std::optional<std::string> scheme = part(*lib, u.get(), CURLUPART_SCHEME);
    std::optional<std::string> host = part(*lib, u.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    for (char& c : *scheme) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return UrlParts{std::move(*scheme), std::move(*host)};
}

}  // namespace platform::curl
