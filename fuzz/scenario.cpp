// Scenario files: any text either parses or gives one error naming a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/common/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    app::Scenario scenario;
    std::string error;
    if (!app::parseScenario(text, "f.scn", scenario, error)) {
        if (error.rfind("f.scn:", 0) != 0) std::abort();
    }
    return 0;
}
