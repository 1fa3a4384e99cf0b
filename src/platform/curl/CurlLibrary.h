// libcurl, opened with the first transfer or address check instead of
// linked into the program: with the TLS, LDAP, SSH and RTMP libraries under
// it that is some twenty shared objects the dynamic loader would map and
// relocate before main in every session, while the pages load through the
// web view and most sessions make their first shop call late, if at all.
// A host with a window opens it on a thread of its own once the window
// shows (preloadCurlLibrary), so the first shop call does not open it on
// the thread that draws.
#pragma once

#include <curl/curl.h>

#include <string>

namespace platform::curl {

// The functions of libcurl the transfers and the address parser call.
struct CurlLibrary {
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
    CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd[], unsigned int, int, int*) = nullptr;
    CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
    const char* (*multi_strerror)(CURLMcode) = nullptr;
    CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    CURLU* (*url)() = nullptr;
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int) = nullptr;
    void (*url_cleanup)(CURLU*) = nullptr;
    void (*free)(void*) = nullptr;
};

// libcurl, opened and set up (curl_global_init) on the first call; null
// when it cannot be opened or lacks a function, with the loader's reason in
// `why`. The answer is the same for the rest of the process.
const CurlLibrary* curlLibrary(std::string* why = nullptr);

// Starts opening libcurl on a thread of its own and returns at once, so the
// first transfer finds it open. Calling it again does nothing.
void preloadCurlLibrary();

}  // namespace platform::curl
