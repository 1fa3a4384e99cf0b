// Escapers and the cookie reader of the sandbox server on arbitrary bytes:
// no crash, and an escaped text can never end its HTML or script context.
#include "Text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string html = sandbox::htmlEscape(input);
    if (html.find_first_of("<>\"'") != std::string::npos) std::abort();

    const std::string js = sandbox::jsStringEscape(input);
    for (std::size_t i = 0; i < js.size(); ++i) {
        const auto c = static_cast<unsigned char>(js[i]);
        if (c == '<' || c == '>' || c == '\n' || c == '\r' || c < 0x20) std::abort();
        if (c == '\\') {
            ++i;  // the escaped character
            continue;
        }
        if (c == '\'' || c == '"') std::abort();
        if (c == 0xe2 && i + 2 < js.size() && static_cast<unsigned char>(js[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(js[i + 2]) & 0xfe) == 0xa8)
            std::abort();
    }

    const std::string url = sandbox::urlEscape(input);
    for (char c : url)
        if (static_cast<unsigned char>(c) >= 0x80 || c == ' ' || c == '&' || c == '<') std::abort();

    // Every field of a form comes from one of its "&"-separated parts.
    std::size_t parts = 1;
    for (char c : input) parts += c == '&' ? 1 : 0;
    if (sandbox::formFields(input).size() > parts) std::abort();

    const auto split = input.find('\n');
    if (split != std::string_view::npos) {
        if (auto value = sandbox::cookieValue(input.substr(split + 1), input.substr(0, split)))
            if (value->size() > input.size()) std::abort();
    }
    return 0;
}
