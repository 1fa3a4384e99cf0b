// The 24 keys of the page messages, written out once: what each value must
// look like, an example, and whether it needs the landing page's session.
// The page host dispatches on this table (its handler rows follow it, which
// the compiler checks), the page check reads values against it, and the page
// kit's key table (page-kit/quorvel-page-kit.js) is compared with it by a
// test.
#pragma once

#include <cstddef>
#include <string_view>

namespace pagehost {

enum class ValueFormat {
    Session,         // the session key the game server gave; not empty
    OnOff,           // "on" or "off"
    Integer,         // a 32-bit whole number, no commas
    Amount,          // shown as sent: a whole number, group commas allowed ("12,800")
    EscapedText,     // URL-escaped UTF-8 text (encodeURIComponent), may be empty
    Level,           // shown as sent: a whole number ("12")
    GroupedInteger,  // a 32-bit whole number, group commas allowed ("1,234")
    WebviewUid,      // any text but an empty one, kept as sent
    PageAddress,     // the address of a page on the main web host or the game host
    FooterButton,    // "1" to "6"
    ProductId,       // a product id the shop lists; empty only empties it
    Ignored,         // the value is not read
    BrowserAddress,  // an http or https address
};

struct MessageKey {
    std::string_view key;       // with its colon: "gold:"
    std::string_view function;  // the page kit's function: "gold"
    ValueFormat format;
    std::string_view example;  // a value the client reads as meant
    bool needsSession;         // sent before the landing page's sess:, it cannot work
    // The handler refuses a value it cannot read (the field keeps its old
    // value); otherwise it takes the value as sent.
    bool refusesBadValue;
    std::string_view effect;  // what the client does with it, in one line
};

inline constexpr MessageKey kMessageKeys[] = {
    {"sess:", "sess", ValueFormat::Session, "3f9c2a7e51d04b8c", false, false,
     "The session key of the game's pages; the named pages and the shop calls carry it."},
    {"menu:", "menu", ValueFormat::OnOff, "on", false, false, "Shows (on) or hides (off) the header and footer."},
    {"bgm:", "bgm", ValueFormat::Integer, "3", false, true, "Plays music track N; 0 or below stops the music."},
    {"se:", "se", ValueFormat::Integer, "2", false, true, "Plays sound effect N at once."},
    {"gold:", "gold", ValueFormat::Amount, "12,800", false, false, "The gold shown in the header, as sent."},
    {"footer_news:", "footerNews", ValueFormat::EscapedText, "%E3%81%8A%E7%9F%A5%E3%82%89%E3%81%9B", false, false,
     "The news line above the footer, unescaped."},
    {"service_p:", "serviceP", ValueFormat::Amount, "1,500", false, false,
     "The service points shown in the header, as sent."},
    {"name:", "name", ValueFormat::EscapedText, "%E5%8B%87%E8%80%85", false, false,
     "The character's name in the header, unescaped."},
    {"job:", "job", ValueFormat::EscapedText, "Knight", false, false, "The character's job in the header, unescaped."},
    {"lv:", "lv", ValueFormat::Level, "12", false, false, "The level shown in the header, as sent."},
    {"life:", "life", ValueFormat::GroupedInteger, "1,234", false, true, "Life, the header's life bar."},
    {"maxlife:", "maxLife", ValueFormat::GroupedInteger, "2,000", false, true, "Largest life, the life bar's end."},
    {"mana:", "mana", ValueFormat::GroupedInteger, "300", false, true, "Mana, the header's mana bar."},
    {"maxmana:", "maxMana", ValueFormat::GroupedInteger, "500", false, true, "Largest mana, the mana bar's end."},
    {"reqexp:", "reqExp", ValueFormat::GroupedInteger, "10,000", false, true,
     "Experience of the whole level, the experience bar's end."},
    {"nextex:", "nextEx", ValueFormat::GroupedInteger, "4,000", false, true,
     "Experience still needed for the next level."},
    {"webv_uid:", "webvUid", ValueFormat::WebviewUid, "0123456789abcdef0123456789abcdef", false, false,
     "The device's web view id, stored and sent on the next landing."},
    {"url:", "url", ValueFormat::PageAddress, "http://127.0.0.1:8181/shop_linklist.php", true, false,
     "The address a finished purchase reloads."},
    {"button_highlight:", "buttonHighlight", ValueFormat::FooterButton, "5", false, false,
     "Lights footer button N (1 my page ... 6 other), the others off."},
    {"product_id:", "productId", ValueFormat::ProductId, "quorvel.sp.500", true, false,
     "Starts the purchase of that product."},
    {"p_tracker:", "pTracker", ValueFormat::Integer, "1", false, true, "Read and ignored (kept for old pages)."},
    {"support_mail:", "supportMail", ValueFormat::Ignored, "", false, false,
     "Opens a mail to the support address, with the order ids of refused purchases."},
    {"gp_review:", "gpReview", ValueFormat::Ignored, "", false, false, "Opens the app's page in the store."},
    {"open_browser:", "openBrowser", ValueFormat::BrowserAddress, "https://quorvel.example/news", false, true,
     "Opens the address in the system's browser."},
};
inline constexpr std::size_t kMessageKeyCount = std::size(kMessageKeys);
static_assert(kMessageKeyCount == 24);

// The format's name in the page kit's table and in docs/pages.md ("integer").
std::string_view formatName(ValueFormat format);
// What a value of the format looks like, in words, for the docs and errors.
std::string_view formatRule(ValueFormat format);

// The row of `key` (with its colon), or null.
const MessageKey* findMessageKey(std::string_view key);

// Whether `rows` (a table with a `key` member per row) names the keys of
// kMessageKeys in the same order, for a static_assert beside a dispatch table.
template <class Row, std::size_t N>
constexpr bool followsMessageKeys(const Row (&rows)[N]) {
    if (N != kMessageKeyCount) return false;
    for (std::size_t i = 0; i < N; ++i)
        if (rows[i].key != kMessageKeys[i].key) return false;
    return true;
}

}  // namespace pagehost
