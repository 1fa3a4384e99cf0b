// The game's pages: HTML that drives the client only through its page
// bridge (QuorvelBridge.send('key:value')), as the real game's pages do.
#pragma once

#include "Catalogue.h"
#include "User.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// Base addresses of the two plain-HTTP hosts, e.g. "http://127.0.0.1:8180"
// (no trailing slash).
struct Sites {
    std::string main;  // landing page and shop list
    std::string game;  // the other five named pages
};

enum class PageId { MyPage, Field, CharStatus, Guild, Shop, Other };

struct NamedPage {
    PageId id;
    std::string_view name;  // the client's name for it ("mypage", "field", ...)
    bool on_main_host;
    std::string_view path;  // "/menu.php", ...
    int highlight;          // footer button to light, 1..6
    int bgm;                // music track
    std::string_view title;
};
std::span<const NamedPage> namedPages();
const NamedPage& namedPage(PageId id);

inline constexpr std::string_view kLandingPath = "/sp/regist/land_catch.php";

// The page's own address with its session key: what it reports as "url:".
std::string pageAddress(const Sites& sites, PageId id, std::string_view session);
// The landing address for a device id, as the client builds it.
std::string landingAddress(const Sites& sites, std::string_view webv_uid);

// What one render needs. `debug` adds a line showing every message the
// page sends and keeps "debug=1" on its links.
struct PageContext {
    const Sites& sites;
    const User& user;
    std::string_view session;
    bool debug = false;
    const Catalogue* catalogue = nullptr;  // the shop page's products
};

// A one-line result shown at the top of a page (quest cleared, inn...).
struct Notice {
    bool good = true;
    std::string text;  // plain text; escaped when rendered
};

// The status messages every game page sends: gold, service points, name,
// job, level, life, mana and experience, in that order.
std::vector<std::string> statusMessages(const User& user);

std::string renderLanding(const PageContext& ctx, bool new_user);
std::string renderNamedPage(PageId id, const PageContext& ctx, const Notice& notice = {});
std::string renderNotFound();
std::string renderServerError();

}  // namespace sandbox
