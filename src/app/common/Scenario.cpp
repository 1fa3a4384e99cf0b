/*
 * Turns a scenario text into a list of steps and plays them on a running engine through a
 * ScenarioHost. loadScenario reads the file and passes its text to parseScenario, which cuts it
 * into lines and has parseLine fill one ScenarioStep per step line. Syntax and ranges are settled
 * there, while what depends on the running client (the clock's mode, an object's presence, the
 * store in use) is checked by runScenario when the step's turn comes. Kinds share the fields of a
 * step, so the parser's branch and the runner's case must agree on what a field holds. Both halves
 * report errors as file:line: reason.
 */
#include "app/common/Scenario.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <ostream>
#include <sstream>

#include "app/common/Snapshot.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "platform/sandbox_store/SandboxStore.h"

namespace app {

namespace {

// Upper limits for one step, both inclusive. The frame limit is put into its error texts from
// here, but the texts for seconds spell out 86400 (24 * 3600) by hand, so a change of kMaxSeconds
// has to be made there too.
constexpr std::uint64_t kMaxFrames = 10'000'000;
constexpr double kMaxSeconds = 24 * 3600.0;

// Splits at runs of blanks and tabs, so repeated blanks give no empty words: "  fail   7 " becomes
// "fail" and "7". The views point into `s` and are valid only as long as its text is.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        // After trailing blanks the start is already at the end of the text, and no word is added.
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// A token of the file quoted in an error line, short and printable
// (engine::quotedForLog), so a line stays one short line whatever the file
// holds.
std::string quotedToken(std::string_view v) { return engine::quotedForLog(v); }

// The whole word must be digits: "12x" stops at the x and fails the end test, "-1" has no unsigned
// reading, and a number too large for 64 bits comes back as an error code.
bool parseCount(std::string_view w, std::uint64_t& out) {
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    return ec == std::errc{} && end == w.data() + w.size();
}

// Fractions and negative numbers pass, so each caller checks its own range. from_chars also reads
// "inf" and "nan"; isfinite turns them away here, which matters because a nan compares false with
// both ends of a range and would slip through the callers' checks.
bool parseSeconds(std::string_view w, double& out) {
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    return ec == std::errc{} && end == w.data() + w.size() && std::isfinite(out);
}

// One line; false with the reason (without file and line) in `why`.
bool parseLine(std::string_view line, ScenarioStep& step, std::string& why) {
    // Only the one blank after the command is dropped, so further blanks stay in `rest`: "message
    // hi" sends " hi". A command alone on its line leaves `rest` empty.
    const std::size_t sp = line.find_first_of(" \t");
    const std::string_view command = line.substr(0, sp);
    const std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    using K = ScenarioStep::Kind;
    if (command == "message") {
        // Everything after "message " is the text, exactly (colons, spaces, %).
        step.kind = K::Message;
        step.text = std::string(rest);
        return true;
    }

    // The other steps take words.
    const auto args = words(rest);
    // Checks the number of words after the command, both ends inclusive, and sets `why` on a
    // mismatch. It has to come before args is indexed.
    auto arity = [&](std::size_t lo, std::size_t hi, const char* usage) {
        if (args.size() >= lo && args.size() <= hi) return true;
        why = std::string("usage: ") + usage;
        return false;
    };
    if (command == "frames" || command == "seconds") {
        const bool frames = command == "frames";
        if (!arity(1, 2, frames ? "frames <count> [real]" : "seconds <seconds> [real]")) return false;
        // Without a second word the step keeps the default pacing of ScenarioStep.
        if (args.size() == 2) {
            if (args[1] != "real" && args[1] != "virtual") {
                why = "pacing must be real or virtual, not " + quotedToken(args[1]);
                return false;
            }
            step.pacing = args[1] == "real" ? engine::Pacing::Real : engine::Pacing::Virtual;
        }
        if (frames) {
            step.kind = K::Frames;
            // The parse comes first, so the range test only ever looks at a number that was read.
            if (!parseCount(args[0], step.count) || step.count > kMaxFrames) {
                why = "frame count must be a whole number from 0 to " + std::to_string(kMaxFrames);
                return false;
            }
        } else {
            step.kind = K::Seconds;
            if (!parseSeconds(args[0], step.seconds) || step.seconds < 0 || step.seconds > kMaxSeconds) {
                why = "seconds must be a number from 0 to 86400";
                return false;
            }
        }
        return true;
    }
    if (command == "advance") {
        if (!arity(1, 1, "advance <seconds>")) return false;
        step.kind = K::Advance;
        if (!parseSeconds(args[0], step.seconds) || step.seconds < 0 || step.seconds > kMaxSeconds) {
            why = "seconds must be a number from 0 to 86400";
            return false;
        }
        return true;
    }
    if (command == "timescale") {
        if (!arity(1, 1, "timescale <factor>")) return false;
        step.kind = K::TimeScale;
        // The factor travels in the seconds field, which the TimeScale case of runScenario reads
        // back. 0 is allowed.
        if (!parseSeconds(args[0], step.seconds) || step.seconds < 0 || step.seconds > 100) {
            why = "time scale must be a number from 0 to 100";
            return false;
        }
        return true;
    }
    if (command == "load_error") {
        if (!arity(1, 1, "load_error <code>")) return false;
        step.kind = K::LoadError;
        // The code is passed on as text, unchecked, so any single word is accepted.
        step.text = std::string(args[0]);
        return true;
    }
    if (command == "key") {
        if (!arity(2, 2, "key down|up escape")) return false;
        step.kind = K::Key;
        if (args[0] != "down" && args[0] != "up") {
            why = "key action must be down or up, not " + quotedToken(args[0]);
            return false;
        }
        step.down = args[0] == "down";
        // Both names give the same key; the step doesn't remember which one was written.
        if (args[1] != "escape" && args[1] != "back") {
            why = "unknown key " + quotedToken(args[1]) + " (known: escape, back)";
            return false;
        }
        step.key = engine::Key::Escape;
        return true;
    }
    if (command == "platform") {
        if (!arity(1, 1, "platform android|iphone|other")) return false;
        step.kind = K::Platform;
        if (!engine::parsePlatform(args[0], step.platform)) {
            why = "unknown platform " + quotedToken(args[0]) + " (known: android, iphone, other)";
            return false;
        }
        return true;
    }
    // Here the command word is itself the action, so one branch serves all the pointer commands.
    // The object name has to be a single word: a name with a blank in it would count as two and
    // fail the arity check.
    if (engine::PointerAction action; engine::parsePointerAction(command, action)) {
        if (!arity(1, 1, "press|release|click|double_click <object name>")) return false;
        step.kind = K::Pointer;
        step.action = action;
        step.text = std::string(args[0]);
        return true;
    }
    if (command == "app") {
        if (!arity(1, 1, "app background|foreground")) return false;
        if (args[0] != "background" && args[0] != "foreground") {
            why = "the app goes to the background or the foreground, not " + quotedToken(args[0]);
            return false;
        }
        step.kind = K::App;
        // For an app step `down` means background; runScenario inverts it for setForeground.
        step.down = args[0] == "background";
        return true;
    }
    if (command == "store") {
        step.kind = K::Store;
        constexpr const char* kUsage =
            "store approve|cancel|fail CODE|inventory_fail|consume_fail|delay N frames|seconds|own PRODUCT [PAYLOAD]|"
            "pay_later [SECONDS complete|cancel]|own_pending PRODUCT [PAYLOAD]|settle PRODUCT complete|cancel";
        // A bare "store" has to be caught here, before args[0] is read.
        if (args.empty()) {
            why = std::string("usage: ") + kUsage;
            return false;
        }
        const std::string_view what = args[0];
        // runStoreStep picks its action by comparing this word again, so a new store answer needs
        // a branch here and one there. The arity counts below include this word.
        step.text = std::string(what);
        if (what == "approve" || what == "cancel" || what == "inventory_fail" || what == "consume_fail") {
            return arity(1, 1, kUsage);
        }
        if (what == "fail") {
            if (!arity(2, 2, "store fail CODE")) return false;
            // As with parseCount, the whole word must be used up, so "7a" is refused rather than
            // read as 7.
            auto [end, ec] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), step.code);
            if (ec != std::errc{} || end != args[1].data() + args[1].size()) {
                why = "the response code must be a whole number, not " + quotedToken(args[1]);
                return false;
            }
            return true;
        }
        if (what == "delay") {
            if (!arity(3, 3, "store delay N frames|seconds")) return false;
            // The unit decides how the number is read: "delay 2.5 seconds" is accepted, while
            // "delay 2.5 frames" fails because a frame count must be whole.
            if (args[2] == "frames") {
                step.delayInFrames = true;
                if (!parseCount(args[1], step.count) || step.count > kMaxFrames) {
                    why = "frame count must be a whole number from 0 to " + std::to_string(kMaxFrames);
                    return false;
                }
                return true;
            }
            if (args[2] == "seconds") {
                step.delayInFrames = false;
                if (!parseSeconds(args[1], step.seconds) || step.seconds < 0 || step.seconds > kMaxSeconds) {
                    why = "seconds must be a number from 0 to 86400";
                    return false;
                }
                return true;
            }
            why = "the delay is in frames or seconds, not " + quotedToken(args[2]);
            return false;
        }
        if (what == "pay_later") {
            if (!arity(1, 3, "store pay_later [SECONDS complete|cancel]")) return false;
            // The arity range 1 to 3 lets two words through, which would be a time without an
            // outcome. The two belong together, so that form is refused separately.
            if (args.size() == 2) {
                why = "usage: store pay_later [SECONDS complete|cancel]";
                return false;
            }
            if (args.size() == 3) {
                // Unlike the other times in a scenario, this one may not be 0.
                if (!parseSeconds(args[1], step.seconds) || step.seconds <= 0 || step.seconds > kMaxSeconds) {
                    why = "seconds must be a number above 0 up to 86400";
                    return false;
                }
                if (args[2] != "complete" && args[2] != "cancel") {
                    why = "a pending payment settles as complete or cancel, not " + quotedToken(args[2]);
                    return false;
                }
                step.complete = args[2] == "complete";
            }
            return true;
        }
        if (what == "settle") {
            if (!arity(3, 3, "store settle PRODUCT complete|cancel")) return false;
            step.product = std::string(args[1]);
            if (args[2] != "complete" && args[2] != "cancel") {
                why = "a pending payment settles as complete or cancel, not " + quotedToken(args[2]);
                return false;
            }
            step.complete = args[2] == "complete";
            return true;
        }
        if (what == "own" || what == "own_pending") {
            if (what == "own_pending") {
                if (!arity(2, 3, "store own_pending PRODUCT [PAYLOAD]")) return false;
                step.product = std::string(args[1]);
                if (args.size() == 3) step.payload = std::string(args[2]);
                return true;
            }
            if (!arity(2, 3, "store own PRODUCT [PAYLOAD]")) return false;
            step.product = std::string(args[1]);
            if (args.size() == 3) step.payload = std::string(args[2]);
            return true;
        }
        why = "unknown store answer " + quotedToken(step.text) +
              " (known: approve, cancel, fail, inventory_fail, consume_fail, delay, own, own_pending, pay_later, "
              "settle)";
        return false;
    }
    if (command == "snapshot") {
        step.kind = K::Snapshot;
        // The label is the rest of the line as written, blanks included, not a list of words. It
        // may be empty, and the snapshot then gets no label.
        step.text = std::string(rest);
        return true;
    }
    why = "unknown step " + quotedToken(command) +
          " (known: message, frames, seconds, advance, timescale, load_error, key, platform, press, release, "
          "click, double_click, store, app, snapshot)";
    return false;
}

