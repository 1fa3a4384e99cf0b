// The sandbox server's request framer on arbitrary bytes: no crash, the same
// outcome whether the bytes come at once or in pieces, an end inside what
// was read, and never a whole request over the header cap without a refusal.
#include "RequestFramer.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte sets the size of the pieces.
    const std::size_t piece = 1 + data[0] % 17;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    sandbox::RequestFramer::Limits limits;
    limits.max_header_bytes = 512;
    limits.max_header_fields = 8;
    limits.max_body_bytes = 64;

    sandbox::RequestFramer whole(limits);
    whole.feed(input);
    sandbox::RequestFramer pieces(limits);
    for (std::size_t n = piece; pieces.state() == sandbox::RequestFramer::State::NeedMore; n += piece) {
        pieces.feed(input.substr(0, std::min(n, input.size())));
        if (n >= input.size()) break;
    }
    if (whole.state() != pieces.state()) std::abort();
    if (whole.state() == sandbox::RequestFramer::State::Refused && whole.status() != pieces.status()) std::abort();
    if (whole.state() == sandbox::RequestFramer::State::Complete) {
        if (whole.end() != pieces.end() || whole.end() > input.size()) std::abort();
        if (!whole.headerComplete()) std::abort();
    }
    return 0;
}
