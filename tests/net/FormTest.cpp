// The form builder: url-encoded text forms and multipart forms with binary
// parts, checked as bytes and as a real server parses them.
#include <gtest/gtest.h>

#include "engine/Form.h"
#include "support/HttpTestSupport.h"

namespace {

// Built from the byte range, so zero bytes do not end the string and binary bodies can be searched
// and compared whole.
std::string bodyOf(const engine::Form& f) { return std::string(f.body().begin(), f.body().end()); }

}  // namespace

TEST(Form, TextFieldsAreUrlEncodedInOrder) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;
        std::string body;
    };
    // Spaces become %20 and not +, a repeated name is kept twice, an empty value keeps its equals
    // sign, and the characters -_.~ pass unchanged. Other text is escaped byte by byte from its
    // UTF-8 form.
    const Case cases[] = {
        {{{"product_id", "gem_100"}, {"client_timestamp", "0"}}, "product_id=gem_100&client_timestamp=0"},
        {{{"a", "1"}, {"a", "2"}, {"b", ""}}, "a=1&a=2&b="},
        {{{"k", "a b&c=d+e/f?g%h#i"}}, "k=a%20b%26c%3Dd%2Be%2Ff%3Fg%25h%23i"},
        {{{"名前", "ジェム"}}, "%E5%90%8D%E5%89%8D=%E3%82%B8%E3%82%A7%E3%83%A0"},
        {{{"safe", "AZaz09-_.~"}}, "safe=AZaz09-_.~"},
        {{{"nl", "a\r\nb"}}, "nl=a%0D%0Ab"},
    };
    for (const auto& c : cases) {
        engine::Form f;
        for (const auto& [n, v] : c.fields) f.addField(n, v);
        EXPECT_EQ(bodyOf(f), c.body);
        EXPECT_FALSE(f.multipart());
        EXPECT_EQ(f.headers(), (engine::HeaderMap{{"Content-Type", "application/x-www-form-urlencoded"}}));
    }
    // With no fields there is no content type either, so the header map stays empty and not just
    // the body.
    engine::Form empty;
    EXPECT_TRUE(empty.body().empty());
    EXPECT_TRUE(empty.headers().empty());
}

TEST(Form, MultipartKeepsOrderBinaryBytesAndQuotesNames) {
    engine::Form f;
    f.addField("title", "日本語 & more");
    // Holds a line break, a zero byte, 0xff and two dashes, which would show up as damage if the
    // part were handled as text or its line ends converted.
    const engine::Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x00, 0xff, '-', '-'};
    f.addBinaryData("image", png, "a.png", "image/png");
    f.addBinaryData("raw", engine::Bytes{0, 1, 2});
    // A quote would close the quoted name and CR LF would end the header line, so the three are
    // expected as %22, %0D and %0A. The rest of the name stays readable.
    f.addField("evil\"\r\nX-Injected: 1", "v");
    ASSERT_TRUE(f.multipart());
    const std::string boundary = f.boundary();
    ASSERT_FALSE(boundary.empty());
    EXPECT_EQ(f.headers(), (engine::HeaderMap{{"Content-Type", "multipart/form-data; boundary=" + boundary}}));
    const std::string body = bodyOf(f);
    // The body opens directly with the delimiter: two dashes, the boundary and a line break, with
    // nothing in front.
    EXPECT_EQ(body.rfind("--" + boundary + "\r\n", 0), 0u);
    EXPECT_NE(body.find("name=\"evil%22%0D%0AX-Injected: 1\""), std::string::npos);
    EXPECT_EQ(body.find("\r\nX-Injected"), std::string::npos);
    // Parts must follow the order of the add calls, with text and binary parts mixed.
    EXPECT_LT(body.find("name=\"title\""), body.find("name=\"image\""));
    EXPECT_LT(body.find("name=\"image\""), body.find("name=\"raw\""));

    // The wire carries exactly these bytes, under the form's content type.
    nettest::RawServer server;
    platform::curl::CurlTransferFactory curl;
    auto t = curl.start({server.url("/upload"), f.body(), f.headers()});
    // The transfer has to be done before its error and the recorded request are looked at.
    ASSERT_TRUE(nettest::pollUntil(curl, [&] { return t->isDone(); }));
    ASSERT_EQ(t->error(), "");
    auto raw = server.requests();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_NE(raw[0].find("\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n"), std::string::npos);
    // The first blank line ends the request headers, and adding 4 steps over its CR LF CR LF.
    // Later blank lines belong to the parts and stay in the compared body.
    EXPECT_EQ(raw[0].substr(raw[0].find("\r\n\r\n") + 4), body);
}

TEST(Form, MultipartPartsAsAServerParsesThem) {
    nettest::TestServer server;
    std::mutex m;
    httplib::MultipartFormDataItems files;
    server.handle([&](const httplib::Request& req, httplib::Response& res) {
        // The handler fills files while the server is running, so the test takes the same lock
        // before it reads them.
        std::lock_guard lock(m);
        for (const auto& [name, item] : req.files) files.push_back(item);
        res.set_content("ok", "text/plain");
    });
    engine::Form f;
    f.addField("note", "hello");
    // CR LF sits inside the data, so a parser or builder that cut the part at a line end would
    // return fewer than six bytes.
    const engine::Bytes bin{0, 1, 2, '\r', '\n', 255};
    f.addBinaryData("blob", bin, "b.bin", "application/x-blob");
    f.addBinaryData("plain", engine::Bytes{'z'});
    platform::curl::CurlTransferFactory curl;
    auto t = curl.start({server.url("/upload"), f.body(), f.headers()});
    ASSERT_TRUE(nettest::pollUntil(curl, [&] { return t->isDone(); }));
    ASSERT_EQ(t->error(), "");
    std::lock_guard lock(m);
    ASSERT_EQ(files.size(), 3u);
    std::map<std::string, httplib::MultipartFormData> byName;
    // Looking parts up by name makes the checks independent of the order in which the server lists
    // them.
    for (const auto& item : files) byName[item.name] = item;
    EXPECT_EQ(byName["note"].content, "hello");
    EXPECT_EQ(byName["blob"].content, std::string(bin.begin(), bin.end()));
    EXPECT_EQ(byName["blob"].filename, "b.bin");
    EXPECT_EQ(byName["blob"].content_type, "application/x-blob");
    // Added without a file name or type, the part arrives with these defaults.
    EXPECT_EQ(byName["plain"].filename, "file.dat");
    EXPECT_EQ(byName["plain"].content_type, "application/octet-stream");
}