// The prefix of every error tied to a step, for example "buy.txt:12: ".
std::string where(const std::string& file, int line) { return file + ":" + std::to_string(line) + ": "; }

// What a store step asks of the sandbox store; false with the reason.
bool runStoreStep(engine::Engine& e, const ScenarioStep& step, std::string& why) {
    namespace store = platform::sandbox_store;
    // The cast gives null both when the engine has no store and when its store is of another type,
    // so one test covers the two cases.
    auto* s = dynamic_cast<store::SandboxStore*>(e.store());
    if (s == nullptr) {
        why = "store steps need the sandbox store, and this client has none (it runs as " +
              std::string(engine::platformName(e.app().platform)) + "; the store is chosen by --platform at start)";
        return false;
    }
    // The text is a single word, so at most one of these tests matches. The scripting calls fall
    // through to the final true; only own, own_pending and settle can report a failure of their
    // own.
    if (step.text == "approve") s->scriptPurchase(store::PurchaseChoice::approve());
    if (step.text == "cancel") s->scriptPurchase(store::PurchaseChoice::cancel());
    if (step.text == "fail") s->scriptPurchase(store::PurchaseChoice::fail(step.code));
    if (step.text == "inventory_fail") s->failNextInventory();
    if (step.text == "consume_fail") s->failNextConsume();
    if (step.text == "delay") {
        // The delay holds its amount as a double for either unit. Frame counts are at most
        // 10,000,000 by the parser's check, so the conversion is exact.
        s->delayNextAnswer(step.delayInFrames
                               ? store::AnswerDelay{store::AnswerDelay::Unit::Frames, static_cast<double>(step.count)}
                               : store::AnswerDelay{store::AnswerDelay::Unit::Seconds, step.seconds});
    }
    if (step.text == "pay_later") {
        s->scriptPurchase(store::PurchaseChoice::payLater(step.seconds, step.complete
                                                                            ? store::PurchaseChoice::Settle::Complete
                                                                            : store::PurchaseChoice::Settle::Cancel));
    }
    if (step.text == "own") return s->grantOwned(step.product, step.payload, why);
    if (step.text == "own_pending")
        return s->grantOwned(step.product, step.payload, why, store::PurchaseChoice::payLater());
    if (step.text == "settle") return s->settlePending(step.product, step.complete, why);
    return true;
}

}  // namespace

