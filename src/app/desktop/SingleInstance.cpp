#include "app/desktop/SingleInstance.h"

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "engine/Log.h"

namespace app {

namespace {

std::filesystem::path absoluteFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
    if (ec) p = dir;
    // "a/b/" and "a/b" are the same folder.
    if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
    return p;
}

}  // namespace

std::string applicationIdFor(const std::filesystem::path& dataDir, const std::filesystem::path& defaultDataDir) {
    const std::string folder = absoluteFolder(dataDir).string();
    if (folder == absoluteFolder(defaultDataDir).string()) return kApplicationId;
    // FNV-1a over the path: the same folder gives the same id in every run.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : folder) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".Folder%016llx", static_cast<unsigned long long>(h));
    return std::string(kApplicationId) + suffix;
}

SingleInstance::SingleInstance(const std::string& applicationId, std::function<void()> onRaise)
    : onRaise_(std::move(onRaise)) {
    app_ = gtk_application_new(applicationId.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    // A later start of the client activates this one through the bus.
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                         auto* s = static_cast<SingleInstance*>(self);
                         if (s->onRaise_) s->onRaise_();
                     }),
                     this);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
        engine::logError(std::string("cannot register the client on the session bus, so a second start is not "
                                     "prevented: ") +
                         (error != nullptr ? error->message : "unknown error"));
        if (error != nullptr) g_error_free(error);
        return;
    }
    remote_ = g_application_get_is_remote(G_APPLICATION(app_)) == TRUE;
}

SingleInstance::~SingleInstance() {
    // GLib leaves the bus only at the end of g_application_run(). Run once
    // more without anything to do: with no window left it returns at once,
    // and the activation it starts with raises nothing.
    onRaise_ = nullptr;
    if (!remote_ && g_application_get_is_registered(G_APPLICATION(app_)))
        g_application_run(G_APPLICATION(app_), 0, nullptr);
    g_signal_handlers_disconnect_by_data(app_, this);
    g_object_unref(app_);
}

void SingleInstance::raiseTheOther() {
    if (!remote_) return;
    // In the second client g_application_run() activates the first one
    // through the bus, waits for the request to leave and returns.
    g_application_run(G_APPLICATION(app_), 0, nullptr);
}

}  // namespace app
