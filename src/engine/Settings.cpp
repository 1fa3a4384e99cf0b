/*
 * Keeps typed settings in two maps and a queue: reads are answered from the cache, and writes
 * change the cache and queue a change for the backend. A commit hands the whole queue over at
 * once. On success it is replayed onto both maps and emptied; on failure the cache falls back to
 * the stored map while the queue stays for a retry, unless the caller discards keys. The in-memory
 * backend at the top plays the storage side of the same contract.
 */
#include "engine/Settings.h"

#include <algorithm>

#include "engine/Log.h"
#include "engine/Secrets.h"
#include "engine/Trace.h"

namespace engine {

namespace {
// The trace shows secret values by their size only; so too any other long
// text (a record that holds a receipt under a key of its own).
constexpr std::size_t kTraceTextLimit = 24;

TraceFields traceValue(std::string_view key, const SettingValue& v) {
    // Only text is ever masked; numbers pass through even under a secret key. For an ordinary key,
    // 24 bytes of text are still shown and 25 are masked.
    if (const auto* s = std::get_if<std::string>(&v);
        s != nullptr && (isSecretKey(key) || s->size() > kTraceTextLimit)) {
        return maskedSecret(*s);
    }
    TraceFields out;
    std::visit([&](const auto& x) { out = x; }, v);
    return out;
}
}  // namespace

std::vector<SettingEntry> MemorySettingsBackend::loadAll() { return entries_; }

bool MemorySettingsBackend::commit(const std::vector<SettingChange>& changes, std::string& error) {
    // The simulated failure comes before any entry is touched, so a refused transaction leaves
    // nothing half applied. Each refused call uses up one failure: after failNextCommits(2), the
    // third commit goes through.
    if (failures_ > 0) {
        --failures_;
        error = "simulated commit failure";
        return false;
    }
    for (const auto& c : changes) {
        if (c.deleteAll) {
            entries_.clear();
            continue;
        }
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.key == c.key; });
        if (!c.value) {
            if (it != entries_.end()) entries_.erase(it);
        } else if (it != entries_.end()) {
            it->value = *c.value;
        } else {
            entries_.push_back({c.key, *c.value});
        }
    }
    return true;
}

Settings::Settings(std::unique_ptr<SettingsBackend> backend)
    : backend_(backend ? std::move(backend) : std::make_unique<MemorySettingsBackend>()) {
    // If the backend returns a key twice, the later entry wins. Both maps start out equal, which
    // is what lets a failed commit restore one from the other.
    for (auto& e : backend_->loadAll()) stored_.insert_or_assign(std::move(e.key), std::move(e.value));
    cache_ = stored_;
}

const SettingValue* Settings::find(std::string_view key) const {
    auto it = cache_.find(key);
    return it == cache_.end() ? nullptr : &it->second;
}

std::int32_t Settings::getInt(std::string_view key, std::int32_t def) const {
    const SettingValue* v = find(key);
    if (v == nullptr) return def;
    if (const auto* i = std::get_if<std::int32_t>(v)) return *i;
    return def;
}

float Settings::getFloat(std::string_view key, float def) const {
    const SettingValue* v = find(key);
    if (v == nullptr) return def;
    if (const auto* f = std::get_if<float>(v)) return *f;
    return def;
}

const std::string* Settings::findString(std::string_view key) const {
    const SettingValue* v = find(key);
    return v == nullptr ? nullptr : std::get_if<std::string>(v);
}

std::string Settings::getString(std::string_view key, const std::string& def) const {
    const std::string* s = findString(key);
    return s != nullptr ? *s : def;
}

bool Settings::hasKey(std::string_view key) const { return find(key) != nullptr; }

void Settings::set(std::string_view key, SettingValue v) {
    if (traceEnabled()) {
        trace("setting_written", {{"key", std::string(key)}, {"value", traceValue(key, v)}});
    }
    // The queue takes a copy before the cache moves the value away; in the other order an emptied
    // text could be queued for storage.
    queue({std::string(key), v, false});
    cache_.insert_or_assign(std::string(key), std::move(v));
}

