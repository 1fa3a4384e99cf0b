// Builds the body of an HTML form request, without any transfer.
//
// Text fields only: "application/x-www-form-urlencoded", name=value pairs in
// the order added joined by '&', each name and value UTF-8 percent-encoded
// (every byte but A-Z a-z 0-9 - _ . ~ as %XX, so a space is %20).
// With any binary part: "multipart/form-data" with a random boundary that
// occurs in no part; text fields and binary parts keep their order. Names and
// file names are quoted with '"', CR and LF written as %22, %0D and %0A, so a
// name can never add a header line or a part.
//
// Names may repeat. headers() holds the one header that describes the body,
// "Content-Type"; an empty form has an empty body and no header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Transfer.h"

namespace engine {

class Form {
public:
    struct Field {
        std::string name;
        std::string value;  // text fields: the text; binary parts: the bytes
        bool binary = false;
        std::string fileName;  // binary parts only
        std::string mimeType;  // binary parts only
    };

    static constexpr std::string_view kDefaultFileName = "file.dat";
    static constexpr std::string_view kDefaultMimeType = "application/octet-stream";

    void addField(std::string_view name, std::string_view value);
    void addBinaryData(std::string_view name, const Bytes& contents, std::string_view fileName = kDefaultFileName,
                       std::string_view mimeType = kDefaultMimeType);

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    bool multipart() const { return binaryParts_ > 0; }

    // The encoded body (empty for an empty form). A multipart body is built
    // once and kept, so body() and headers() agree on the boundary.
    const Bytes& body() const;
    HeaderMap headers() const;
    // The boundary of a multipart body (empty otherwise).
    const std::string& boundary() const;

private:
    void encode() const;

    std::vector<Field> fields_;
    int binaryParts_ = 0;
    mutable bool encoded_ = false;
    mutable Bytes body_;
    mutable std::string boundary_;
};

}  // namespace engine