// Stops at the first bad line. The steps parsed before it are then still in `out`, so a caller
// must go by the return value and not by whether there are steps.
bool parseScenario(std::string_view text, const std::string& file, Scenario& out, std::string& error) {
    out.file = file;
    out.steps.clear();
    // Editors on some systems start a UTF-8 file with a byte order mark.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    int lineNo = 0;
    std::size_t pos = 0;
    // A last line without a newline sets `pos` to size + 1, which ends the loop. For "a\nb" (size
    // 3) `pos` goes 0, 2, 4. A text that ends in a newline gives one more, empty line, which is
    // skipped below.
    while (pos <= text.size()) {
        const std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        // Counted before blank and comment lines are skipped, so the numbers in errors match what
        // an editor shows.
        ++lineNo;
        // Files with CRLF line ends would otherwise carry the carriage return into a message text
        // or the last word of a step.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t first = 0;
        while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
        // A # starts a comment only as the first character after the indentation; "message #1"
        // keeps its #.
        if (first == line.size() || line[first] == '#') continue;
        ScenarioStep step;
        step.line = lineNo;
        std::string why;
        if (!parseLine(line.substr(first), step, why)) {
            error = where(file, lineNo) + why;
            return false;
        }
        out.steps.push_back(std::move(step));
    }
    return true;
}