void Settings::deleteKey(std::string_view key) {
    auto it = cache_.find(key);
    if (it != cache_.end()) cache_.erase(it);
    // Queued even when the cache lacks the key, because storage or a change left by a failed save
    // may still hold it. The removal then replaces that older change.
    queue({std::string(key), std::nullopt, false});
    if (traceEnabled()) trace("setting_deleted", {{"key", std::string(key)}});
}

void Settings::deleteAll() {
    cache_.clear();
    // Earlier changes would be wiped by the delete-all anyway, so it becomes the sole first
    // element, and later writes line up behind it.
    pending_.clear();
    pending_.push_back({{}, std::nullopt, true});
    if (traceEnabled()) trace("settings_deleted_all");
}

void Settings::queue(SettingChange change) {
    // One pending change per key: a newer one replaces the older, so changes
    // kept across failed saves never pile up. The order against a pending
    // delete-all does not matter, since that always comes first.
    for (auto& p : pending_) {
        if (!p.deleteAll && p.key == change.key) {
            p = std::move(change);
            return;
        }
    }
    pending_.push_back(std::move(change));
}

void Settings::apply(const SettingChange& c, auto& entries) {
    if (c.deleteAll) {
        entries.clear();
    } else if (!c.value) {
        if (auto it = entries.find(c.key); it != entries.end()) entries.erase(it);
    } else {
        entries.insert_or_assign(c.key, *c.value);
    }
}

bool Settings::commit() {
    std::string error;
    if (!backend_->commit(pending_, error)) {
        logError("settings: save to " + backend_->location() + " failed: " + error);
        // Nothing of the transaction is on storage, so nothing of it is seen.
        cache_ = stored_;
        return false;
    }
    if (traceEnabled()) trace("settings_flushed", {{"changes", pending_.size()}});
    // The cache also gains what an earlier failed save kept pending.
    for (const auto& c : pending_) {
        apply(c, stored_);
        apply(c, cache_);
    }
    pending_.clear();
    ++commits_;
    return true;
}

bool Settings::save() { return pending_.empty() || commit(); }

bool Settings::saveOrDrop(std::initializer_list<std::string_view> keys) {
    if (pending_.empty() || commit()) return true;
    // The failed commit has already reset the cache, so what matters here is taking these keys out
    // of the queue before another save can send them.
    discard(keys);
    return false;
}

void Settings::discard(std::initializer_list<std::string_view> keys) {
    const auto named = [&](std::string_view key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    // A queued delete-all belongs to no single key and therefore stays.
    std::erase_if(pending_, [&](const SettingChange& c) { return !c.deleteAll && named(c.key); });
    for (std::string_view key : keys) {
        if (auto it = stored_.find(key); it != stored_.end()) {
            cache_.insert_or_assign(std::string(key), it->second);
        } else if (auto c = cache_.find(key); c != cache_.end()) {
            cache_.erase(c);
        }
    }
}

std::vector<SettingChange> Settings::pendingOf(std::initializer_list<std::string_view> keys) const {
    std::vector<SettingChange> out;
    for (const auto& c : pending_) {
        // A delete-all is left out, since requeueing it behind other changes would break the rule
        // that it comes first.
        if (!c.deleteAll && std::find(keys.begin(), keys.end(), c.key) != keys.end()) out.push_back(c);
    }
    return out;
}

void Settings::requeue(const std::vector<SettingChange>& changes) {
    // Goes through the one-change-per-key queue, so a requeued change replaces whatever is pending
    // for its key. The cache is left alone.
    for (const auto& c : changes) queue(c);
}

std::vector<SettingEntry> Settings::entries() const {
    std::vector<SettingEntry> out;
    out.reserve(cache_.size());
    for (const auto& [k, v] : cache_) out.push_back({k, v});
    // The map iterates in no particular order; sorting makes two snapshots of equal content
    // compare equal.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return out;
}

}  // namespace engine
