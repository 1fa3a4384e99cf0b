// A shared object opened while the program runs instead of linked into it,
// for libraries only some sessions need: a linked library is mapped and
// relocated before main in every session, with all it depends on, and every
// symbol lookup of the process walks past it. Opened here it joins no
// global symbol scope (its symbols serve only the calls bound through this
// object) and stays open for the rest of the process, since threads it
// started may still run while the program ends.
#pragma once

#include <mutex>
#include <string>
#include <thread>

namespace engine {

class SharedLibrary {
public:
    // Opens the object by its versioned name (libfoo.so.1) and resolves its
    // own references now (RTLD_NOW), so a missing dependency fails here
    // rather than on a call.
    explicit SharedLibrary(const char* soname);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool isOpen() const { return handle_ != nullptr; }
    // The loader's words for the first thing that failed (empty when none).
    const std::string& error() const { return error_; }

    // Looks up the function `name` into `out`; false (and error() says
    // why, when it is the first failure) when the object has none.
    template <typename F>
    bool bind(const char* name, F& out) {
        out = reinterpret_cast<F>(symbol(name));
        return out != nullptr;
    }

private:
    void* symbol(const char* name);

    void* handle_ = nullptr;
    std::string error_;
};

// A table of functions from shared libraries, filled once per process by
// `bind` (which opens the libraries, binds the functions and says in `why`
// what failed) on the first get(), from whichever thread asks first; later
// callers wait for that one and get the same answer.
template <typename Functions>
class LibraryFunctions {
public:
    using Binder = bool (*)(Functions& out, std::string& why);
    explicit LibraryFunctions(Binder bind) : bind_(bind) {}
    LibraryFunctions(const LibraryFunctions&) = delete;
    LibraryFunctions& operator=(const LibraryFunctions&) = delete;
    // A preload still running when the program ends is waited for, so it
    // never writes into a table that is gone.
    ~LibraryFunctions() {
        if (preloader_.joinable()) preloader_.join();
    }

    // The table, or null when the libraries or a function are missing,
    // with the reason in `why`.
    const Functions* get(std::string* why = nullptr) {
        std::call_once(once_, [this] { ok_ = bind_(functions_, why_); });
        if (why != nullptr) *why = why_;
        return ok_ ? &functions_ : nullptr;
    }

    // Starts filling the table on a thread of its own and returns at once,
    // so that the first get() finds it filled. Later calls do nothing.
    void preload() {
        std::call_once(preloadOnce_, [this] { preloader_ = std::thread([this] { get(); }); });
    }

private:
    Binder bind_;
    std::once_flag once_;
    std::once_flag preloadOnce_;
    std::thread preloader_;
    Functions functions_;
    bool ok_ = false;
    std::string why_;
};

}  // namespace engine
