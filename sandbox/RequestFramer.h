// Where one HTTP/1.1 request ends in the bytes read so far: the request line
// and header fields up to the empty line, then a body by Content-Length or
// by chunks. It does not decode the request (the HTTP library does that once
// the request is whole); it only finds its end and refuses, while the bytes
// arrive, a header or body over its cap and framing that could be read two
// ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sandbox {

class RequestFramer {
public:
    struct Limits {
        // Request line and header fields together, and their number.
        std::size_t max_header_bytes = 16 * 1024;
        std::size_t max_header_fields = 100;
        // The body's bytes (for chunks: their data, without the framing).
        std::size_t max_body_bytes = 8 * 1024;
    };

    enum class State {
        NeedMore,  // not whole yet
        Complete,  // a whole request ends at end()
        Refused,   // answer status() and close the connection
    };

    explicit RequestFramer(const Limits& limits) : limits_(limits) {}

    // Looks at `buffered`, the bytes from the request's first byte on (each
    // call the same bytes and possibly more; only the new ones are read).
    State feed(std::string_view buffered);

    State state() const { return state_; }
    // Once Refused: 400 (framing that cannot be read safely), 413 (body over
    // its cap) or 431 (header over its cap).
    int status() const { return status_; }
    // Once Complete: the offset just past the request.
    std::size_t end() const { return end_; }

    // Once the header is whole (also when the body is still to come).
    bool headerComplete() const { return header_end_ != 0; }
    // The request line's words, as sent (empty when the line had fewer).
    const std::string& method() const { return method_; }
    const std::string& target() const { return target_; }
    // The header fields, names as sent and values without surrounding blanks.
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
    // Whether the client waits for "100 Continue" before it sends its body.
    bool expectsContinue() const { return expects_continue_; }
    // Whether a body follows the header.
    bool hasBody() const { return chunked_ || body_left_ > 0; }

private:
    enum class Phase { Header, Body, ChunkSize, ChunkData, Trailer, Done };

    State refuse(int status);
    State afterHeader();
    void readRequestLine(std::string_view line);
    void readField(std::string_view line);

    Limits limits_;
    State state_ = State::NeedMore;
    Phase phase_ = Phase::Header;
    int status_ = 0;
    std::size_t pos_ = 0;  // next byte to look at
    std::size_t header_lines_ = 0;
    std::size_t header_end_ = 0;
    std::size_t end_ = 0;
    std::uint64_t body_left_ = 0;  // of the length body or the current chunk
    std::uint64_t body_bytes_ = 0;
    bool chunked_ = false;
    bool expects_continue_ = false;
    std::string method_, target_;
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace sandbox
