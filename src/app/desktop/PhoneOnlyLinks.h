// The desktop's way with links that only a phone opens (a store page behind
// "market:"): nothing on a desktop handles them, so instead of doing nothing
// the chrome's notice says the link opens on a phone. Every other address
// goes to the system's handler as before; when none takes it, the notice
// says the link could not be opened.
#pragma once

#include <memory>
#include <string>

#include "engine/AppInfo.h"

namespace app {

inline constexpr const char* kPhoneOnlyNotice = "このリンクはスマートフォンのアプリで開きます。";
// An address nothing on this desktop opens (no mail program or browser set up).
inline constexpr const char* kCannotOpenNotice =
    "リンクを開けませんでした。メールやブラウザのアプリを確認してください。";

class PhoneOnlyLinks : public engine::UrlOpener {
public:
    explicit PhoneOnlyLinks(std::unique_ptr<engine::UrlOpener> next) : next_(std::move(next)) {}
    bool open(const std::string& url, std::string& error) override;

    // Whether `url` is an address only a phone opens.
    static bool PhoneOnly(const std::string& url);

private:
    std::unique_ptr<engine::UrlOpener> next_;
};

}  // namespace app
