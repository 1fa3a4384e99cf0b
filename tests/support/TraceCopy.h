// Test support: QUORVEL_TRACE_COPY=DIR keeps each test's trace in DIR, named
// by its suite and test, so that the traces of two builds can be compared
// (behaviour kept by a refactor). Without the variable nothing is written.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// The file for this test's trace named `part` in the copy folder; empty
// when no copy is asked for.
inline std::filesystem::path traceCopyPath(const std::string& part = "trace") {
    const char* dir = std::getenv("QUORVEL_TRACE_COPY");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (dir == nullptr || *dir == '\0' || info == nullptr) return {};
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + part;
    for (char& c : name)
        if (c == '/') c = '_';
    std::filesystem::create_directories(dir);
    return std::filesystem::path(dir) / name;
}

inline void copyTraceLines(const std::vector<std::string>& lines) {
    const auto path = traceCopyPath("jsonl");
    if (path.empty()) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& l : lines) out << l << '\n';
}

// Copies every trace file (*.jsonl) directly in `folder`.
inline void copyTraceFiles(const std::filesystem::path& folder) {
    if (traceCopyPath().empty()) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".jsonl") continue;
        std::filesystem::copy_file(entry.path(), traceCopyPath(entry.path().filename().string()),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
}

}  // namespace testsupport
