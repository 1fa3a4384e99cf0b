// Scenario files: any text either parses or gives one error naming a line,
// short, printable and valid UTF-8 whatever bytes the file holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/common/Scenario.h"
#include "engine/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    app::Scenario scenario;
    std::string error;
    if (!app::parseScenario(text, "f.scn", scenario, error)) {
        if (error.rfind("f.scn:", 0) != 0) std::abort();
        // The line number, the longest usage text and a quoted word of at
        // most 40 bytes, each shown in at most four bytes.
        if (error.size() > 512) std::abort();
        for (const char ch : error) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x20 || c == 0x7f) std::abort();
        }
        if (engine::sanitizeUtf8(error) != error) std::abort();
    }
    return 0;
}
