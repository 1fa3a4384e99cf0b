// The page's one-line "key:value" messages: the table of keys and the
// handler of each (status values, sound, layout, the device id, the current
// address, the footer's highlighted button).
#include <string>

#include "core/DataManager.h"
#include "core/Define.h"
#include "core/FooterButtons.h"
#include "core/PlayerPrefsUtil.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Url.h"
#include "engine/Widgets.h"
#include "pagehost/MessageKeys.h"
#include "pagehost/MessageValues.h"
#include "pagehost/PageProblems.h"
#include "pagehost/SoundEffectPlayer.h"
#include "pagehost/WebViewManager.h"

// Turns the page's one-line messages into stored values or actions in the app. OnPageMessage cuts
// a message at its first colon, finds the row with that key and calls its handler with the rest; a
// message without a colon or with an unknown key changes no status value. Some handlers only store
// text or a number for the chrome to copy, while others act at once on the layout, the sound or
// the footer icons. A new key needs a row here and a matching entry in the key table, or the build
// stops.
constexpr WebViewManager::Row WebViewManager::kRows[24] = {
    {"sess:", &WebViewManager::OnSess},
    {"menu:", &WebViewManager::OnMenu},
    {"bgm:", &WebViewManager::OnBgm},
    {"se:", &WebViewManager::OnSe},
    {"gold:", &WebViewManager::OnGold},
    {"footer_news:", &WebViewManager::OnFooterNews},
    {"service_p:", &WebViewManager::OnServiceP},
    {"name:", &WebViewManager::OnName},
    {"job:", &WebViewManager::OnJob},
    {"lv:", &WebViewManager::OnLv},
    {"life:", &WebViewManager::OnLife},
    {"maxlife:", &WebViewManager::OnMaxLife},
    {"mana:", &WebViewManager::OnMana},
    {"maxmana:", &WebViewManager::OnMaxMana},
    {"reqexp:", &WebViewManager::OnReqExp},
    {"nextex:", &WebViewManager::OnNextEx},
    {"webv_uid:", &WebViewManager::OnWebvUid},
    {"url:", &WebViewManager::OnUrl},
    {"button_highlight:", &WebViewManager::OnButtonHighlight},
    {"product_id:", &WebViewManager::OnProductId},
    {"p_tracker:", &WebViewManager::OnPTracker},
    {"support_mail:", &WebViewManager::OnSupportMail},
    {"gp_review:", &WebViewManager::OnGpReview},
    {"open_browser:", &WebViewManager::OnOpenBrowser},
};

// ---- page messages ----

void WebViewManager::OnPageMessage(const std::string& message) {
    // Every key ends with the only colon in it, so the key of a message is
    // the text up to its first colon and at most one row has it.
    static_assert(pagehost::followsMessageKeys(kRows), "the rows follow the key table");
    // The check comes before the parsing, so it also sees messages that no row will handle.
    // Without a web view component, the address the page last gave in "url:" stands in for the
    // page.
    pagehost::PageProblems::current().checkMessage(message, webViewObject ? webViewObject->page() : nowUrl);
    const std::string_view m = message;
    const std::size_t colon = m.find(':');
    if (colon == std::string_view::npos) return;
    // The key keeps its colon, as in the table. "footer_news:a:b" gives the key "footer_news:" and
    // the value "a:b", and "gold:" gives an empty value.
    const std::string_view key = m.substr(0, colon + 1);
    for (const Row& row : kRows) {
        // The whole key must match, so "maxlife:" is never taken for "life:".
        if (row.key.size() != key.size() || row.key != key) continue;
        (this->*row.handle)(m.substr(key.size()));
        // No second row can match, so the handling ends here whatever the handler returned.
        return;
    }
}

// `key` serves only the error line. The value is quoted there because it is text from the page.
bool WebViewManager::ParseInt(std::string_view key, std::string_view v, std::int32_t& out) {
    if (parseMessageInt(v, out)) return true;
    engine::logError("WebViewManager: " + std::string(key) + " value is not an integer: " + engine::quotedForLog(v));
    return false;
}

// Used for the status numbers, whose handlers pass their field as `out`, so a good value is stored
// with no further step.
bool WebViewManager::ParseGroupedInt(std::string_view key, std::string_view v, std::int32_t& out) {
    if (parseMessageGroupedInt(v, out)) return true;
    engine::logError("WebViewManager: " + std::string(key) + " value is not an integer: " + engine::quotedForLog(v));
    return false;
}

bool WebViewManager::OnSess(std::string_view v) {
    session_id.assign(v);
    // The key is kept in three places that must change together: here, in the engine's known
    // secrets, and in DataManager, from which WebViewObject takes the key it masks in its trace.
    engine::Engine::current().knownSecrets().set(engine::KnownSecrets::Kind::Session, v);
    if (DataManager* data = DataManager::Instance()) data->session_id.assign(v);
    return true;
}

bool WebViewManager::OnMenu(std::string_view v) {
    // Acts only on a change, so a page that repeats its menu state causes no new layout. Any word
    // but "on" and "off" is ignored and still counts as handled.
    if (v == "off" && menuVisible) {
        menuVisible = false;
        // The flag is set first, so the layout already runs with the new state.
        ApplyLayout();
    } else if (v == "on" && !menuVisible) {
        menuVisible = true;
        ApplyLayout();
    }
    return true;
}

