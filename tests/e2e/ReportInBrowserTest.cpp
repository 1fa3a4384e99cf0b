// The run report (--report) as a browser engine shows it: both hosts' reports
// load in WebKitGTK from the disk alone, and the rows it shows match the
// run's trace (counts by kind, first and last event), with a decoded image
// for every screenshot the desktop took, each at the frame of its event;
// a purchase in the window against the sandbox server is one row of the
// purchase table.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ShopHarness.h"
#include "app/common/RunReport.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// An unset variable gives the working directory, so a test started by hand looks for its inputs
// below the folder it runs in. A variable set to nothing gives an empty path, not that fallback.
fs::path fromEnv(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? fs::path(v) : fs::current_path();
}

// What the page shows, read by a script in the page itself.
constexpr const char* kReadPage = R"JS(
(() => {
  const rows = [...document.querySelectorAll('#timeline tbody tr')];
  const kinds = {};
  rows.forEach(r => { kinds[r.dataset.kind] = (kinds[r.dataset.kind] || 0) + 1; });
  const imgs = [...document.querySelectorAll('#timeline img.shot')];
  const box = document.querySelector('#filters input[value="message"]');
  let shownMessagesUnticked = -1;
  if (box) {
    if (!box.checked) box.click();
    box.click();
    shownMessagesUnticked = rows.filter(r => r.dataset.kind === 'message' && r.style.display !== 'none').length;
    box.click();
  }
  const end = r => r ? { event: r.dataset.event, frame: Number(r.dataset.frame) } : null;
  return JSON.stringify({
    rows: rows.length, kinds, first: end(rows[0]), last: end(rows[rows.length - 1]),
    images: imgs.length, decoded: imgs.filter(i => i.complete && i.naturalWidth > 0).length,
    snapshots: document.querySelectorAll('#snapshots article').length,
    snapshotRows: document.querySelectorAll('#snapshots table.kv tr').length,
    frames: Number(document.querySelector('[data-summary="frames"] .n').textContent),
    shownMessagesUnticked,
    list: rows.map(r => [r.dataset.kind, r.dataset.event, Number(r.dataset.frame),
                         r.querySelector('td.details').textContent]),
    purchases: [...document.querySelectorAll('#purchases tbody tr')].map(r =>
      ({ outcome: r.dataset.outcome, attempts: Number(r.dataset.attempts), text: r.textContent }))
  });
})()
)JS";

struct Loaded {
    Json page;                      // what kReadPage returned
    Json extra;                     // what the caller's own script returned
    std::vector<std::string> uris;  // every resource the page asked for
};

// `done` is a reference because callbacks run by these iterations set it. The iterations don't
// block, so the deadline is checked even when no event comes. A timeout isn't reported: the caller
// looks at its own flag or result.
void spinUntil(const bool& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

// Loads the report in a web view of an offscreen window, waits until its
// images are decoded and reads it; saves pictures of the page named after
// `shotName` when QUORVEL_REPORT_SHOTS names a folder; `extraScript`, when
// given, is run too and its result kept.
Loaded load(const fs::path& file, const std::string& shotName, const char* extraScript = nullptr) {
    Loaded out;
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 1000);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                     }),
                     &loaded);
    g_signal_connect(view, "resource-load-started",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* r, WebKitURIRequest*, gpointer uris) {
                         static_cast<std::vector<std::string>*>(uris)->push_back(webkit_web_resource_get_uri(r));
                     }),
                     &out.uris);
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
    spinUntil(loaded, 60);
    EXPECT_TRUE(loaded) << file;

    struct Eval {
        bool done = false;
        std::string text;
    };
    auto evaluate = [&](const char* js) {
        Eval e;
        webkit_web_view_evaluate_javascript(
            view, js, -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer self) {
                auto* ev = static_cast<Eval*>(self);
                GError* error = nullptr;
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (v != nullptr) {
                    gchar* s = jsc_value_to_string(v);
                    ev->text = s;
                    g_free(s);
                    g_object_unref(v);
                } else if (error != nullptr) {
                    ev->text = std::string("error: ") + error->message;
                    g_error_free(error);
                }
                ev->done = true;
            },
            &e);
        spinUntil(e.done, 30);
        return e.text;
    };
    // Images decode shortly after the load has finished.
    for (int i = 0; i < 100; ++i) {
        if (evaluate("[...document.images].every(i => i.complete) ? 'yes' : 'no'") == "yes") break;
        g_usleep(50000);
    }
    out.page = Json::parse(evaluate(kReadPage), nullptr, false);
    if (extraScript != nullptr) out.extra = Json::parse(evaluate(extraScript), nullptr, false);

    // Pictures of the page for people to look at: its top, its first
    // screenshot row and its snapshots.
    if (const char* dir = std::getenv("QUORVEL_REPORT_SHOTS"); dir != nullptr) {
        const std::pair<const char*, const char*> places[] = {
            {"top", "window.scrollTo(0, 0); 'ok'"},
            {"shots",
             "(document.querySelector('img.shot') || document.body).closest('tr, body').scrollIntoView(); "
             "window.scrollBy(0, -120); 'ok'"},
            {"snapshots", "document.getElementById('snapshots').scrollIntoView(); 'ok'"}};
        for (const auto& [place, js] : places) {
            evaluate(js);
            struct Shot {
                bool done = false;
                cairo_surface_t* surface = nullptr;
            } shot;
            webkit_web_view_get_snapshot(
                view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer self) {
                    auto* s = static_cast<Shot*>(self);
                    s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                    s->done = true;
                },
                &shot);
            spinUntil(shot.done, 30);
            if (shot.surface != nullptr) {
                cairo_surface_write_to_png(shot.surface, (fs::path(dir) / (shotName + "-" + place + ".png")).c_str());
                cairo_surface_destroy(shot.surface);
            }
        }
    }
    gtk_widget_destroy(window);
    return out;
}

