// The sound library below SDL on Linux (ALSA) prints its own lines to
// stderr, eight of them when there is no sound device at all. This sends its
// messages to the client's log instead: the first one as one error line,
// the rest counted and dropped (they repeat the first one's story, and the
// audio backend's own line says that sound is off).
#pragma once

#include <cstdint>

namespace platform::sdl_audio {

// Installs the route when ALSA is present; harmless when it is not.
void routeAlsaMessagesToLog();
// How many ALSA messages arrived since the route was installed.
std::uint64_t alsaMessageCount();

}  // namespace platform::sdl_audio
