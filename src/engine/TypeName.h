// The readable name of a type, taken from the compiler's function signature
// (no run-time demangling): "DataManager", "QuorvelKit::QuorvelTransform".
#pragma once

#include <string_view>

namespace engine {

template <class T>
constexpr std::string_view typeName() {
    std::string_view s = __PRETTY_FUNCTION__;
    const std::string_view key = "T = ";
    auto start = s.find(key);
    if (start == std::string_view::npos) return s;
    start += key.size();
    auto end = s.find_first_of(";]", start);
    return s.substr(start, end - start);
}

}  // namespace engine
