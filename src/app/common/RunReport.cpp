#include "app/common/RunReport.h"

#include <fstream>
#include <sstream>

#include "engine/Secrets.h"

namespace app {

namespace {

using Json = nlohmann::ordered_json;

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

bool looksMasked(const std::string& s) {
    return s.size() > 8 && s.front() == '<' && s.ends_with(" bytes>") &&
           s.find_first_not_of("0123456789", 1) == s.size() - 7;
}

// The trace's own rule, once more: a value under a secret key shows only its
// size, and a session key in a text (sess:, sess=) likewise.
void maskSecrets(Json& value, std::string_view key = {}) {
    if (value.is_object()) {
        for (auto& [k, v] : value.items()) maskSecrets(v, k);
        // A form field {name, value} or a setting {key, value} names its
        // secret beside the value.
        for (const char* namer : {"name", "key"}) {
            if (value.contains(namer) && value[namer].is_string() && value.contains("value") &&
                engine::isSecretKey(value[namer].get<std::string>()))
                maskSecrets(value["value"], value[namer].get<std::string>());
        }
    } else if (value.is_array()) {
        for (auto& v : value) maskSecrets(v, key);
    } else if (value.is_string()) {
        const std::string s = value.get<std::string>();
        if (engine::isSecretKey(key) && !looksMasked(s))
            value = engine::maskedSecret(s);
        else
            value = engine::withSessionMasked(s);
    }
}

std::string shown(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

constexpr const char* kKinds[] = {"page",     "message", "shop",     "http",       "store", "alert", "chrome", "audio",
                                  "settings", "script",  "snapshot", "screenshot", "log",   "error", "other"};

constexpr const char* kStyle = R"CSS(
:root { --ink:#1d2330; --muted:#5d6678; --line:#d9dee8; --bg:#f6f7fa; }
* { box-sizing: border-box; }
body { margin: 0; font: 14px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--ink); background: var(--bg); }
header { background: #22283a; color: #fff; padding: 16px 24px; }
header h1 { margin: 0; font-size: 20px; }
header p { margin: 4px 0 0; color: #c9cfdd; }
main { padding: 16px 24px 48px; }
h2 { font-size: 16px; margin: 24px 0 8px; }
.cards { display: flex; flex-wrap: wrap; gap: 10px; align-items: flex-start; }
.card { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: 10px 14px; min-width: 130px; }
.card .n { font-size: 22px; font-weight: 600; }
.card .l { color: var(--muted); font-size: 12px; text-transform: uppercase; letter-spacing: .04em; }
.card ul { margin: 6px 0 0; padding: 0; list-style: none; font-size: 12px; color: var(--muted); columns: 3; column-gap: 14px; }
.card li { white-space: nowrap; }
#filters { display: flex; flex-wrap: wrap; gap: 6px; margin: 8px 0 12px; }
#filters label { background: #fff; border: 1px solid var(--line); border-radius: 14px; padding: 3px 10px; cursor: pointer; user-select: none; }
#filters input { margin: 0 6px 0 0; vertical-align: -1px; }
table { border-collapse: collapse; width: 100%; background: #fff; }
th, td { border-bottom: 1px solid var(--line); padding: 5px 8px; text-align: left; vertical-align: top; }
th { background: #eceff5; position: sticky; top: 0; font-size: 12px; text-transform: uppercase; letter-spacing: .04em; color: var(--muted); }
td.frame { text-align: right; font-variant-numeric: tabular-nums; color: var(--muted); width: 60px; }
td.event { font-family: ui-monospace, monospace; width: 170px; }
td.details { word-break: break-word; }
.f { display: inline-block; margin-right: 12px; }
.f b { font-weight: 600; color: var(--muted); margin-right: 4px; }
.kind { display: inline-block; min-width: 72px; text-align: center; border-radius: 10px; padding: 0 8px; font-size: 12px; color: #fff; }
.k-page { background: #2f6fd6; } .k-message { background: #6f54c9; } .k-shop { background: #0f8a6a; }
.k-http { background: #4f8f83; } .k-store { background: #c07a12; } .k-alert { background: #d2453c; }
.k-chrome { background: #6b7489; } .k-audio { background: #8a6b9e; } .k-settings { background: #7d8a3a; }
.k-script { background: #5b6b7b; } .k-snapshot { background: #1f9bb5; } .k-screenshot { background: #1f9bb5; }
.k-log { background: #9aa1ae; } .k-error { background: #b3261e; } .k-other { background: #9aa1ae; }
tr.bad td.details { color: #b3261e; font-weight: 600; }
tr.good td.details { color: #0f6e4f; }
img.shot { display: block; max-width: 240px; border: 1px solid var(--line); border-radius: 4px; margin-top: 4px; }
.snapshot { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: 8px 14px 14px; margin-bottom: 14px; }
.snapshot h3 { margin: 6px 0 8px; font-size: 15px; }
.snapshot h4 { margin: 10px 0 4px; font-size: 13px; color: var(--muted); }
table.kv td:first-child { font-family: ui-monospace, monospace; width: 260px; color: var(--muted); }
.empty { color: var(--muted); }
)CSS";

constexpr const char* kScript = R"JS(
(function () {
  var boxes = document.querySelectorAll('#filters input');
  function apply() {
    var hidden = {};
    boxes.forEach(function (b) { if (!b.checked) hidden[b.value] = true; });
    document.querySelectorAll('#timeline tbody tr').forEach(function (tr) {
      tr.style.display = hidden[tr.dataset.kind] ? 'none' : '';
    });
  }
  boxes.forEach(function (b) { b.addEventListener('change', apply); });
  apply();
})();
)JS";

// A snapshot's sections as rows of dotted keys and values.
void flatten(const Json& v, const std::string& prefix, std::vector<std::pair<std::string, std::string>>& out) {
    if (v.is_object() && !v.empty()) {
        for (const auto& [k, child] : v.items()) flatten(child, prefix.empty() ? k : prefix + "." + k, out);
    } else if (v.is_array() && !v.empty() && (v.front().is_object() || v.front().is_array())) {
        for (std::size_t i = 0; i < v.size(); ++i) flatten(v[i], prefix + "[" + std::to_string(i) + "]", out);
    } else {
        out.emplace_back(prefix, shown(v));
    }
}

}  // namespace

std::string_view RunReport::kindOf(std::string_view event, const Json& line) {
    if (event == "page_load" || event == "load_error" || event == "back" || event == "url_opened") return "page";
    if (event == "page_message") return "message";
    if (event == "shop_call_end" || event == "shop_call_refused") return "shop";
    if (event == "http_request" || event == "http_result") return "http";
    if (startsWith(event, "store_") || startsWith(event, "receipt_") || startsWith(event, "purchase_") ||
        startsWith(event, "recovery_") || startsWith(event, "pending_"))
        return event == "purchase_alert" ? "alert" : "store";
    if (event == "alert") return "alert";
    if (event == "widget" || event == "margins" || event == "visibility" || event == "pointer" || event == "overlay" ||
        event == "tween" || event == "window_layout" || event == "progress_line" || event == "failure_panel" ||
        event == "window_raised" || event == "key")
        return "chrome";
    if (event == "audio") return "audio";
    if (startsWith(event, "setting")) return "settings";
    if (event == "script") return "script";
    if (event == "snapshot") return "snapshot";
    if (event == "screenshot") return "screenshot";
    if (event == "log") return line.value("level", "") == "error" ? "error" : "log";
    return "other";
}

bool RunReport::open(const std::filesystem::path& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot make the report folder " + dir.string() + ": " + ec.message();
        return false;
    }
    dir_ = dir;
    return true;
}

void RunReport::addLine(const std::string& line) {
    Json doc = Json::parse(line, nullptr, false);
    if (!doc.is_object() || !doc.contains("event")) return;
    Row row;
    row.frame = doc.value("frame", std::uint64_t{0});
    row.event = doc.value("event", "");
    row.kind = std::string(kindOf(row.event, doc));
    doc.erase("frame");
    doc.erase("event");
    maskSecrets(doc);
    row.fields = std::move(doc);
    if (row.event == "http_request" && row.fields.value("url", "").find("/app/shop.php") != std::string::npos)
        shopStarted_["shop"] = row.frame;
    if (row.event == "shop_call_end" ||
        (row.event == "http_result" && row.fields.value("url", "").find("/app/shop.php") != std::string::npos)) {
        const auto it = shopStarted_.find("shop");
        if (it != shopStarted_.end()) row.fields["duration_frames"] = row.frame - it->second;
    }
    if (row.event == "snapshot") row.snapshot = ++snapshots_;
    count(row);
    rows_.push_back(std::move(row));
}

void RunReport::count(const Row& row) {
    Summary& s = summary_;
    // A screenshot is taken a moment after its frame; frames are the trace's.
    if (row.kind != "screenshot") s.frames = std::max(s.frames, row.frame);
    const Json& f = row.fields;
    if (row.event == "page_load") ++s.pageLoads;
    if (row.event == "page_message") {
        const std::string text = f.value("text", "");
        ++s.messagesByKey[text.substr(0, text.find(':'))];
    }
    if (row.event == "store_call" && f.value("operation", "") == "purchase") ++s.purchasesStarted;
    if (row.event == "store_event" && f.value("name", "") == "purchase_failed") ++s.purchasesFailed;
    if (row.event == "pending_payment" && f.value("state", "") == "pending") ++s.paymentsLater;
    if (row.event == "shop_call_end" && f.value("call", "") == "ShopBuyApi") {
        const bool accepted = f.value("status", "") == "OK" && f.contains("error_code") && f["error_code"] == 0;
        ++(accepted ? s.purchasesRegistered : s.purchasesFailed);
    }
    if (row.event == "alert") ++s.alerts;
    if (row.kind == "error") ++s.errors;
    if (row.kind == "screenshot") ++s.screenshots;
}

std::filesystem::path RunReport::nextShotFile() {
    char name[32];
    std::snprintf(name, sizeof name, "shot-%03d.png", ++shotFiles_);
    // Made with the first screenshot: a run without any has no shots/.
    std::error_code ec;
    std::filesystem::create_directories(dir_ / "shots", ec);
    return dir_ / "shots" / name;
}

void RunReport::addShot(std::uint64_t frame, const std::string& why, const std::filesystem::path& file) {
    Row row;
    row.frame = frame;
    row.kind = "screenshot";
    row.event = "screenshot";
    row.fields = Json{{"taken_for", why}};
    row.shot = "shots/" + file.filename().string();
    count(row);
    rows_.push_back(std::move(row));
}

bool RunReport::write(std::string& error) const {
    std::ostringstream o;
    std::map<std::string, std::size_t> perKind;
    for (const auto& r : rows_) ++perKind[r.kind];
    const Summary& s = summary_;

    o << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>Quorvel run report</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n";
    o << "<header><h1>Quorvel run report</h1><p>" << rows_.size() << " events over " << s.frames
      << " frames, from the run's trace</p></header>\n<main>\n";

    auto card = [&](const std::string& label, const std::string& value, const std::string& extra = {}) {
        o << "<div class=\"card\" data-summary=\"" << html(label) << "\"><div class=\"n\">" << html(value)
          << "</div><div class=\"l\">" << html(label) << "</div>" << extra << "</div>\n";
    };
    o << "<section id=\"summary\"><h2>Summary</h2><div class=\"cards\">\n";
    card("frames", std::to_string(s.frames));
    card("page loads", std::to_string(s.pageLoads));
    std::uint64_t messages = 0;
    std::string byKey = "<ul>";
    for (const auto& [key, n] : s.messagesByKey) {
        messages += n;
        byKey += "<li>" + html(key) + ": " + std::to_string(n) + "</li>";
    }
    byKey += "</ul>";
    card("page messages", std::to_string(messages), s.messagesByKey.empty() ? "" : byKey);
    card("purchases started", std::to_string(s.purchasesStarted));
    card("purchases registered", std::to_string(s.purchasesRegistered));
    card("purchases failed", std::to_string(s.purchasesFailed));
    card("payments paid later", std::to_string(s.paymentsLater));
    card("alerts", std::to_string(s.alerts));
    card("errors", std::to_string(s.errors));
    if (s.screenshots > 0) card("screenshots", std::to_string(s.screenshots));
    o << "</div></section>\n";

    o << "<section><h2>Timeline</h2><div id=\"filters\">\n";
    for (const char* kind : kKinds) {
        const auto it = perKind.find(kind);
        if (it == perKind.end()) continue;
        // The busy kinds nobody reads first start hidden.
        const bool on = std::string_view(kind) != "script" && std::string_view(kind) != "settings";
        o << "<label><input type=\"checkbox\" value=\"" << kind << "\"" << (on ? " checked" : "")
          << "><span class=\"kind k-" << kind << "\">" << kind << "</span> " << it->second << "</label>\n";
    }
    o << "</div>\n<table id=\"timeline\"><thead><tr><th>Frame</th><th>Kind</th><th>Event</th><th>Details</th></tr>"
         "</thead><tbody>\n";
    for (const auto& r : rows_) {
        std::string cls;
        if (r.event == "shop_call_end")
            cls = r.fields.value("status", "") == "OK" && r.fields.contains("error_code") && r.fields["error_code"] == 0
                      ? "good"
                      : "bad";
        if (r.kind == "error" || r.event == "load_error") cls = "bad";
        o << "<tr data-kind=\"" << r.kind << "\" data-event=\"" << html(r.event) << "\" data-frame=\"" << r.frame
          << "\"" << (cls.empty() ? "" : " class=\"" + cls + "\"") << "><td class=\"frame\">" << r.frame
          << "</td><td><span class=\"kind k-" << r.kind << "\">" << r.kind << "</span></td><td class=\"event\">"
          << html(r.event) << "</td><td class=\"details\">";
        if (r.snapshot > 0) o << "<a href=\"#snapshot-" << r.snapshot << "\">snapshot " << r.snapshot << "</a> ";
        if (r.fields.is_object()) {
            for (const auto& [k, v] : r.fields.items()) {
                if (r.snapshot > 0 && k != "label") continue;
                o << "<span class=\"f\"><b>" << html(k) << "</b>" << html(shown(v)) << "</span>";
            }
        }
        if (!r.shot.empty())
            o << "<a href=\"" << html(r.shot) << "\"><img class=\"shot\" src=\"" << html(r.shot)
              << "\" alt=\"screenshot at frame " << r.frame << "\"></a>";
        o << "</td></tr>\n";
    }
    o << "</tbody></table></section>\n";

    o << "<section id=\"snapshots\"><h2>Snapshots</h2>\n";
    if (snapshots_ == 0) o << "<p class=\"empty\">The run took no snapshot.</p>\n";
    for (const auto& r : rows_) {
        if (r.snapshot < 0) continue;
        o << "<article class=\"snapshot\" id=\"snapshot-" << r.snapshot << "\"><h3>Snapshot " << r.snapshot;
        if (r.fields.contains("label")) o << ": " << html(shown(r.fields["label"]));
        o << " <small>(frame " << r.frame << ")</small></h3>\n";
        for (const auto& [section, value] : r.fields.items()) {
            if (section == "label" || section == "frame") continue;
            std::vector<std::pair<std::string, std::string>> rows;
            flatten(value, "", rows);
            o << "<h4>" << html(section) << "</h4><table class=\"kv\"><tbody>\n";
            for (const auto& [k, v] : rows)
                o << "<tr><td>" << html(k.empty() ? section : k) << "</td><td>" << html(v) << "</td></tr>\n";
            o << "</tbody></table>\n";
        }
        o << "</article>\n";
    }
    o << "</section>\n</main>\n<script>" << kScript << "</script>\n</body>\n</html>\n";

    const std::filesystem::path file = page();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << o.str();
    out.flush();
    if (!out) {
        error = "cannot write the report " + file.string();
        return false;
    }
    return true;
}

}  // namespace app
