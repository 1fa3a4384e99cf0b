/*
 * Walks one request through phases as its bytes arrive. feed() holds a read offset into a buffer
 * that starts at the request's first byte and only grows, so each call resumes where the last one
 * stopped. Header lines go to readRequestLine() and readField(); the empty line calls
 * afterHeader(), which picks the body phase from the collected fields. The body and chunk phases
 * step over the data without keeping it. A refusal or a found end stops the loop for good.
 */
#include "RequestFramer.h"

#include <algorithm>
#include <cctype>

namespace sandbox {

namespace {

// A chunk-size line: hex digits and an optional extension.
constexpr std::size_t kMaxChunkLine = 1024;
// Chunk framing beyond the data itself (size lines, line ends) is allowed up
// to this much on top of twice the body cap.
constexpr std::size_t kChunkSlack = 4096;

// ASCII letters match in either case. The casts matter: tolower() on a negative char, such as a
// byte above 127 where char is signed, is undefined.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view withoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Final: feed() loops only in NeedMore, so later calls repeat the refusal without looking at the
// bytes.
RequestFramer::State RequestFramer::refuse(int status) {
    state_ = State::Refused;
    status_ = status;
    return state_;
}

// Splits at the first two spaces: "GET /a HTTP/1.1" gives "GET" and "/a", and the version is
// dropped. Without a space the whole line becomes the method and the target stays empty.
void RequestFramer::readRequestLine(std::string_view line) {
    line = withoutLineEnd(line);
    const auto first = line.find(' ');
    method_ = std::string(line.substr(0, first));
    if (first == std::string_view::npos) return;
    const auto rest = line.substr(first + 1);
    target_ = std::string(rest.substr(0, rest.find(' ')));
}

void RequestFramer::readField(std::string_view line) {
    line = withoutLineEnd(line);
    const auto colon = line.find(':');
    // A line without a colon is not a field; the HTTP library refuses it.
    if (colon == std::string_view::npos) return;
    fields_.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
}

RequestFramer::State RequestFramer::afterHeader() {
    std::vector<std::string_view> lengths, codings;
    for (const auto& [name, value] : fields_) {
        if (sameName(name, "Content-Length")) lengths.push_back(value);
        if (sameName(name, "Transfer-Encoding")) codings.push_back(value);
        if (sameName(name, "Expect") && sameName(value, "100-continue")) expects_continue_ = true;
    }
    // Both framings, or a coding other than plain chunks, could be read two
    // ways by two readers: refused.
    if (!codings.empty()) {
        if (!lengths.empty() || codings.size() != 1 || !sameName(codings.front(), "chunked")) return refuse(400);
        chunked_ = true;
        phase_ = Phase::ChunkSize;
        return state_;
    }
    if (!lengths.empty()) {
        const std::string_view text = lengths.front();
        // At most 18 digits stay below 10^18, which fits 64 bits, so the sum below cannot
        // overflow. Signs, blanks and lists such as "5, 5" fail the digit test.
        if (text.empty() || text.size() > 18 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return refuse(400);
        // Repeated lengths must match as text: "5" with "5" passes, "5" with "05" is refused.
        for (const auto other : lengths)
            if (other != text) return refuse(400);
        std::uint64_t length = 0;
        for (const char c : text) length = length * 10 + static_cast<std::uint64_t>(c - '0');
        if (length > limits_.max_body_bytes) return refuse(413);
        body_left_ = length;
    }
    phase_ = body_left_ > 0 ? Phase::Body : Phase::Done;
    return state_;
}

RequestFramer::State RequestFramer::feed(std::string_view buf) {
    while (state_ == State::NeedMore) {
        switch (phase_) {
            case Phase::Header: {
                const auto nl = buf.find('\n', pos_);
                const std::size_t header_bytes = nl == std::string_view::npos ? buf.size() : nl + 1;
                // Tested before waiting for more, so a line that never ends is refused too. The
                // count starts at offset 0 and covers all header lines so far.
                if (header_bytes > limits_.max_header_bytes) return refuse(431);
                if (nl == std::string_view::npos) return state_;
                const std::string_view line = buf.substr(pos_, nl + 1 - pos_);
                pos_ = nl + 1;
                ++header_lines_;
                if (header_lines_ == 1) {
                    readRequestLine(line);
                } else if (line == "\r\n") {
                    header_end_ = pos_;
                    afterHeader();
                } else {
                    if (header_lines_ > limits_.max_header_fields + 1) return refuse(431);
                    readField(line);
                }
                break;
            }
            case Phase::Body:
                if (buf.size() - pos_ < body_left_) return state_;
                pos_ += static_cast<std::size_t>(body_left_);
                body_left_ = 0;
                phase_ = Phase::Done;
                break;
            case Phase::ChunkSize: {
                const auto nl = buf.find('\n', pos_);
                if (nl == std::string_view::npos) return buf.size() - pos_ > kMaxChunkLine ? refuse(400) : state_;
                const std::string_view line = buf.substr(pos_, nl + 1 - pos_);
                if (line.size() > kMaxChunkLine || line.size() < 3 || line[line.size() - 2] != '\r') return refuse(400);
                const std::string_view text = line.substr(0, line.size() - 2);
                std::uint64_t size = 0;
                std::size_t i = 0;
                for (; i < text.size() && hexValue(text[i]) >= 0; ++i) {
                    size = size * 16 + static_cast<std::uint64_t>(hexValue(text[i]));
                    // Checked per digit, so a long number cannot overflow. With a cap of 8192,
                    // "2001" grows 2, 32, 512, 8193 and is refused at its last digit.
                    if (size > limits_.max_body_bytes) return refuse(413);
                }
                if (i == 0) return refuse(400);
                // After the size only an extension (";name=value") may follow.
                const std::string_view rest = trimmed(text.substr(i));
                if (!rest.empty() && (rest.front() != ';' || rest.find('\r') != std::string_view::npos))
                    return refuse(400);
                pos_ = nl + 1;
                body_bytes_ += size;
                if (body_bytes_ > limits_.max_body_bytes) return refuse(413);
                // Bounds the framing as well: with a cap of 8192 the limit is 20480 bytes.
                // One-byte chunks take six bytes each, so about 3400 of them reach it.
                if (pos_ - header_end_ > 2 * limits_.max_body_bytes + kChunkSlack) return refuse(413);
                body_left_ = size;
                phase_ = size == 0 ? Phase::Trailer : Phase::ChunkData;
                break;
            }
            case Phase::ChunkData:
                if (buf.size() - pos_ < body_left_ + 2) return state_;
                pos_ += static_cast<std::size_t>(body_left_);
                // The CR LF must sit right after the counted data; otherwise size and data
                // disagree and the next size line would be read from the wrong place.
                if (buf.substr(pos_, 2) != "\r\n") return refuse(400);
                pos_ += 2;
                body_left_ = 0;
                phase_ = Phase::ChunkSize;
                break;
            case Phase::Trailer:
                // The last chunk ends with an empty line; trailer fields are
                // not taken (the HTTP library cannot read them).
                if (buf.size() - pos_ < 2) return state_;
                if (buf.substr(pos_, 2) != "\r\n") return refuse(400);
                pos_ += 2;
                phase_ = Phase::Done;
                break;
            case Phase::Done:
                // Bytes beyond this offset are left untouched for the next request.
                end_ = pos_;
                state_ = State::Complete;
                break;
        }
    }
    return state_;
}

}  // namespace sandbox
