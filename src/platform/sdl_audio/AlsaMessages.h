// The sound library below SDL on Linux (ALSA) prints its own lines to
// stderr, eight of them when there is no sound device at all. This sends its
// messages to the client's log instead. Until the audio backend has tried
// the device, the first message is held and the rest counted: without a
// device the backend folds the held one into its one note that sound is
// off. After that, the first message that arrives becomes one information
// line and the rest are counted and dropped (they repeat its story).
#pragma once

#include <cstdint>
#include <string>

namespace platform::sdl_audio {

// Installs the route when ALSA is present (harmless when it is not) and
// starts holding again, with the count at 0.
void routeAlsaMessagesToLog();
// How many ALSA messages arrived since the route was installed.
std::uint64_t alsaMessageCount();
// The message held so far ("sound library (ALSA): ..."; empty when none
// came); from now on messages are logged instead of held.
std::string takeHeldAlsaMessage();

}  // namespace platform::sdl_audio
