/*
 * Opens a shared library and looks up its symbols by name, keeping the text of the first failure
 * in error_.
 */
#include "engine/SharedLibrary.h"

#include <dlfcn.h>

namespace engine {

namespace {
std::string loaderError(const std::string& what) {
    const char* e = dlerror();
    return what + ": " + (e != nullptr ? e : "unknown error");
}
}  // namespace

SharedLibrary::SharedLibrary(const char* soname) {
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error_ = loaderError(std::string("cannot open ") + soname);
}

void* SharedLibrary::symbol(const char* name) {
    if (handle_ == nullptr) return nullptr;
    // Clears any older loader error, so the text read after a failed lookup belongs to that
    // lookup.
    dlerror();
    void* found = dlsym(handle_, name);
    if (found == nullptr && error_.empty()) error_ = loaderError(std::string("no ") + name);
    return found;
}

}  // namespace engine
