// Scenarios: a text file of steps that drives a running client the way a
// page, a player and a device would (page messages, frames, load errors,
// keys, pointer actions, store answers, snapshots). See docs/scenario.md for the format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/AppInfo.h"
#include "engine/Engine.h"
#include "engine/HeadlessHost.h"
#include "engine/Input.h"
#include "engine/Pointer.h"

namespace app {

struct ScenarioStep {
    enum class Kind {
        Message,
        Frames,
        Seconds,
        Advance,
        LoadError,
        Key,
        Platform,
        Pointer,
        Snapshot,
        TimeScale,
        Store,
        App  // the app goes to the background or comes back (`down`: background)
    };
    Kind kind = Kind::Frames;
    int line = 0;             // line number in the file, from 1
    std::string text;         // message text, load error code, object name, snapshot label
    std::uint64_t count = 0;  // frames
    double seconds = 0;       // seconds, advance, time scale
    engine::Pacing pacing = engine::Pacing::Virtual;
    engine::Key key = engine::Key::Escape;
    bool down = false;
    engine::Platform platform = engine::Platform::Other;
    engine::PointerAction action = engine::PointerAction::Click;
    // Store steps: `text` is what the store does next (approve, cancel,
    // fail, inventory_fail, consume_fail, delay, own, own_pending,
    // pay_later, settle); `count` or `seconds` the delay (`pacing` unused;
    // for pay_later the settle delay, 0: none), `code` the response code of
    // fail, `product` and `payload` the purchase of own and own_pending (the
    // product of settle), `complete` how a pending payment settles.
    int code = 0;
    bool delayInFrames = true;
    bool complete = true;
    std::string product;
    std::string payload;
};

struct Scenario {
    std::string file;  // name used in messages
    std::vector<ScenarioStep> steps;
};

// Parses scenario text. On a bad line: false, and `error` is
// "<file>:<line>: <what is wrong>".
bool parseScenario(std::string_view text, const std::string& file, Scenario& out, std::string& error);
bool loadScenario(const std::filesystem::path& path, Scenario& out, std::string& error);

// What a scenario needs from the host that runs the client. The headless
// host implements it over the scripted web view; a windowed host can run
// the same scenarios against its real view.
class ScenarioHost {
public:
    virtual ~ScenarioHost() = default;
    virtual engine::Engine& engine() = 0;
    virtual void runFrames(std::uint64_t frames, engine::Pacing pacing) = 0;
    virtual void runFor(double seconds, engine::Pacing pacing) = 0;
    // What the page does: a message through the bridge, a failed load.
    virtual void pageMessage(const std::string& text) = 0;
    virtual void loadError(const std::string& errorNumber) = 0;
    // What the player does.
    virtual void key(engine::Key k, bool down);
    virtual bool pointer(const std::string& objectName, engine::PointerAction action);
    // The run was asked to end (SIGTERM, Ctrl-C, the window closed): no
    // further step runs.
    virtual bool stopRequested() const { return false; }
    // A step acted on the client as the player, the page or the store would
    // (every step but frames, seconds, advance and snapshot): a host that
    // slows its frames down while nothing goes on runs the next one at once.
    virtual void acted() {}
};

// Runs the steps in order, until the host is asked to stop. Snapshots are
// printed to `out` and written to the trace. A step that cannot run (no object of that name) stops the run:
// false with "<file>:<line>: ..." in `error`.
bool runScenario(const Scenario& scenario, ScenarioHost& host, std::ostream& out, std::string& error);

}  // namespace app
