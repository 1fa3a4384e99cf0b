#include "app/common/TraceSummary.h"

#include <ostream>

#include <nlohmann/json.hpp>

namespace app {

namespace {
constexpr std::size_t kNotable = 14;

std::string text(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}
}  // namespace

void TraceSummary::add(const std::string& line) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) return;
    const std::string event = text(j, "event");
    if (auto f = j.find("frame"); f != j.end() && f->is_number_unsigned()) lastFrame_ = f->get<std::uint64_t>();
    std::string key = event;
    std::string note;
    if (event == "page_load") {
        note = "loaded " + text(j, "url");
    } else if (event == "alert") {
        note = "alert \"" + text(j, "text") + "\"";
    } else if (event == "url_opened") {
        note = "opened " + text(j, "url");
    } else if (event == "audio") {
        key = "audio " + text(j, "action");
        const std::string action = text(j, "action");
        if (action != "stop") note = (action == "play" ? "music " : "effect ") + text(j, "clip");
        else note = "music stopped";
    } else if (event == "log" && text(j, "level") == "error") {
        key = "error";
        note = "error: " + text(j, "text");
    } else if (event == "widget" && text(j, "kind") == "image") {
        note = "icon " + text(j, "object") + " = " + text(j, "value");
    } else if (event == "back") {
        note = "back";
    }
    ++counts_[key];
    // Frame 0 is the scene being built (its first icons): not worth a line.
    if (!note.empty() && lastFrame_ > 0) {
        notable_.push_back("  frame " + std::to_string(lastFrame_) + ": " + note);
        if (notable_.size() > kNotable) notable_.pop_front();
    }
}

void TraceSummary::print(std::ostream& out) const {
    auto count = [&](const char* k) {
        auto it = counts_.find(k);
        return it == counts_.end() ? std::uint64_t{0} : it->second;
    };
    out << "summary: " << lastFrame_ << " frames, " << count("page_message") << " page messages, "
        << count("page_load") << " page loads, " << count("script") << " scripts, " << count("alert")
        << " alerts, " << count("url_opened") << " addresses opened\n"
        << "         music started " << count("audio play") << " times, stopped " << count("audio stop")
        << " times; " << count("audio one_shot") << " effects; " << count("widget") << " widget changes; "
        << count("setting_written") << " settings written; " << count("error") << " errors\n";
    if (!notable_.empty()) {
        out << "last events:\n";
        for (const auto& n : notable_) out << n << "\n";
    }
}

}  // namespace app