// The trace file's lines, parsed.
std::vector<Json> readTrace(const fs::path& file) {
    // A file that can't be opened gives an empty list, which the callers' checks reject; a
    // malformed line throws and fails the test.
    std::vector<Json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(Json::parse(line));
    return out;
}

// Checks the page against the trace; `shots`: the screenshots expected.
void expectMatches(const Loaded& l, const fs::path& dir, const std::vector<Json>& trace, std::size_t shots) {
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(l.page.is_object()) << l.page;
    ASSERT_FALSE(trace.empty());
    std::map<std::string, int> kinds;
    std::size_t snapshots = 0, alertsAndSnapshots = 0;
    for (const auto& t : trace) {
        ++kinds[std::string(app::RunReport::kindOf(t["event"].get<std::string>(), nlohmann::ordered_json(t)))];
        if (t["event"] == "snapshot") ++snapshots;
        if (t["event"] == "snapshot" || t["event"] == "alert") ++alertsAndSnapshots;
    }
    // Screenshot rows are in the page but not in the trace. The key is added only when some are
    // expected, since a zero entry would differ from the page's object, which has no key for a
    // kind without rows.
    if (shots > 0) kinds["screenshot"] = static_cast<int>(shots);
    EXPECT_EQ(l.page["kinds"], Json(kinds));
    // For example, 40 trace events with 3 screenshots make 43 rows.
    EXPECT_EQ(l.page["rows"], trace.size() + shots);
    EXPECT_EQ(l.page["first"]["event"], trace.front()["event"]);
    EXPECT_EQ(l.page["first"]["frame"], trace.front()["frame"]);
    // With screenshots, the last row need not be a trace event.
    if (shots == 0) {
        EXPECT_EQ(l.page["last"]["event"], trace.back()["event"]);
        EXPECT_EQ(l.page["last"]["frame"], trace.back()["frame"]);
    }
    EXPECT_EQ(l.page["frames"], trace.back()["frame"]);
    EXPECT_EQ(l.page["snapshots"], snapshots);
    // Holds only if the run took a snapshot, so the demo scenario has to keep at least one.
    EXPECT_GT(l.page["snapshotRows"].get<int>(), 0);
    // The script returns -1 when there is no message box, so a missing filter fails here as well
    // as one that leaves rows shown.
    EXPECT_EQ(l.page["shownMessagesUnticked"], 0) << "the kind filter hides a kind";
    // One decoded image per screenshot file, one screenshot per snapshot and alert.
    std::size_t files = 0;
    // Iterating over a missing folder would throw, and a report without screenshots may have none.
    if (fs::exists(dir / "shots"))
        for (const auto& f : fs::directory_iterator(dir / "shots")) files += f.path().extension() == ".png";
    EXPECT_EQ(files, shots);
    EXPECT_EQ(l.page["images"], shots);
    // A damaged file still counts as an image but not as decoded.
    EXPECT_EQ(l.page["decoded"], shots);
    if (shots > 0) {
        EXPECT_EQ(shots, alertsAndSnapshots);
    }
    // Nothing but the report's own files was asked for.
    for (const auto& uri : l.uris) {
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(uri.rfind("file://", 0), 0u) << uri;
    }
}

