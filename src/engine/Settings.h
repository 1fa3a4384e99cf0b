// The settings store: typed entries (32-bit integer, 32-bit float, text)
// under text keys.
//
// Reads come from an in-memory cache filled once when the store opens, so a
// read never touches the disk. Writes change the cache at once and are
// committed by save(): every change since the last save goes to the backend
// in one transaction, and save() returns only when that transaction is
// durable. A failed commit is reported by save()'s result and one error line,
// and leaves the cache as storage has it: a value storage refused is seen by
// no reader. save() keeps the refused changes pending (the next save retries
// them and they show once committed); saveOrDrop() gives up the refused
// changes of the keys it names, for values that must never reach storage
// after their writer was told they failed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace engine {

using SettingValue = std::variant<std::int32_t, float, std::string>;

struct SettingEntry {
    std::string key;
    SettingValue value;
};

// One change of a transaction: a new value, a removed key, or (deleteAll)
// every entry removed before the later changes of the same transaction.
struct SettingChange {
    std::string key;
    std::optional<SettingValue> value;  // empty: remove the key
    bool deleteAll = false;
};

class SettingsBackend {
public:
    virtual ~SettingsBackend() = default;
    // Every stored entry; called once when the store opens.
    virtual std::vector<SettingEntry> loadAll() = 0;
    // Applies the changes in order as one durable transaction. On failure,
    // nothing of it is applied and the reason is returned in `error`.
    virtual bool commit(const std::vector<SettingChange>& changes, std::string& error) = 0;
    // Where the entries live, for messages ("memory" for none).
    virtual std::string location() const = 0;
    // Whether a committed change outlives the process. A store that keeps
    // entries in memory only, because its file cannot be used this run, is
    // not: what must survive a crash (a purchase receipt) cannot rely on it.
    virtual bool durable() const { return true; }
};

// Keeps entries in memory only (tests, and a store that could not be opened).
class MemorySettingsBackend : public SettingsBackend {
public:
    // `durable`: whether callers may count on commits as if they were on
    // storage (true for tests that stand in for a file; false for the store
    // of a run whose settings file cannot be used).
    explicit MemorySettingsBackend(bool durable = true) : durable_(durable) {}
    std::vector<SettingEntry> loadAll() override;
    bool commit(const std::vector<SettingChange>& changes, std::string& error) override;
    std::string location() const override { return "memory"; }
    bool durable() const override { return durable_; }

    // Makes the next `n` commits fail (tests of the failure path).
    void failNextCommits(int n) { failures_ = n; }

private:
    std::vector<SettingEntry> entries_;
    int failures_ = 0;
    bool durable_ = true;
};

class Settings {
public:
    explicit Settings(std::unique_ptr<SettingsBackend> backend = nullptr);

    void setInt(std::string_view key, std::int32_t v) { set(key, v); }
    void setFloat(std::string_view key, float v) { set(key, v); }
    void setString(std::string_view key, std::string v) { set(key, std::move(v)); }

    // A value of another type than asked for reads as the default.
    std::int32_t getInt(std::string_view key, std::int32_t def = 0) const;
    float getFloat(std::string_view key, float def = 0.0f) const;
    std::string getString(std::string_view key, const std::string& def = {}) const;
    // The cached text without a copy, or null when missing or not text.
    const std::string* findString(std::string_view key) const;
    bool hasKey(std::string_view key) const;
    const SettingValue* find(std::string_view key) const;

    void deleteKey(std::string_view key);
    void deleteAll();

    // Commits all pending changes as one durable transaction.
    bool save();
    // The same; when the commit fails, the pending changes of `keys` are
    // dropped (storage keeps its values for them) and only the others wait
    // for the next save.
    bool saveOrDrop(std::initializer_list<std::string_view> keys);
    // Drops the pending changes of `keys`: readers see storage's values again.
    void discard(std::initializer_list<std::string_view> keys);
    // The pending changes of `keys`, and putting such changes back in the
    // queue (without showing them to readers, as after a failed save): a
    // caller that drops what its own failed save held keeps what an earlier
    // failed save left queued.
    std::vector<SettingChange> pendingOf(std::initializer_list<std::string_view> keys) const;
    void requeue(const std::vector<SettingChange>& changes);
    bool hasPendingChanges() const { return !pending_.empty(); }

    // Every entry, sorted by key (snapshots, diagnostics).
    std::vector<SettingEntry> entries() const;
    std::size_t commitCount() const { return commits_; }
    SettingsBackend& backend() { return *backend_; }

private:
    void set(std::string_view key, SettingValue v);
    void queue(SettingChange change);
    bool commit();
    static void apply(const SettingChange& c, auto& entries);

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unique_ptr<SettingsBackend> backend_;
    using Entries = std::unordered_map<std::string, SettingValue, Hash, std::equal_to<>>;
    // What readers see: storage's entries and the changes made since the
    // last save (none of a failed one).
    Entries cache_;
    // The entries as the last successful commit left them on storage.
    Entries stored_;
    std::vector<SettingChange> pending_;
    std::size_t commits_ = 0;
};

}  // namespace engine
