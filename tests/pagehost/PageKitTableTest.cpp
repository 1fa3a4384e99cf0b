// The page kit (page-kit/) and docs/pages.md against the page host's key
// table: the kit's copy of the table, its functions and their types, and the
// docs' table of keys say what the client dispatches on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "pagehost/MessageKeys.h"

namespace {

namespace fs = std::filesystem;

// Reads a file of the source tree, from QUORVEL_SOURCE_DIR or else the working directory. A
// missing file fails the test but does not stop it: ASSERT can't be used in a function that
// returns a value, so the caller goes on with an empty text.
std::string readSource(const char* relative) {
    const char* dir = std::getenv("QUORVEL_SOURCE_DIR");
    const fs::path file = fs::path(dir != nullptr ? dir : ".") / relative;
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The JSON array between the table's markers in the kit.
nlohmann::json kitTable(const std::string& js) {
    const auto begin = js.find("// BEGIN KEY TABLE");
    const auto end = js.find("// END KEY TABLE");
    // A missing marker gives a JSON null, which the caller's is_array check turns into a clear
    // failure.
    if (begin == std::string::npos || end == std::string::npos) return nullptr;
    const auto open = js.find('[', begin);
    // Searches backwards from the end marker, so brackets inside the rows do not end the table
    // early.
    const auto close = js.rfind(']', end);
    if (open == std::string::npos || close == std::string::npos || close < open) return nullptr;
    // The last argument turns exceptions off: broken JSON gives a discarded value, which is not an
    // array either.
    return nlohmann::json::parse(js.substr(open, close - open + 1), nullptr, false);
}

TEST(PageKit, ItsKeyTableIsThePageHostsTable) {
    const nlohmann::json table = kitTable(readSource("page-kit/quorvel-page-kit.js"));
    ASSERT_TRUE(table.is_array()) << "no JSON key table between the markers of page-kit/quorvel-page-kit.js";
    // ASSERT, since the loop reads the rows by index.
    ASSERT_EQ(table.size(), pagehost::kMessageKeyCount);
    for (std::size_t i = 0; i < pagehost::kMessageKeyCount; ++i) {
        const pagehost::MessageKey& k = pagehost::kMessageKeys[i];
        // Whole objects are compared, so an extra or missing field in the kit's row fails too, and
        // the rows must be in the host's order.
        const nlohmann::json want = {{"key", k.key},
                                     {"fn", k.function},
                                     {"format", pagehost::formatName(k.format)},
                                     {"example", k.example},
                                     {"session", k.needsSession}};
        EXPECT_EQ(table[i], want) << "row " << i << " of the kit's table";
    }
}

TEST(PageKit, EveryKeyHasAFunctionAndItsType) {
    const std::string js = readSource("page-kit/quorvel-page-kit.js");
    const std::string dts = readSource("page-kit/quorvel-page-kit.d.ts");
    for (const auto& k : pagehost::kMessageKeys) {
        // The bracket at the end keeps a function from being found through a longer name that
        // starts the same way.
        const std::string fn = "export function " + std::string(k.function) + "(";
        EXPECT_NE(js.find(fn), std::string::npos) << k.function << " in quorvel-page-kit.js";
        EXPECT_NE(dts.find(fn), std::string::npos) << k.function << " in quorvel-page-kit.d.ts";
        // The function sends its own key.
        const auto at = js.find(fn);
        // A missing function was already reported above; without this check, substr would throw on
        // it.
        if (at != std::string::npos) {
            // The body is taken to run up to the next export. For the last function there is none,
            // and substr then stops at the end of the text.
            const auto body = js.substr(at, js.find("\nexport ", at + 1) - at);
            // Only the opening quote is matched, so the literal may go on after the key.
            EXPECT_NE(body.find("'" + std::string(k.key)), std::string::npos) << k.function << " sends " << k.key;
        }
    }
}

TEST(PageKit, TheDocsListEveryKeyWithItsFormatAndExample) {
    const std::string doc = readSource("docs/pages.md");
    for (const auto& k : pagehost::kMessageKeys) {
        // The spacing and backticks must match exactly. The example column repeats the key in
        // front of the example, and further columns after it are free.
        const std::string row = "| `" + std::string(k.key) + "` | " + std::string(pagehost::formatName(k.format)) +
                                " | `" + std::string(k.key) + std::string(k.example) + "` |";
        EXPECT_NE(doc.find(row), std::string::npos) << "docs/pages.md lacks the row starting " << row;
    }
}

}  // namespace
