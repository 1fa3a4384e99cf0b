// Costs of the app core's hot paths and of a durable settings save.
//   build/release/bench/bench_settings
//
// - Instance of a live singleton, and a settings text read from the cache:
//   the "backend calls" counter shows that no read reaches the store's file
//   (it stays 0 over all iterations).
// - A durable save (one entry, and the five entries of a pending receipt) on
//   an SQLite file in a fresh temporary folder: "commits/save" counts the
//   transactions that reached the database (SQLite's commit hook),
//   "flushes/save" the file flushes SQLite asked for (counted by a pass-through
//   file layer), and the rate counter gives saves per second. The flushes can
//   be checked from outside with
//   strace -f -c -e trace=fsync,fdatasync build/release/bench/bench_settings
//       --benchmark_filter=DurableSave   (on one line)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/DataManager.h"
#include "core/Define.h"
#include "core/PlayerPrefsUtil.h"
#include "engine/Engine.h"
#include "platform/sqlite/SqliteSettingsBackend.h"
#include "shop/PrimeManager.h"

namespace {

// A pass-through file layer over SQLite's default one that counts file
// flushes (xSync, an fsync or fdatasync of the file).
namespace flushes {
sqlite3_vfs* real = nullptr;
sqlite3_vfs counting;
std::uint64_t count = 0;

// SQLite's file layer uses a few method tables (the database file with
// shared memory, journals without); each gets a counting copy.
struct Wrapped {
    const sqlite3_io_methods* real = nullptr;
    sqlite3_io_methods counting{};
};
Wrapped tables[8];

template <int I>
int sync(sqlite3_file* f, int flags) {
    ++count;
    return tables[I].real->xSync(f, flags);
}
using SyncFn = int (*)(sqlite3_file*, int);
constexpr SyncFn syncs[8] = {sync<0>, sync<1>, sync<2>, sync<3>, sync<4>, sync<5>, sync<6>, sync<7>};

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    const int rc = real->xOpen(real, name, f, flags, outFlags);
    if (rc != SQLITE_OK || f->pMethods == nullptr) return rc;
    for (int i = 0; i < 8; ++i) {
        if (tables[i].real == nullptr) {
            tables[i].real = f->pMethods;
            tables[i].counting = *f->pMethods;
            tables[i].counting.xSync = syncs[i];
        }
        if (tables[i].real == f->pMethods) {
            f->pMethods = &tables[i].counting;
            return rc;
        }
    }
    std::abort();  // more method tables than expected: the count would be wrong
}

// Makes the counting layer SQLite's default, once.
void install() {
    if (real != nullptr) return;
    real = sqlite3_vfs_find(nullptr);
    counting = *real;
    counting.zName = "counting";
    counting.pNext = nullptr;
    counting.xOpen = open;
    sqlite3_vfs_register(&counting, 1);
}
}  // namespace flushes

// Passes every call on to the store's file and counts them.
class CountingBackend : public engine::SettingsBackend {
public:
    explicit CountingBackend(std::unique_ptr<platform::sqlite::SqliteSettingsBackend> inner)
        : inner_(std::move(inner)) {}
    std::vector<engine::SettingEntry> loadAll() override {
        ++calls;
        return inner_->loadAll();
    }
    bool commit(const std::vector<engine::SettingChange>& changes, std::string& error) override {
        ++calls;
        return inner_->commit(changes, error);
    }
    std::string location() const override { return inner_->location(); }
    std::uint64_t transactions() const { return inner_->committedTransactions(); }

    std::uint64_t calls = 0;

private:
    std::unique_ptr<platform::sqlite::SqliteSettingsBackend> inner_;
};

// A fresh folder for the settings file, removed afterwards.
class DataFolder {
public:
    DataFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~DataFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path settingsFile() const { return path_ / "settings.db"; }

private:
    std::filesystem::path path_;
};

// Installs a store on a real file in the engine and returns its counter.
CountingBackend& installFileStore(engine::Engine& e, const DataFolder& folder) {
    auto opened = platform::sqlite::SqliteSettingsBackend::open(folder.settingsFile());
    if (!opened.backend) {
        e.log().error("bench: cannot open " + folder.settingsFile().string() + ": " + opened.error);
        std::abort();
    }
    auto counting = std::make_unique<CountingBackend>(std::move(opened.backend));
    CountingBackend& ref = *counting;
    e.setSettings(std::make_unique<engine::Settings>(std::move(counting)));
    return ref;
}

void BM_InstanceOfLiveSingleton(benchmark::State& state) {
    engine::Engine e;
    e.log().setStderr(false);
    DataFolder folder;
    CountingBackend& backend = installFileStore(e, folder);
    // Other components first, so that a lookup that searched would show.
    for (int i = 0; i < 200; ++i) e.scene().createObject("Filler").addComponent<PrimeAndroidManager>();
    auto& holder = e.scene().createObject("DataManager");
    holder.addComponent<PrimeAndroidManager>();
    holder.addComponent<DataManager>();
    e.runFrame();
    const std::uint64_t callsBefore = backend.calls;
    for (auto _ : state) benchmark::DoNotOptimize(DataManager::Instance());
    state.counters["backend calls"] = static_cast<double>(backend.calls - callsBefore);
}
BENCHMARK(BM_InstanceOfLiveSingleton);