bool WebViewManager::OnBgm(std::string_view v) {
    // Parsed into a local, since the new number must be compared with the old one before it is
    // stored.
    std::int32_t n = 0;
    if (!ParseInt("bgm:", v, n)) return false;
    if (n != bgm_id) {
        bgm_id = n;
        // The flag is 2 for a number below 1 and 1 for any other. From bgm_id 0, "bgm:5" sets the
        // flag to 1 and a later "bgm:0" sets it to 2; repeating the current number leaves the flag
        // as it is.
        bgm_change_flg = n < 1 ? 2 : 1;
    }
    return true;
}

bool WebViewManager::OnSe(std::string_view v) {
    std::int32_t n = 0;
    if (!ParseInt("se:", v, n)) return false;
    // Stored even when no player is found. Unlike the music, the same number sent twice plays
    // twice.
    se_id = n;
    SoundEffectPlayer* player = seManager ? seManager->getComponent<SoundEffectPlayer>() : nullptr;
    if (player != nullptr) {
        player->SEplay(n);
    } else {
        engine::logError("WebViewManager: no sound effect player on SEManager");
    }
    return true;
}

bool WebViewManager::OnGold(std::string_view v) {
    char_gold.assign(v);
    return true;
}

bool WebViewManager::OnFooterNews(std::string_view v) {
    // The text arrives URL-escaped, as the name and the job do: "A%3AB" becomes "A:B".
    news_text = engine::urlUnescape(v);
    return true;
}

// ShowServicePoints in the header writes the same field. Both go through shownBalance_, which must
// hear of each balance shown to judge the next one from a page. A refused value leaves service_p
// as it was.
bool WebViewManager::OnServiceP(std::string_view v) {
    // Never back to a balance older than one shown (ShownBalance.h).
    if (!shownBalance_.FromPage(v)) return true;
    service_p.assign(v);
    return true;
}

bool WebViewManager::OnName(std::string_view v) {
    charname = engine::urlUnescape(v);
    return true;
}

bool WebViewManager::OnJob(std::string_view v) {
    jobname = engine::urlUnescape(v);
    return true;
}

bool WebViewManager::OnLv(std::string_view v) {
    charlv.assign(v);
    return true;
}

bool WebViewManager::OnLife(std::string_view v) { return ParseGroupedInt("life:", v, char_life); }
bool WebViewManager::OnMaxLife(std::string_view v) { return ParseGroupedInt("maxlife:", v, char_maxlife); }
bool WebViewManager::OnMana(std::string_view v) { return ParseGroupedInt("mana:", v, char_mana); }
bool WebViewManager::OnMaxMana(std::string_view v) { return ParseGroupedInt("maxmana:", v, char_maxmana); }
bool WebViewManager::OnReqExp(std::string_view v) { return ParseGroupedInt("reqexp:", v, reqexp); }
bool WebViewManager::OnNextEx(std::string_view v) { return ParseGroupedInt("nextex:", v, nextex); }

bool WebViewManager::OnWebvUid(std::string_view v) {
    // Any id is kept as the page gave it; it is escaped where it is carried.
    webv_uid.assign(v);
    // The id is made known for masking before it is saved under its preference key.
    KnowPlayerId(webv_uid);
    PlayerPrefsUtil::SaveString(Define::PREFS_KEY_WEBVIEW_UID, webv_uid);
    return true;
}

bool WebViewManager::OnUrl(std::string_view v) {
    // This address is what a successful purchase reloads, and what a purchase records as its page.
    nowUrl.assign(v);
    shownBalance_.PageLoaded();
    return true;
}

bool WebViewManager::OnButtonHighlight(std::string_view v) {
    HighlightButton(v);
    return true;
}

void WebViewManager::HighlightButton(std::string_view value) {
    // All icons are switched off first, so at most one stays lit and the old highlight need not be
    // remembered.
    for (const FooterButtonInfo& b : kFooterButtons) SetButtonIcon(b.object, b.offIcon);
    static constexpr std::string_view kNumbers[] = {"1", "2", "3", "4", "5", "6"};
    for (std::size_t i = 0; i < std::size(kNumbers); ++i) {
        // The match is on the exact text: "3" lights kFooterButtons[2], while "03", "7" or an
        // empty value leaves every button off. The table must hold at least six buttons.
        if (value == kNumbers[i]) SetButtonIcon(kFooterButtons[i].object, kFooterButtons[i].onIcon);
    }
}

void WebViewManager::SetButtonIcon(std::string_view objectName, std::string_view spritePath) {
    engine::SceneObject* button = engine::Engine::current().scene().find(objectName);
    engine::Image* image = button != nullptr ? button->getComponent<engine::Image>() : nullptr;
    // Covers both a missing scene object and one without an image. Only this button is skipped;
    // the caller's loop goes on with the others.
    if (image == nullptr) {
        engine::logError("WebViewManager: no image widget on " + std::string(objectName));
        return;
    }
    image->setSpriteFromResource(spritePath);
}

bool WebViewManager::OnPTracker(std::string_view v) {
    std::int32_t n = 0;
    return ParseInt("p_tracker:", v, n);
}
