/*
 * Collects form entries in the order added and turns them into request bytes only when they are
 * asked for. Adding an entry clears encoded_; body(), boundary() and, for a multipart form,
 * headers() then go through encode(), which rebuilds body_ and boundary_ together. The format is
 * chosen at that moment, so one binary part also turns the text fields added before it into
 * multipart parts.
 */
#include "engine/Form.h"

#include <random>

#include "engine/Url.h"

namespace engine {

namespace {

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// A name or file name inside a quoted Content-Disposition parameter.
std::string quoteParam(std::string_view s) {
    // Without this a quote would end the parameter early and a line break would start a new header
    // line: a"b is written as a%22b.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '"': out += "%22"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            default: out += c;
        }
    }
    return out;
}

// A MIME type goes in a header line: CR, LF and NUL are dropped.
std::string headerSafe(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    }
    return out;
}

std::string randomBoundary() {
    static constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // One generator per thread, seeded once, so forms encoded on different threads share no
    // generator state.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // Both bounds are inclusive and sizeof counts the terminating NUL: 63 - 2 = 61, the index of
    // the last of the 62 characters.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(alphabet)) - 2);
    std::string b = "----QuorvelFormBoundary";
    for (int i = 0; i < 24; ++i) b += alphabet[pick(rng)];
    return b;
}

}  // namespace

void Form::addField(std::string_view name, std::string_view value) {
    fields_.push_back({std::string(name), std::string(value), false, {}, {}});
    encoded_ = false;
}

void Form::addBinaryData(std::string_view name, const Bytes& contents, std::string_view fileName,
                         std::string_view mimeType) {
    fields_.push_back({std::string(name), std::string(contents.begin(), contents.end()), true, std::string(fileName),
                       std::string(mimeType)});
    ++binaryParts_;
    encoded_ = false;
}

void Form::encode() const {
    if (encoded_) return;
    encoded_ = true;
    body_.clear();
    boundary_.clear();
    if (fields_.empty()) return;

    if (!multipart()) {
        // Fields a = "1 2" and b = "x&y" give a=1%202&b=x%26y; escaping keeps a '&' or '=' inside
        // a value from reading as a separator.
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (i > 0) body_.push_back('&');
            append(body_, urlEscape(fields_[i].name));
            body_.push_back('=');
            append(body_, urlEscape(fields_[i].value));
        }
        return;
    }

    // A boundary that occurs in no part; 24 random characters make a clash
    // vanishingly rare, and the loop is bounded all the same.
    for (int attempt = 0; attempt < 16; ++attempt) {
        boundary_ = randomBoundary();
        bool clash = false;
        for (const Field& f : fields_) {
            if (f.value.find(boundary_) != std::string::npos || f.name.find(boundary_) != std::string::npos) {
                clash = true;
                break;
            }
        }
        if (!clash) break;
    }
    for (const Field& f : fields_) {
        append(body_, "--");
        append(body_, boundary_);
        append(body_, "\r\nContent-Disposition: form-data; name=\"");
        append(body_, quoteParam(f.name));
        append(body_, "\"");
        if (f.binary) {
            append(body_, "; filename=\"");
            append(body_, quoteParam(f.fileName));
            append(body_, "\"\r\nContent-Type: ");
            append(body_, headerSafe(f.mimeType.empty() ? kDefaultMimeType : f.mimeType));
        } else {
            append(body_, "\r\nContent-Type: text/plain; charset=utf-8");
        }
        append(body_, "\r\n\r\n");
        append(body_, f.value);
        // This line break belongs to the delimiter that follows, not to the value, so binary
        // contents need no ending of their own.
        append(body_, "\r\n");
    }
    append(body_, "--");
    append(body_, boundary_);
    append(body_, "--\r\n");
}

const Bytes& Form::body() const {
    encode();
    return body_;
}

const std::string& Form::boundary() const {
    encode();
    return boundary_;
}

HeaderMap Form::headers() const {
    HeaderMap h;
    if (fields_.empty()) return h;
    if (multipart()) {
        // boundary() encodes first if needed, so headers() may be called before body(); both use
        // the same boundary until another entry is added.
        h["Content-Type"] = "multipart/form-data; boundary=" + boundary();
    } else {
        h["Content-Type"] = "application/x-www-form-urlencoded";
    }
    return h;
}

}  // namespace engine
