/*
 * Opens libcurl at run time and fills a table with its functions. curlLibrary and
 * preloadCurlLibrary both go through the one table in functions(), whose loader, bindCurl, opens
 * the library, binds each name and then runs libcurl's global setup.
 */
#include "platform/curl/CurlLibrary.h"

#include "engine/SharedLibrary.h"

namespace platform::curl {

namespace {

bool bindCurl(CurlLibrary& f, std::string& why) {
    // Static, so the library stays open after this call; the bound pointers lead into it.
    static engine::SharedLibrary lib("libcurl.so.4");
    if (!lib.isOpen()) {
        why = "the HTTP library cannot be opened (" + lib.error() + ")";
        return false;
    }
    // Joined with & rather than &&, so every name is tried even after one has failed.
    const bool ok =
        lib.bind("curl_global_init", f.global_init) & lib.bind("curl_easy_init", f.easy_init) &
        lib.bind("curl_easy_setopt", f.easy_setopt) & lib.bind("curl_easy_getinfo", f.easy_getinfo) &
        lib.bind("curl_easy_strerror", f.easy_strerror) & lib.bind("curl_easy_cleanup", f.easy_cleanup) &
        lib.bind("curl_multi_init", f.multi_init) & lib.bind("curl_multi_add_handle", f.multi_add_handle) &
        lib.bind("curl_multi_remove_handle", f.multi_remove_handle) & lib.bind("curl_multi_perform", f.multi_perform) &
        lib.bind("curl_multi_poll", f.multi_poll) & lib.bind("curl_multi_info_read", f.multi_info_read) &
        lib.bind("curl_multi_strerror", f.multi_strerror) & lib.bind("curl_multi_cleanup", f.multi_cleanup) &
        lib.bind("curl_slist_append", f.slist_append) & lib.bind("curl_slist_free_all", f.slist_free_all) &
        lib.bind("curl_url", f.url) & lib.bind("curl_url_set", f.url_set) & lib.bind("curl_url_get", f.url_get) &
        lib.bind("curl_url_cleanup", f.url_cleanup) & lib.bind("curl_free", f.free);
    if (!ok) {
        why = "the HTTP library lacks a function (" + lib.error() + ")";
        return false;
    }
    // Called through the table, so it must follow the binding, and it must precede the other
    // libcurl calls, which rely on this setup.
    f.global_init(CURL_GLOBAL_DEFAULT);
    return true;
}

// Made on first use, so no other file's start-up code can reach it unmade.
engine::LibraryFunctions<CurlLibrary>& functions() {
    static engine::LibraryFunctions<CurlLibrary> table(bindCurl);
    return table;
}

}  // namespace

const CurlLibrary* curlLibrary(std::string* why) { return functions().get(why); }

void preloadCurlLibrary() { functions().preload(); }

}  // namespace platform::curl
