// Scripts sent into the headless page: reading any script never crashes,
// and any text written as a script string literal reads back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/Text.h"
#include "platform/headless/ScriptCalls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)platform::headless::parseScriptCalls(text);

    std::string js = "QuorvelBridge.send('";
    text::appendScriptStringLiteral(js, text);
    js += "');";
    auto calls = platform::headless::parseScriptCalls(js);
    if (!calls || calls->size() != 1 || (*calls)[0].argument != text) {
        // Text that is not valid UTF-8 may only differ where its bytes are invalid;
        // everything this target feeds is passed through byte for byte, so any
        // difference is a fault of the escaping or of the reader.
        std::abort();
    }
    return 0;
}
