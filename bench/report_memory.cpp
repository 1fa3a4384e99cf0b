// The run report's cost on a long run: a trace of 300,000 page messages (with
// the page loads, HTTP transfers, shop calls and log lines a session has
// around them) is fed to the report line by line, as a host's trace sink
// feeds it, and the report is written. Prints the trace's size, the page's
// size, and the process's resident memory before, at its peak and after the
// page is written (bench_report_memory --messages N for another length).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/common/RunReport.h"
#include "support/TempDir.h"

namespace {

long residentKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The lines of one stretch of a session: a page load with its transfer and
// a burst of messages, now and then a shop call and a log line.
std::string line(std::uint64_t i) {
    const std::uint64_t frame = 1 + i / 4;
    const std::string f = "{\"frame\":" + std::to_string(frame) + ",\"event\":";
    switch (i % 100) {
        case 0: return f + "\"page_load\",\"url\":\"http://127.0.0.1:8181/menu.php?sess=<32 bytes>\"}";
        case 1:
            return f +
                   "\"http_request\",\"method\":\"POST\",\"url\":\"https://127.0.0.1:8443/app/shop.php?action=data\","
                   "\"headers\":{\"session_id\":\"<32 bytes>\",\"terminal_type\":\"android\"},\"fields\":["
                   "{\"name\":\"client_timestamp\",\"value\":\"0\"}]}";
        case 2:
            return f +
                   "\"http_result\",\"url\":\"https://127.0.0.1:8443/app/shop.php?action=data\","
                   "\"outcome\":\"success\",\"bytes\":210}";
        case 3: return f + "\"shop_call_end\",\"call\":\"ShopDataApi\",\"status\":\"OK\",\"error_code\":0}";
        case 4: return f + "\"log\",\"level\":\"info\",\"text\":\"MyPageButton onClickListener\"}";
        default:
            return f + "\"page_message\",\"text\":\"name:%E3%82%A2%E3%83%AA%E3%82%B9%E3%81%AE%E5%86%92%E9%99%BA" +
                   std::to_string(i) + "\"}";
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t messages = 300000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--messages") == 0) messages = std::strtoull(argv[i + 1], nullptr, 10);
    // Page messages are 95 of every 100 lines.
    const std::uint64_t lines = messages * 100 / 95;

    testsupport::TempDir tmp;
    app::RunReport report;
    std::string error;
    if (!report.open(tmp.path() / "report", error)) {
        std::fprintf(stderr, "bench_report_memory: %s\n", error.c_str());
        return 1;
    }
    const long before = residentKiB();
    std::uint64_t traceBytes = 0;
    for (std::uint64_t i = 0; i < lines; ++i) {
        const std::string l = line(i);
        traceBytes += l.size() + 1;
        report.addLine(l);
    }
    const long fed = residentKiB();
    if (!report.write(error)) {
        std::fprintf(stderr, "bench_report_memory: %s\n", error.c_str());
        return 1;
    }
    const long after = residentKiB();
    const auto pageBytes = std::filesystem::file_size(report.page());
    std::printf("lines %llu (page messages %llu)\n", static_cast<unsigned long long>(lines),
                static_cast<unsigned long long>(messages));
    std::printf("trace size        %8.1f MB\n", static_cast<double>(traceBytes) / 1e6);
    std::printf("index.html size   %8.1f MB\n", static_cast<double>(pageBytes) / 1e6);
    std::printf("resident before   %8.1f MB\n", static_cast<double>(before) / 1024);
    std::printf("resident fed      %8.1f MB\n", static_cast<double>(fed) / 1024);
    std::printf("resident peak     %8.1f MB (report's own: %.1f MB)\n", static_cast<double>(peakKiB()) / 1024,
                static_cast<double>(peakKiB() - before) / 1024);
    std::printf("resident written  %8.1f MB\n", static_cast<double>(after) / 1024);
    return 0;
}