// Each screenshot row shows the frame of the event it was taken for (the
// earliest snapshot or alert before it without a picture yet), and no row of
// a later frame comes between them: the picture is of that frame.
void expectShotsAtTheirEventsFrame(const Json& page) {
    const Json& list = page["list"];
    std::vector<bool> pictured(list.size(), false);
    std::size_t shots = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i][0] != "screenshot") continue;
        ++shots;
        const std::string details = list[i][3].get<std::string>();
        const std::string forWhat = details.find("taken_foralert") != std::string::npos ? "alert" : "snapshot";
        std::size_t event = i;
        for (std::size_t j = 0; j < i; ++j)
            if (list[j][1] == forWhat && !pictured[j]) {
                event = j;
                break;
            }
        ASSERT_LT(event, i) << "no " << forWhat << " before screenshot row " << i;
        pictured[event] = true;
        const auto frame = list[event][2].get<std::uint64_t>();
        EXPECT_EQ(list[i][2].get<std::uint64_t>(), frame) << "screenshot row " << i << " for a " << forWhat;
        for (std::size_t k = event; k < i; ++k)
            EXPECT_LE(list[k][2].get<std::uint64_t>(), frame)
                << "row " << k << " (" << list[k][1] << ") of a later frame before the picture of the " << forWhat
                << " at frame " << frame;
    }
    EXPECT_GT(shots, 0u);
}

// Everything the run writes goes below `tmp`, so the tests don't share output. The tests read
// trace.jsonl and report/index.html back by these names.
std::vector<std::string> demoArgs(const fs::path& program, const testsupport::TempDir& tmp) {
    return {program.string(),
            "--scenario",
            (fromEnv("QUORVEL_SOURCE_DIR") / "scenarios/demo.scn").string(),
            "--trace",
            (tmp.path() / "trace.jsonl").string(),
            "--report",
            (tmp.path() / "report").string(),
            "--data-dir",
            (tmp.path() / "data").string(),
            "--quiet"};
}

TEST(RunReport, TheHeadlessReportShowsTheTraceInTheBrowser) {
    testsupport::TempDir tmp;
    testsupport::Process client;
    ASSERT_TRUE(client.start(demoArgs(fromEnv("QUORVEL_BUILD_DIR") / "src/app/quorvel-headless", tmp), true));
    // The files are read only after the process has ended, when they are complete.
    EXPECT_EQ(client.wait(120), 0);
    const auto trace = readTrace(tmp.path() / "trace.jsonl");
    const Loaded l = load(tmp.path() / "report/index.html", "report-headless");
    // Zero, whatever snapshots the trace holds: this host's report is expected to have no
    // screenshots.
    expectMatches(l, tmp.path() / "report", trace, 0);
    // The demo's session key shows only by its size.
    std::ifstream in(tmp.path() / "report/index.html");
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(page.find("demo-session"), std::string::npos);
    // "demo-session" has 12 characters. The file is searched as raw HTML, hence the escaped
    // brackets; a key of another length in the scenario would change this text.
    EXPECT_NE(page.find("&lt;12 bytes&gt;"), std::string::npos);
}

TEST(RunReport, TheDesktopReportShowsAScreenshotAtEachSnapshotAndAlert) {
    testsupport::TempDir tmp;
    testsupport::Process client;
    auto args = demoArgs(fromEnv("QUORVEL_BUILD_DIR") / "src/app/quorvel", tmp);
    ASSERT_TRUE(client.start(args, true));
    EXPECT_EQ(client.wait(300), 0);
    const auto trace = readTrace(tmp.path() / "trace.jsonl");
    std::size_t expected = 0;
    for (const auto& t : trace) expected += t["event"] == "snapshot" || t["event"] == "alert";
    ASSERT_GT(expected, 0u);
    const Loaded l = load(tmp.path() / "report/index.html", "report-desktop");
    expectMatches(l, tmp.path() / "report", trace, expected);
    expectShotsAtTheirEventsFrame(l.page);
}

