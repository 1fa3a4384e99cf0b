#include "app/common/Scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <ostream>
#include <sstream>

#include "chrome/AudioManager.h"
#include "chrome/SEManager.h"
#include "core/DataManager.h"
#include "engine/AudioSource.h"
#include "engine/Trace.h"
#include "engine/Url.h"
#include "engine/Widgets.h"
#include "pagehost/WebViewManager.h"

namespace app {

namespace {

constexpr std::uint64_t kMaxFrames = 10'000'000;
constexpr double kMaxSeconds = 24 * 3600.0;

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// A token of the file quoted in an error line: at most 40 bytes (cut at a
// character's start) and its length when longer, invalid UTF-8 replaced,
// control characters, quotes and backslashes as \xNN, so a line stays one
// short line whatever the file holds.
std::string quotedToken(std::string_view v) {
    constexpr std::size_t kMax = 40;
    std::size_t cut = std::min(v.size(), kMax);
    while (cut < v.size() && cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80) --cut;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : engine::sanitizeUtf8(v.substr(0, cut))) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += ch;
        }
    }
    out += '"';
    if (cut < v.size()) out += "... (" + std::to_string(v.size()) + " bytes)";
    return out;
}

bool parseCount(std::string_view w, std::uint64_t& out) {
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    return ec == std::errc{} && end == w.data() + w.size();
}

bool parseSeconds(std::string_view w, double& out) {
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    return ec == std::errc{} && end == w.data() + w.size() && std::isfinite(out);
}

