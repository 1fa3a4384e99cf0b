// Where the server's reader finds the end of a request, and what it refuses
// while the bytes arrive, whether they come at once or one by one.
#include "RequestFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sandbox {
namespace {

using State = RequestFramer::State;

// The caps are small so that short inputs can cross them: the table's bodies go from 16 bytes to
// 17 by length and from 13 to 20 in chunks.
RequestFramer::Limits smallLimits() {
    RequestFramer::Limits limits;
    limits.max_header_bytes = 256;
    limits.max_header_fields = 4;
    limits.max_body_bytes = 16;
    return limits;
}

// `framing` must bring its own line ends, since the "\r\n" after it is the empty line that closes
// the header. Host already uses one of the four fields allowed, which leaves three for `framing`.
std::string post(const std::string& framing, const std::string& body) {
    return "POST /app/shop.php?action=buy HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n" + body;
}

// The table below puts 0 in `status` and `end` where the state gives them no meaning, and the test
// leaves them unread there.
struct Case {
    const char* name;
    std::string bytes;
    State state;
    int status;       // when Refused
    std::size_t end;  // when Complete
};

std::vector<Case> cases() {
    const std::string get = "GET /menu.php?sess=1 HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string length16 = post("Content-Length: 16\r\n", std::string(16, 'b'));
    // The chunks hold 3 + 10 = 13 bytes of data but take 34 bytes on the wire. The case completes
    // only if the cap of 16 counts data and not size lines, extensions or line ends.
    const std::string chunks = post("Transfer-Encoding: chunked\r\n", "3;ext=1\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n");
    // A refusal has to come as soon as the bytes prove it. Two chunks of A give 10 + 10 = 20, over
    // 16, so the second size line is enough. The long run of f would not fit in 64 bits and must
    // not wrap to a small size. The 300-byte field has no line end, yet its 319 bytes pass 256.
    // The last case ends at 9 + 6 + 2 = 17, with "GET" left for the next request: the framer does
    // not judge the request line.
    return {
        {"a request without a body", get, State::Complete, 0, get.size()},
        {"and the next request behind it", get + get, State::Complete, 0, get.size()},
        {"a body of the cap", length16, State::Complete, 0, length16.size()},
        {"a body by length not all there", post("Content-Length: 16\r\n", "bbbb"), State::NeedMore, 0, 0},
        {"a length over the cap, refused before the body", post("Content-Length: 17\r\n", ""), State::Refused, 413, 0},
        {"chunks within the cap", chunks, State::Complete, 0, chunks.size()},
        {"chunks over the cap, refused before the last",
         post("Transfer-Encoding: chunked\r\n", "A\r\n0123456789\r\nA\r\n"), State::Refused, 413, 0},
        {"one chunk size over the cap", post("Transfer-Encoding: chunked\r\n", "fffffffffffffffffff\r\n"),
         State::Refused, 413, 0},
        {"chunks not yet ended", post("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n"), State::NeedMore, 0, 0},
        {"a chunk size that is not hex", post("Transfer-Encoding: chunked\r\n", "0x3\r\nabc\r\n0\r\n\r\n"),
         State::Refused, 400, 0},
        {"a chunk without its line end", post("Transfer-Encoding: chunked\r\n", "3\r\nabcd\r\n0\r\n\r\n"),
         State::Refused, 400, 0},
        {"a trailer field", post("Transfer-Encoding: chunked\r\n", "0\r\nX-T: 1\r\n\r\n"), State::Refused, 400, 0},
        {"both a length and chunks", post("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"),
         State::Refused, 400, 0},
        {"a coding other than chunks", post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), State::Refused, 400,
         0},
        {"two lengths that differ", post("Content-Length: 1\r\nContent-Length: 2\r\n", "ab"), State::Refused, 400, 0},
        {"a length that is not a number", post("Content-Length: -1\r\n", ""), State::Refused, 400, 0},
        {"a header over its bytes", "GET / HTTP/1.1\r\nX: " + std::string(300, 'v'), State::Refused, 431, 0},
        {"a header over its fields", "GET / HTTP/1.1\r\nA: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\nE: 1\r\n\r\n", State::Refused,
         431, 0},
        {"a header not ended yet", "GET / HTTP/1.1\r\nHost: x\r\n", State::NeedMore, 0, 0},
        {"a malformed request line still ends at its empty line", "garbage\r\nX: 1\r\n\r\nGET", State::Complete, 0, 17},
    };
}

TEST(RequestFramer, FindsTheEndOrRefusesWhetherTheBytesComeAtOnceOrOneByOne) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        RequestFramer whole(smallLimits());
        EXPECT_EQ(whole.feed(c.bytes), c.state);
        RequestFramer bytewise(smallLimits());
        // Each call passes the whole prefix from byte 0, not just the new byte. The loop stops at
        // the first decided state, so a refusal or an end found too early shows up as a wrong
        // state, status or end.
        for (std::size_t n = 1; n <= c.bytes.size() && bytewise.state() == State::NeedMore; ++n)
            bytewise.feed(std::string_view(c.bytes).substr(0, n));
        EXPECT_EQ(bytewise.state(), c.state);
        if (c.state == State::Refused) {
            EXPECT_EQ(whole.status(), c.status);
            EXPECT_EQ(bytewise.status(), c.status);
        }
        if (c.state == State::Complete) {
            EXPECT_EQ(whole.end(), c.end);
            EXPECT_EQ(bytewise.end(), c.end);
        }
    }
}

TEST(RequestFramer, TellsTheHeaderBeforeTheBodyHasCome) {
    RequestFramer framer(smallLimits());
    // Together with Host this makes four fields, exactly the cap. The spaces around "tok" must be
    // trimmed, while "100-Continue" keeps its spelling in fields() and is still recognised in
    // spite of its capital C.
    const std::string header = post("Expect: 100-Continue\r\nContent-Length: 4\r\nX-Control:  tok  \r\n", "");
    EXPECT_EQ(framer.feed(header), State::NeedMore);
    ASSERT_TRUE(framer.headerComplete());
    EXPECT_TRUE(framer.expectsContinue());
    EXPECT_TRUE(framer.hasBody());
    EXPECT_EQ(framer.method(), "POST");
    EXPECT_EQ(framer.target(), "/app/shop.php?action=buy");
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"Host", "x"}, {"Expect", "100-Continue"}, {"Content-Length", "4"}, {"X-Control", "tok"}};
    EXPECT_EQ(framer.fields(), fields);
    // The header is passed again with the body behind it, and end() counts from the start of the
    // header: header.size() + 4.
    EXPECT_EQ(framer.feed(header + "abcd"), State::Complete);
    EXPECT_EQ(framer.end(), header.size() + 4);
}

}  // namespace
}  // namespace sandbox
