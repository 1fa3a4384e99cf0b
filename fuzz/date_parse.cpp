// Date parsing of arbitrary text: never crashes, and every accepted value
// formats to a text that parses back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/DateTime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::optional<engine::DateTime> d = engine::DateTime::parse(text, &error);
    if (!d) {
        if (error.empty()) std::abort();
        return 0;
    }
    const std::string exact = d->format("yyyy-MM-ddTHH:mm:ss.fffffff");
    if (engine::DateTime::parse(exact) != d) std::abort();
    if (!engine::DateTime::parse(d->toString())) std::abort();
    if (d->dayOfWeek() < 0 || d->dayOfWeek() > 6) std::abort();
    return 0;
}
