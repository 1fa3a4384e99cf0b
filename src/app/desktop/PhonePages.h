// What the desktop host tells the game's pages about the device they run
// on, so pages made for a phone get a phone: the user agent they are sent
// and whether mouse taps also reach them as touches.
#pragma once

#include <string>
#include <string_view>

#include "engine/AppInfo.h"

namespace app {

// A phone's user agent for the platform the client presents itself as,
// ending with the client's name and version ("Quorvel/1.0.0"), so a server
// or page that looks for a phone serves its phone site and can still tell
// this client apart. Empty for `other`: WebKit's own desktop agent then,
// with the client's name and version at its end.
std::string phoneUserAgent(engine::Platform platform, std::string_view clientVersion);

// Whether mouse taps and drags also reach the pages as touch events:
// `setting` is "on", "off" or "auto" (on for the android platform).
bool touchEmulationFor(std::string_view setting, engine::Platform platform);

}  // namespace app
