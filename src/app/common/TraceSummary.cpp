#include "app/common/TraceSummary.h"

#include <ostream>

#include "engine/Log.h"

namespace app {

namespace {
constexpr std::size_t kNotable = 14;

// A field as text, as it reads back from the trace line: a string with
// invalid UTF-8 is replaced the way the line replaces it.
std::string text(const engine::TraceFields& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    if (it == j.end()) return {};
    std::string dumped = it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!it->is_string()) return dumped;
    return engine::TraceFields::parse(dumped).get<std::string>();
}
}  // namespace

bool TraceSummary::wantsFields(std::string_view event) const {
    return event == "page_load" || event == "alert" || event == "url_opened" || event == "audio" || event == "log" ||
           event == "widget";
}

void TraceSummary::count(std::string_view key) {
    if (lastCount_ == nullptr || key != lastKey_) {
        lastKey_.assign(key);
        lastCount_ = &counts_[lastKey_];  // references into the map stay valid
    }
    ++*lastCount_;
}

void TraceSummary::observe(std::uint64_t frame, std::string_view event, const engine::TraceFields& fields) {
    // A field of the event's own wins over the frame and kind, as in the line.
    lastFrame_ = frame;
    std::string ownEvent;
    if (fields.is_object()) {
        if (auto f = fields.find("frame"); f != fields.end()) {
            if (f->is_number_unsigned()) lastFrame_ = f->get<std::uint64_t>();
        }
        if (fields.contains("event")) {
            ownEvent = text(fields, "event");
            event = ownEvent;
        }
    }
    std::string key;
    std::string note;
    if (event == "page_load") {
        note = "loaded " + text(fields, "url");
    } else if (event == "alert") {
        note = "alert \"" + text(fields, "text") + "\"";
    } else if (event == "url_opened") {
        note = "opened " + text(fields, "url");
    } else if (event == "audio") {
        const std::string action = text(fields, "action");
        key = "audio " + action;
        if (action != "stop")
            note = (action == "play" ? "music " : "effect ") + text(fields, "clip");
        else
            note = "music stopped";
    } else if (event == "log" && text(fields, "level") == "error") {
        key = "error";
        note = "error: " + text(fields, "text");
    } else if (event == "widget" && text(fields, "kind") == "image") {
        note = "icon " + text(fields, "object") + " = " + text(fields, "value");
    } else if (event == "back") {
        note = "back";
    }
    count(key.empty() ? event : std::string_view(key));
    // Frame 0 is the scene being built (its first icons): not worth a line.
    if (!note.empty() && lastFrame_ > 0) {
        // Page text (an alert, an address) goes to the terminal as a log line would.
        notable_.push_back("  frame " + std::to_string(lastFrame_) + ": " + engine::logText(note));
        if (notable_.size() > kNotable) notable_.pop_front();
    }
}

void TraceSummary::print(std::ostream& out) const {
    auto count = [&](const char* k) {
        auto it = counts_.find(k);
        return it == counts_.end() ? std::uint64_t{0} : it->second;
    };
    out << "summary: " << lastFrame_ << " frames, " << count("page_message") << " page messages, " << count("page_load")
        << " page loads, " << count("script") << " scripts, " << count("alert") << " alerts, " << count("url_opened")
        << " addresses opened\n"
        << "         music started " << count("audio play") << " times, stopped " << count("audio stop") << " times; "
        << count("audio one_shot") << " effects; " << count("widget") << " widget changes; " << count("setting_written")
        << " settings written; " << count("error") << " errors\n";
    if (!notable_.empty()) {
        out << "last events:\n";
        for (const auto& n : notable_) out << n << "\n";
    }
}

}  // namespace app