// One line; false with the reason (without file and line) in `why`.
bool parseLine(std::string_view line, ScenarioStep& step, std::string& why) {
    const std::size_t sp = line.find_first_of(" \t");
    const std::string_view command = line.substr(0, sp);
    const std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    const auto args = words(rest);
    auto arity = [&](std::size_t lo, std::size_t hi, const char* usage) {
        if (args.size() >= lo && args.size() <= hi) return true;
        why = std::string("usage: ") + usage;
        return false;
    };
    using K = ScenarioStep::Kind;

    if (command == "message") {
        // Everything after "message " is the text, exactly (colons, spaces, %).
        step.kind = K::Message;
        step.text = std::string(rest);
        return true;
    }
    if (command == "frames" || command == "seconds") {
        const bool frames = command == "frames";
        if (!arity(1, 2, frames ? "frames <count> [real]" : "seconds <seconds> [real]")) return false;
        if (args.size() == 2) {
            if (args[1] != "real" && args[1] != "virtual") {
                why = "pacing must be real or virtual, not " + quotedToken(args[1]);
                return false;
            }
            step.pacing = args[1] == "real" ? engine::Pacing::Real : engine::Pacing::Virtual;
        }
        if (frames) {
            step.kind = K::Frames;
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
        if (!parseSeconds(args[0], step.seconds) || step.seconds < 0 || step.seconds > 100) {
            why = "time scale must be a number from 0 to 100";
            return false;
        }
        return true;
    }
    if (command == "load_error") {
        if (!arity(1, 1, "load_error <code>")) return false;
        step.kind = K::LoadError;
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
    if (engine::PointerAction action; engine::parsePointerAction(command, action)) {
        if (!arity(1, 1, "press|release|click|double_click <object name>")) return false;
        step.kind = K::Pointer;
        step.action = action;
        step.text = std::string(args[0]);
        return true;
    }
    if (command == "snapshot") {
        step.kind = K::Snapshot;
        step.text = std::string(rest);
        return true;
    }
    why = "unknown step " + quotedToken(command) +
          " (known: message, frames, seconds, advance, timescale, load_error, key, platform, press, release, "
          "click, double_click, snapshot)";
    return false;
}

std::string where(const std::string& file, int line) { return file + ":" + std::to_string(line) + ": "; }

nlohmann::ordered_json vec(const engine::Vec3& v) { return {v.x, v.y, v.z}; }

// Texts that must never be shown in full: stored purchase data.
bool secretSetting(const std::string& key) { return key == "receipt" || key == "signed_data" || key == "signature"; }

void collectWidgets(const engine::SceneObject& o, nlohmann::ordered_json& out) {
    for (const auto& c : o.components()) {
        if (auto* t = dynamic_cast<const engine::Text*>(c.get())) {
            out[o.name()] = t->text();
        } else if (auto* s = dynamic_cast<const engine::Slider*>(c.get())) {
            out[o.name()] = s->value();
        } else if (auto* i = dynamic_cast<const engine::Image*>(c.get())) {
            out[o.name()] = i->sprite() ? nlohmann::ordered_json(i->sprite()->resourcePath) : nullptr;
        }
    }
    for (const auto& ch : o.children()) collectWidgets(*ch, out);
}

}  // namespace

std::string formatSnapshot(const nlohmann::ordered_json& snap) {
    auto dump = [](const nlohmann::ordered_json& v) {
        return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string out = "snapshot";
    if (auto it = snap.find("label"); it != snap.end() && it->is_string()) out += " \"" + it->get<std::string>() + "\"";
    if (auto it = snap.find("frame"); it != snap.end()) out += " at frame " + dump(*it);
    out += "\n";
    for (const auto& [section, value] : snap.items()) {
        if (!value.is_object()) continue;
        out += "  " + section + ":";
        std::size_t width = 4 + section.size();
        bool first = true;
        for (const auto& [k, v] : value.items()) {
            std::string item = k + "=" + dump(v);
            // Wrap long sections so each line stays readable.
            if (!first && width + item.size() > 110) {
                out += ",\n      ";
                width = 6;
            } else if (!first) {
                out += ", ";
            } else {
                out += " ";
            }
            out += item;
            width += item.size() + 2;
            first = false;
        }
        out += "\n";
    }
    return out;
}

bool parseScenario(std::string_view text, const std::string& file, Scenario& out, std::string& error) {
    out.file = file;
    out.steps.clear();
    // Editors on some systems start a UTF-8 file with a byte order mark.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    int lineNo = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t first = 0;
        while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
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

nlohmann::ordered_json snapshotScene(engine::Engine& e) {
    nlohmann::ordered_json s = nlohmann::ordered_json::object();
    s["frame"] = e.clock().frameCount();
    engine::Scene& scene = e.scene();

    if (auto* h = scene.findObjectOfType<WebViewManager>()) {
        s["page_host"] = {
            {"session_id", h->session_id},   {"webv_uid", h->WebViewUid()},   {"nowUrl", h->GetUrl()},
            {"url", h->LandingUrl()},        {"product_id", h->ProductId()},  {"menuVisible", h->menuVisible},
            {"margin_top", h->MarginTop()},  {"margin_bottom", h->MarginBottom()},
            {"bgm_id", h->bgm_id},           {"bgm_change_flg", h->bgm_change_flg}, {"se_id", h->se_id},
            {"char_gold", h->char_gold},     {"service_p", h->service_p},     {"charname", h->charname},
            {"jobname", h->jobname},         {"charlv", h->charlv},           {"news_text", h->news_text},
            {"char_life", h->char_life},     {"char_maxlife", h->char_maxlife}, {"char_mana", h->char_mana},
            {"char_maxmana", h->char_maxmana}, {"reqexp", h->reqexp},         {"nextex", h->nextex},
        };
        if (auto* v = h->webViewObject.get()) {
            const auto& m = v->margins();
            s["web_view"] = {{"url", v->lastUrl()},
                             {"visible", v->visible()},
                             {"margins", {m.left, m.top, m.right, m.bottom}}};
        }
    }

    nlohmann::ordered_json widgets = nlohmann::ordered_json::object();
    nlohmann::ordered_json panels = nlohmann::ordered_json::object();
    for (const char* name : {"HeaderPanel", "FooterPanel", "NewsArea"}) {
        if (engine::SceneObject* p = scene.find(name)) {
            panels[name] = vec(p->transform().position());
            collectWidgets(*p, widgets);
        }
    }
    s["widgets"] = widgets;
    s["panels"] = panels;

    if (auto* d = scene.findObjectOfType<DataManager>()) {
        const PrimeManager* prime = d->primeManager.get();
        s["data_manager"] = {{"isLoading", d->isLoading},
                             {"isPurchase", d->isPurchase},
                             {"isPrime", prime != nullptr && prime->isPrime},
                             {"session_id", d->session_id}};
    }

    if (auto* m = scene.findObjectOfType<AudioManager>()) {
        if (auto* src = m->audioSource.get()) {
            s["music"] = {{"clip", src->clip() ? nlohmann::ordered_json(src->clip()->name) : nullptr},
                          {"playing", src->isPlaying()},
                          {"loop", src->loop()},
                          {"volume", src->volume()},
                          {"starts", src->playCount()}};
        }
    }
    if (auto* fx = scene.findObjectOfType<SEManager>()) {
        if (auto* src = fx->audioSource.get()) {
            s["effects"] = {{"played", src->oneShotCount()},
                            {"last", src->lastOneShot().empty() ? nlohmann::ordered_json(nullptr)
                                                                : nlohmann::ordered_json(src->lastOneShot())}};
        }
    }

    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    for (const auto& entry : e.settings().entries()) {
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) {
                    if (secretSetting(entry.key) && !v.empty()) {
                        settings[entry.key] = "(" + std::to_string(v.size()) + " characters, not shown)";
                        return;
                    }
                }
                settings[entry.key] = v;
            },
            entry.value);
    }
    s["settings"] = settings;

    // What the overlay drew in the last frame (the status monitor, when the
    // scene carries one).
    if (!e.overlay().labels().empty()) {
        nlohmann::ordered_json overlay = nlohmann::ordered_json::object();
        int n = 0;
        for (const auto& l : e.overlay().labels()) {
            overlay["label" + std::to_string(n++)] = {
                {"text", l.text}, {"x", l.rect.x}, {"y", l.rect.y}, {"color", {l.color.r, l.color.g, l.color.b, l.color.a}}};
        }
        s["overlay"] = overlay;
    }
    return s;
}

