// The page host: owns the web view, loads the game's pages into it, lays the
// native chrome (header, footer, news line) around it or moves it away,
// handles the back key and load errors, writes scripts into the page, and
// handles the page's one-line "key:value" messages. It holds the status
// values that the chrome copies on every frame.
//
// Its jobs, one file each:
//   WebViewManager.cpp     start-up, per frame (back key, load errors),
//                          page loading, layout, scripts into the page
//   WebViewMessages.cpp    the message table (kRows) and its handlers
//   WebViewPurchases.cpp   "product_id:": the purchase launch (shared with
//                          the recovery, shop/PurchaseLaunch.h) and its end
//   WebViewLinks.cpp       support mail, store review, web pages
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "core/QuorvelSingleton.h"
#include "engine/Handle.h"
#include "engine/Math.h"
#include "engine/SceneObject.h"
#include "engine/Widgets.h"
#include "pagehost/ShownBalance.h"
#include "pagehost/WebViewObject.h"
#include "shop/PurchasePage.h"
#include "shop/ShopStatus.h"

class RootAction;

class WebViewManager : public QuorvelSingleton<WebViewManager>, public PurchasePage {
public:
    WebViewManager();

    engine::Handle<WebViewObject> webViewObject;
    engine::Handle<engine::SceneObject> footerPanel, headerPanel, newsArea, seManager, root;
    engine::Handle<RootAction> rootAction;

private:
    std::string url;
    std::string webv_uid = "WV:init";
    std::string nowUrl;
    std::int32_t margin_top = 143;
    std::int32_t margin_bottom = 131;

public:
    std::string session_id;
    std::int32_t bgm_id = 0;
    std::int32_t bgm_change_flg = 0;
    std::int32_t se_id = 0;
    bool menuVisible = false;
    std::string char_gold, service_p, charname, jobname, charlv, news_text;
    std::int32_t char_life = 1, char_maxlife = 1, char_mana = 1, char_maxmana = 1, reqexp = 1, nextex = 1;

private:
    std::string product_id;
    engine::Vec3 header_start_pos{0.0f}, footer_start_pos{0.0f}, newsArea_start_pos{0.0f};

public:
    engine::Handle<engine::Canvas> MainCanvas;

private:
    std::int32_t err_code = 0;

public:
    // Loads a named page ("mypage", "field", "char_status", "guild", "shop",
    // "other") or, for any other text, that address; then lays out the
    // chrome and shows the view.
    void WebViewLoad(const std::string& name);
    const std::string& GetUrl() const { return nowUrl; }
    // Shows `alert` as a page alert.
    void WebViewPopup(std::string_view alert) override;
    // Feeds `callback` back to the app as a page message, through the page.
    void WebViewCallback(std::string_view callback) override;
    void ShowServicePoints(std::string_view points) override {
        shownBalance_.Answered(points);
        service_p.assign(points);
    }
    // The message callback given to the web view: one page message.
    void OnPageMessage(const std::string& message);
    // End listener of a purchase component: `purchaseObject` is its scene
    // object, `status` the word it ended with ("OK", "TIMEOUT", "FAILED").
    void OnPurchaseEnd(const engine::Handle<engine::SceneObject>& purchaseObject, std::string_view status);
    // The same with the status itself (the purchase components' own listener).
    void OnPurchaseEnd(const engine::Handle<engine::SceneObject>& purchaseObject, ShopStatus status);

    // Read-only views of the private state, for the chrome, snapshots and tests.
    const std::string& LandingUrl() const { return url; }
    const std::string& WebViewUid() const { return webv_uid; }
    const std::string& ProductId() const { return product_id; }
    std::int32_t MarginTop() const { return margin_top; }
    std::int32_t MarginBottom() const { return margin_bottom; }
    engine::Vec3 HeaderStartPos() const { return header_start_pos; }
    engine::Vec3 FooterStartPos() const { return footer_start_pos; }
    engine::Vec3 NewsAreaStartPos() const { return newsArea_start_pos; }

    // The address a named page loads, or `name` itself when it names none.
    std::string PageAddress(const std::string& name) const;

protected:
    void Start() override;
    void Update() override;

private:
    void error_view(std::int32_t err);
    void ApplyLayout();
    void StartPurchase();
    void HighlightButton(std::string_view value);
    void SetButtonIcon(std::string_view objectName, std::string_view spritePath);

    // Message rows (WebViewMessages.cpp, WebViewLinks.cpp for the links, and
    // WebViewPurchases.cpp for product_id:): false ends the handling of the
    // message (a bad value).
    bool OnSess(std::string_view v);
    bool OnMenu(std::string_view v);
    bool OnBgm(std::string_view v);
    bool OnSe(std::string_view v);
    bool OnGold(std::string_view v);
    bool OnFooterNews(std::string_view v);
    bool OnServiceP(std::string_view v);
    bool OnName(std::string_view v);
    bool OnJob(std::string_view v);
    bool OnLv(std::string_view v);
    bool OnLife(std::string_view v);
    bool OnMaxLife(std::string_view v);
    bool OnMana(std::string_view v);
    bool OnMaxMana(std::string_view v);
    bool OnReqExp(std::string_view v);
    bool OnNextEx(std::string_view v);
    bool OnWebvUid(std::string_view v);
    bool OnUrl(std::string_view v);
    bool OnButtonHighlight(std::string_view v);
    bool OnProductId(std::string_view v);
    bool OnPTracker(std::string_view v);
    bool OnSupportMail(std::string_view v);
    bool OnGpReview(std::string_view v);
    bool OnOpenBrowser(std::string_view v);

    bool ParseInt(std::string_view key, std::string_view v, std::int32_t& out);
    bool ParseGroupedInt(std::string_view key, std::string_view v, std::int32_t& out);
    // The player's web view id as the landing address carries it.
    static std::string LandingUid(std::string_view uid);
    // Tells the engine the player's id, so every recorded line masks it.
    static void KnowPlayerId(std::string_view uid);

    struct Row {
        std::string_view key;
        bool (WebViewManager::*handle)(std::string_view);
    };
    static const Row kRows[24];

    std::string scratch_;  // reused for grouped integers and scripts
    ShownBalance shownBalance_;

public:
    // The status values, describable for object dumps (the session key and
    // the current address, which carries it, are left out: a dump may end up
    // in the log).
    BOOST_DESCRIBE_CLASS(WebViewManager, (),
                         (bgm_id, bgm_change_flg, se_id, menuVisible, char_gold, service_p, charname, jobname, charlv,
                          news_text, char_life, char_maxlife, char_mana, char_maxmana, reqexp, nextex),
                         (), ())
};