// A purchase in the window against the sandbox server: the report's
// purchase table shows it credited after one registration, and the pictures
// of the shop page and of the completion alert are of their own frames.
TEST(RunReport, TheDesktopReportShowsAPurchaseAndPicturesAtTheirFrames) {
    using namespace shope2e;
    Workspace ws{"report-purchase"};
    Sandbox sandbox{ws / "server"};
    std::string error;
    ASSERT_TRUE(sandbox.start(&error)) << error;
    Client client{ws / "client", sandbox};
    Client::Run run;
    run.program = desktopProgram();
    run.scenario =
        "seconds 4\nclick ShopButton\nseconds 3\nsnapshot shop page\nmessage product_id:quorvel.sp.500\n"
        "seconds 2\nclick BuyButton\nseconds 4\n";
    const fs::path report = ws / "report";
    run.extraArgs = {"--report", report.string()};
    ASSERT_TRUE(client.start(run, &error)) << error;
    ASSERT_EQ(client.wait(120), 0) << client.tail();
    EXPECT_TRUE(hasAlert(client.trace(), "購入処理が完了しました。")) << client.tail();

    const Loaded l = load(report / "index.html", "report-purchase");
    ASSERT_TRUE(l.page.is_object()) << l.page;
    ASSERT_EQ(l.page["purchases"].size(), 1u) << l.page["purchases"];
    const Json& p = l.page["purchases"][0];
    EXPECT_EQ(p["outcome"], "credited") << p;
    EXPECT_EQ(p["attempts"], 1) << p;
    EXPECT_NE(p["text"].get<std::string>().find("quorvel.sp.500"), std::string::npos) << p;
    EXPECT_NE(p["text"].get<std::string>().find("store: purchase succeeded"), std::string::npos) << p;
    expectShotsAtTheirEventsFrame(l.page);
    // The shop page's snapshot and the completion alert each got a picture.
    std::size_t shots = 0;
    for (const auto& row : l.page["list"]) shots += row[0] == "screenshot";
    EXPECT_GE(shots, 2u);
    EXPECT_EQ(l.page["decoded"], l.page["images"]);
}

// The page-problem section as the browser shows it: the counts by problem,
// the pages, and the examples.
constexpr const char* kReadProblems = R"JS(
(() => {
  const section = document.getElementById('page-problems');
  if (!section) return JSON.stringify(null);
  const counts = {};
  section.querySelectorAll('#problems-by-kind tbody tr').forEach(r => {
    counts[r.dataset.problem] = Number(r.querySelector('td.n').textContent);
  });
  const examples = {};
  section.querySelectorAll('#problem-examples tbody tr').forEach(r => {
    examples[r.dataset.problem] = (examples[r.dataset.problem] || 0) + 1;
  });
  const fixes = [...section.querySelectorAll('#problem-examples td.fix')].map(td => td.textContent);
  return JSON.stringify({
    counts, examples, fixes, pages: section.querySelectorAll('#problems-by-page tbody tr').length,
    visible: section.getBoundingClientRect().height > 0,
    timelineProblems: document.querySelectorAll('#timeline tbody tr.bad[data-kind="problem"]').length
  });
})()
)JS";

TEST(RunReport, ThePageProblemSectionCountsWhatTheTraceNames) {
    testsupport::TempDir tmp;
    const fs::path scenario = tmp.path() / "problems.scn";
    std::ofstream(scenario) << "message glod:100\nmessage sess:abc\nmessage bgm:abc\nmessage lv:12.5\n"
                               "message gold:1.2\xE4\xB8\x87\nmessage lv:x\nmessage lv:y\nmessage lv:z\n"
                               "message button_highlight:9\nframes 2\nsnapshot problems\n";
    testsupport::Process client;
    ASSERT_TRUE(client.start(
        {(fromEnv("QUORVEL_BUILD_DIR") / "src/app/quorvel-headless").string(), "--scenario", scenario.string(),
         "--trace", (tmp.path() / "trace.jsonl").string(), "--report", (tmp.path() / "report").string(), "--data-dir",
         (tmp.path() / "data").string(), "--quiet", "--strict-pages"},
        true));
    EXPECT_EQ(client.wait(120), 3);  // --strict-pages with problems
    const auto trace = readTrace(tmp.path() / "trace.jsonl");
    std::map<std::string, int> counts;
    for (const auto& t : trace)
        if (t["event"] == "page_problem") ++counts[t["problem"].get<std::string>()];
    ASSERT_EQ(counts, (std::map<std::string, int>{{"not_a_number", 6}, {"no_footer_button", 1}, {"unknown_key", 1}}));

    const Loaded l = load(tmp.path() / "report/index.html", "report-page-problems", kReadProblems);
    expectMatches(l, tmp.path() / "report", trace, 0);
    ASSERT_TRUE(l.extra.is_object()) << l.extra;
    EXPECT_EQ(l.extra["counts"], Json(counts));
    // At most three examples of each problem, each with what to send instead.
    EXPECT_EQ(l.extra["examples"], (Json{{"no_footer_button", 1}, {"not_a_number", 3}, {"unknown_key", 1}}));
    for (const auto& fix : l.extra["fixes"]) EXPECT_EQ(fix.get<std::string>().rfind("Send ", 0), 0u) << fix;
    EXPECT_EQ(l.extra["pages"], 1);
    EXPECT_TRUE(l.extra["visible"]);
    EXPECT_EQ(l.extra["timelineProblems"], 8);
}

}  // namespace
