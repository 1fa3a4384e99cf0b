// A shared object opened while the program runs instead of linked into it,
// for libraries only some sessions need: a linked library is mapped and
// relocated before main in every session, with all it depends on, and every
// symbol lookup of the process walks past it. Opened here it joins no
// global symbol scope (its symbols serve only the calls bound through this
// object) and stays open for the rest of the process, since threads it
// started may still run while the program ends.
#pragma once

#include <string>

namespace engine {

class SharedLibrary {
public:
    // Opens the object by its versioned name (libfoo.so.1) and binds all its
    // symbols now, so a missing one fails here rather than on a call.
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

}  // namespace engine
