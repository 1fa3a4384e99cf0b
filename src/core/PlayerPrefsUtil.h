// Typed stored settings. Every save writes its entry and makes it durable at
// once; deletes take effect on storage with the next save.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class PlayerPrefsUtil {
public:
    static void SaveInt(std::string_view key, std::int32_t val);
    static void SaveUlong(std::string_view key, std::uint64_t val);
    static void SaveFloat(std::string_view key, float val);
    static void SaveString(std::string_view key, const std::string& val);
    static void SaveBool(std::string_view key, bool val);

    static std::int32_t LoadInt(std::string_view key);
    static std::int32_t LoadInt(std::string_view key, std::int32_t def);
    // Empty text (also a missing key) gives 0. Other text must be an unsigned
    // decimal number (surrounding white space and a leading '+' allowed):
    // std::invalid_argument for anything else, std::out_of_range beyond 64 bits.
    static std::uint64_t LoadUlong(std::string_view key);
    static float LoadFloat(std::string_view key);
    static std::string LoadString(std::string_view key);
    static bool LoadBool(std::string_view key);

    static bool CheckKey(std::string_view key);
    static void Delete(std::string_view key);
    static void DeleteAll();

    // The parsing rule of LoadUlong, on its own (for callers with a text).
    static std::uint64_t ParseUlong(std::string_view text);
};