bool runScenario(const Scenario& scenario, ScenarioHost& host, std::ostream& out, std::string& error) {
    using K = ScenarioStep::Kind;
    for (const ScenarioStep& step : scenario.steps) {
        engine::Engine& e = host.engine();
        switch (step.kind) {
            case K::Message: host.pageMessage(step.text); break;
            case K::Frames: host.runFrames(step.count, step.pacing); break;
            case K::Seconds: host.runFor(step.seconds, step.pacing); break;
            case K::Advance:
                if (e.clock().mode() == engine::Clock::Mode::Real) {
                    error = where(scenario.file, step.line) + "advance needs the virtual clock (the last frames ran real)";
                    return false;
                }
                e.clock().advanceVirtual(step.seconds);
                break;
            case K::TimeScale: e.clock().setTimeScale(static_cast<float>(step.seconds)); break;
            case K::LoadError: host.loadError(step.text); break;
            case K::Key: host.key(step.key, step.down); break;
            case K::Platform: e.app().platform = step.platform; break;
            case K::Pointer:
                if (!host.pointer(step.text, step.action)) {
                    error = where(scenario.file, step.line) + "no active object named " + quotedToken(step.text);
                    return false;
                }
                break;
            case K::Snapshot: {
                nlohmann::ordered_json snap = snapshotScene(e);
                if (!step.text.empty()) snap["label"] = step.text;
                if (engine::traceEnabled()) engine::trace("snapshot", snap);
                out << formatSnapshot(snap);
                break;
            }
        }
    }
    return true;
}

}  // namespace app
