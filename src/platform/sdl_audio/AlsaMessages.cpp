#include "platform/sdl_audio/AlsaMessages.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "engine/Log.h"

namespace platform::sdl_audio {

namespace {

// ALSA may call from SDL's audio thread as well as from the main thread.
enum class Route { Holding, LogNext, Dropping };
std::mutex g_mutex;
Route g_route = Route::Holding;
std::string g_held;
std::atomic<std::uint64_t> g_messages{0};

// The shape of ALSA's error handler (snd_lib_error_handler_t).
extern "C" void onAlsaMessage(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    g_messages.fetch_add(1);
    std::lock_guard lock(g_mutex);
    if (g_route == Route::Dropping || (g_route == Route::Holding && !g_held.empty())) return;
    char text[512] = {};
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt != nullptr ? fmt : "", args);
    va_end(args);
    std::string where = function != nullptr ? function : "";
    if (file != nullptr) where += std::string(where.empty() ? "" : " at ") + file + ":" + std::to_string(line);
    std::string message = std::string("sound library (ALSA): ") + text;
    if (err != 0) message += std::string(" (") + std::to_string(err) + ")";
    if (!where.empty()) message += " in " + where;
    if (g_route == Route::Holding) {
        g_held = message;
        return;
    }
    g_route = Route::Dropping;
    engine::logInfo(message + "; its further messages are not shown");
}

using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
using SetHandler = int (*)(Handler);

}  // namespace

void routeAlsaMessagesToLog() {
    {
        std::lock_guard lock(g_mutex);
        g_route = Route::Holding;
        g_held.clear();
        g_messages = 0;
    }
    // SDL opens the same library later on; the handler set here is the one
    // it then uses. The library stays loaded for the life of the process.
    static void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) return;
    if (auto set = reinterpret_cast<SetHandler>(dlsym(lib, "snd_lib_error_set_handler"))) set(&onAlsaMessage);
}

std::uint64_t alsaMessageCount() { return g_messages.load(); }

std::string takeHeldAlsaMessage() {
    std::lock_guard lock(g_mutex);
    if (g_route != Route::Holding) return {};
    g_route = g_held.empty() ? Route::LogNext : Route::Dropping;
    return std::exchange(g_held, {});
}

}  // namespace platform::sdl_audio