// Reads of the web view user id, as the HTTP kit makes for every request.
void BM_SettingsTextFromCache(benchmark::State& state) {
    engine::Engine e;
    e.log().setStderr(false);
    DataFolder folder;
    CountingBackend& backend = installFileStore(e, folder);
    for (int i = 0; i < 200; ++i) e.settings().setString("key." + std::to_string(i), std::string(40, 'v'));
    PlayerPrefsUtil::SaveString(std::string(Define::PREFS_KEY_WEBVIEW_UID), "c0ffee00-1234-4bcd-9876-0123456789ab");
    const std::uint64_t callsBefore = backend.calls;
    const bool copy = state.range(0) == 1;
    for (auto _ : state) {
        if (copy) {
            benchmark::DoNotOptimize(PlayerPrefsUtil::LoadString(Define::PREFS_KEY_WEBVIEW_UID));
        } else {
            benchmark::DoNotOptimize(e.settings().findString(Define::PREFS_KEY_WEBVIEW_UID));
        }
    }
    state.SetLabel(copy ? "PlayerPrefsUtil::LoadString (a copy)" : "Settings::findString (no copy)");
    state.counters["backend calls"] = static_cast<double>(backend.calls - callsBefore);
}
BENCHMARK(BM_SettingsTextFromCache)->Arg(0)->Arg(1);

// One save: range 1 = one entry (PlayerPrefsUtil::SaveString), range 5 =
// the five entries of a pending receipt saved together.
void BM_DurableSave(benchmark::State& state) {
    engine::Engine e;
    e.log().setStderr(false);
    DataFolder folder;
    CountingBackend& backend = installFileStore(e, folder);
    const std::string receipt(600, 'r');
    const std::uint64_t transactionsBefore = backend.transactions();
    const std::uint64_t flushesBefore = flushes::count;
    std::uint64_t n = 0;
    for (auto _ : state) {
        ++n;
        if (state.range(0) == 1) {
            PlayerPrefsUtil::SaveString("webv_uid", "uid-" + std::to_string(n));
        } else {
            engine::Settings& s = e.settings();
            s.setString(std::string(Define::PREFS_KEY_PRODUCT_ID), "product." + std::to_string(n));
            s.setString(std::string(Define::PREFS_KEY_PAYLOAD), "payload-" + std::to_string(n));
            s.setString(std::string(Define::PREFS_KEY_RECEIPT), receipt);
            s.setString(std::string(Define::PREFS_KEY_SIGNED_DADA), receipt);
            s.setString(std::string(Define::PREFS_KEY_SIGNATURE), std::string(344, 's'));
            if (!s.save()) state.SkipWithError("save failed");
        }
    }
    state.counters["commits/save"] =
        static_cast<double>(backend.transactions() - transactionsBefore) / static_cast<double>(n == 0 ? 1 : n);
    state.counters["flushes/save"] =
        static_cast<double>(flushes::count - flushesBefore) / static_cast<double>(n == 0 ? 1 : n);
    state.counters["saves/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) == 1 ? "one entry" : "pending receipt, 5 entries");
}
BENCHMARK(BM_DurableSave)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond)->UseRealTime();

// PrimeManager::SaveReceiptData, the durable save of a store purchase's
// receipt: range 0 = into a free slot, range 1 = over an unregistered
// receipt of another purchase, which moves to the backlog in the same
// transaction. "commits/save" counts only the timed saves' transactions.
void BM_SaveReceiptData(benchmark::State& state) {
    engine::Engine e;
    e.log().setStderr(false);
    DataFolder folder;
    CountingBackend& backend = installFileStore(e, folder);
    const std::string signedData(600, 'd');
    const std::string signature(344, 's');
    auto record = [&](std::uint64_t n) {
        return PrimeManager::ReceiptData("gem_100", "payload-" + std::to_string(n), "", signedData + std::to_string(n),
                                         signature);
    };
    const bool over = state.range(0) == 1;
    std::uint64_t n = 0, commits = 0, flushCount = 0;
    if (over && !PrimeManager::SaveReceiptData(record(0))) state.SkipWithError("save failed");
    for (auto _ : state) {
        state.PauseTiming();
        if (over) {
            // Keep the backlog at one entry: the previous receipt is answered.
            if (n > 0 && !ReceiptStore::Answered(record(n - 1))) state.SkipWithError("save failed");
        } else if (!PrimeManager::ResetReceiptData()) {
            state.SkipWithError("save failed");
        }
        ++n;
        const std::uint64_t t0 = backend.transactions(), f0 = flushes::count;
        state.ResumeTiming();
        if (!PrimeManager::SaveReceiptData(record(n))) state.SkipWithError("save failed");
        commits += backend.transactions() - t0;
        flushCount += flushes::count - f0;
    }
    const double per = static_cast<double>(n == 0 ? 1 : n);
    state.counters["commits/save"] = static_cast<double>(commits) / per;
    state.counters["flushes/save"] = static_cast<double>(flushCount) / per;
    state.SetLabel(over ? "over an unregistered receipt (moves to the backlog)" : "into a free slot");
}
BENCHMARK(BM_SaveReceiptData)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    flushes::install();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