bool loadScenario(const std::filesystem::path& path, Scenario& out, std::string& error) {
    // Binary mode leaves the line ends as they are in the file; parseScenario deals with them on
    // every platform alike.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read scenario file " + path.string();
        return false;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    return parseScenario(buffer.str(), path.string(), out, error);
}

void ScenarioHost::key(engine::Key k, bool down) { engine().input().setKey(k, down); }

bool ScenarioHost::pointer(const std::string& objectName, engine::PointerAction action) {
    return engine::dispatchPointer(engine().scene(), objectName, action);
}

// Plays the steps in order. True means the end was reached or a stop was requested; false means a
// step could not be done, with the reason in `error`. The effects of the steps before it remain.
bool runScenario(const Scenario& scenario, ScenarioHost& host, std::ostream& out, std::string& error) {
    using K = ScenarioStep::Kind;
    for (const ScenarioStep& step : scenario.steps) {
        // A stop ends the run after the frame that ran: the steps after it
        // (clicks, page messages) would act with no frame to follow.
        if (host.stopRequested()) return true;
        engine::Engine& e = host.engine();
        switch (step.kind) {
            case K::Message: host.pageMessage(step.text); break;
            case K::Frames: host.runFrames(step.count, step.pacing); break;
            case K::Seconds: host.runFor(step.seconds, step.pacing); break;
            case K::Advance:
                // The mode is left over from the frames that ran before, so this can't be settled
                // while parsing: the same advance step may be fine in one place of a scenario and
                // refused in another.
                if (e.clock().mode() == engine::Clock::Mode::Real) {
                    error =
                        where(scenario.file, step.line) + "advance needs the virtual clock (the last frames ran real)";
                    return false;
                }
                e.clock().advanceVirtual(step.seconds);
                break;
            case K::TimeScale: e.clock().setTimeScale(static_cast<float>(step.seconds)); break;
            case K::LoadError: host.loadError(step.text); break;
            case K::Key: host.key(step.key, step.down); break;
            case K::Platform: e.app().platform = step.platform; break;
            case K::App: e.app().setForeground(!step.down); break;
            case K::Pointer:
                // Objects come and go as the scene runs, so the name is looked up only now. A miss
                // ends the scenario instead of skipping the click, since later steps may build on
                // it.
                if (!host.pointer(step.text, step.action)) {
                    error = where(scenario.file, step.line) + "no active object named " + quotedToken(step.text);
                    return false;
                }
                break;
            case K::Store:
                if (std::string why; !runStoreStep(e, step, why)) {
                    error = where(scenario.file, step.line) + why;
                    return false;
                }
                break;
            case K::Snapshot: {
                nlohmann::ordered_json snap = snapshotScene(e);
                // The label is added before the trace and the printout, so both carry it. The
                // printout is written even when tracing is off.
                if (!step.text.empty()) snap["label"] = step.text;
                if (engine::traceEnabled()) engine::trace("snapshot", snap);
                out << formatSnapshot(snap);
                break;
            }
        }
        // Tells the host that a step acted on the program. Steps that let time pass or only look
        // at the scene are left out, and a failed step has already returned. A new kind counts as
        // acting unless it is added to this list.
        if (step.kind != K::Frames && step.kind != K::Seconds && step.kind != K::Advance && step.kind != K::Snapshot)
            host.acted();
    }
    return true;
}

}  // namespace app
