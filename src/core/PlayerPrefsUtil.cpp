/*
 * Maps typed values onto the settings store of the current engine, which is looked up anew on each
 * call. Booleans are kept as the integers 1 and 0, and 64-bit unsigned numbers as decimal text
 * that ParseUlong reads back. Each save method sets its entry first and then saves the store, so
 * the new value is part of what is written.
 */
#include "core/PlayerPrefsUtil.h"

#include <limits>
#include <stdexcept>

#include "engine/Engine.h"

namespace {
engine::Settings& store() { return engine::Engine::current().settings(); }
}  // namespace

void PlayerPrefsUtil::SaveInt(std::string_view key, std::int32_t val) {
    store().setInt(key, val);
    store().save();
}

void PlayerPrefsUtil::SaveUlong(std::string_view key, std::uint64_t val) {
    store().setString(key, std::to_string(val));
    store().save();
}

void PlayerPrefsUtil::SaveFloat(std::string_view key, float val) {
    store().setFloat(key, val);
    store().save();
}

void PlayerPrefsUtil::SaveString(std::string_view key, const std::string& val) {
    store().setString(key, val);
    store().save();
}

void PlayerPrefsUtil::SaveBool(std::string_view key, bool val) {
    store().setInt(key, val ? 1 : 0);
    store().save();
}

std::int32_t PlayerPrefsUtil::LoadInt(std::string_view key) { return store().getInt(key, 0); }
std::int32_t PlayerPrefsUtil::LoadInt(std::string_view key, std::int32_t def) { return store().getInt(key, def); }

std::uint64_t PlayerPrefsUtil::ParseUlong(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    std::string_view t = text.substr(b, e - b);
    // One sign at most is dropped: "+7" gives 7, "++7" and "-7" fail at the digit check, and a
    // lone "+" ends up empty and throws.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) throw std::invalid_argument("not an unsigned decimal number: \"" + std::string(text) + "\"");
    std::uint64_t v = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (char c : t) {
        if (c < '0' || c > '9') {
            throw std::invalid_argument("not an unsigned decimal number: \"" + std::string(text) + "\"");
        }
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With v at
        // 1844674407370955161, the digit 5 still fits and gives the maximum, while 6 lowers the
        // limit to 1844674407370955160 and throws.
        if (v > (max - d) / 10) throw std::out_of_range("beyond the 64-bit unsigned range: " + std::string(text));
        v = v * 10 + d;
    }
    return v;
}

std::uint64_t PlayerPrefsUtil::LoadUlong(std::string_view key) {
    const std::string* s = store().findString(key);
    // Empty text must stop here, since ParseUlong throws on it; text of white space alone does get
    // there and throws.
    if (s == nullptr || s->empty()) return 0;
    return ParseUlong(*s);
}

float PlayerPrefsUtil::LoadFloat(std::string_view key) { return store().getFloat(key, 0.0f); }

std::string PlayerPrefsUtil::LoadString(std::string_view key) { return store().getString(key); }

// Only a stored 1 reads as true; a missing key or another number gives false.
bool PlayerPrefsUtil::LoadBool(std::string_view key) { return store().getInt(key, 0) == 1; }

bool PlayerPrefsUtil::CheckKey(std::string_view key) { return store().hasKey(key); }

void PlayerPrefsUtil::Delete(std::string_view key) { store().deleteKey(key); }

void PlayerPrefsUtil::DeleteAll() { store().deleteAll(); }
