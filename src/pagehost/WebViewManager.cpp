// The page host's lifetime, page loading, layout, back key, load errors and
// scripts into the page. The page messages (their table and handlers) are in
// WebViewMessages.cpp, the links a page opens in WebViewLinks.cpp, and the
// purchases a page starts in WebViewPurchases.cpp.
#include "pagehost/WebViewManager.h"

#include "core/BuildSettings.h"
#include "core/DataManager.h"
#include "core/Define.h"
#include "core/PlayerPrefsUtil.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "engine/Url.h"
#include "pagehost/MessageValues.h"
#include "shop/PurchaseRules.h"
#include "shop/RootAction.h"
#include "text/Text.h"

namespace {

constexpr std::string_view kLandingPath = "/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=";
// How far one hide moves the panels: the header up, the footer and the news area down.
constexpr float kPanelMove = 1000.0f;

enum class PageHost { Game, MainWeb };
struct NamedPage {
    std::string_view name;
    PageHost host;
    std::string_view path;
};
// Each path ends in "sess=", so PageAddress can append the session id directly. A name that is not
// listed here is taken as a complete address.
constexpr NamedPage kNamedPages[] = {
    {"mypage", PageHost::Game, "/menu.php?sess="},
    {"field", PageHost::Game, "/mv.php?sess="},
    {"char_status", PageHost::Game, "/char_linklist.php?sess="},
    {"guild", PageHost::Game, "/guild_linklist.php?sess="},
    {"shop", PageHost::MainWeb, "/shop_linklist.php?sess="},
    {"other", PageHost::Game, "/other_linklist.php?sess="},
};

// The alert of a load error code, or empty for a code without one.
std::string_view LoadErrorAlert(std::int32_t err) {
    // A code outside both groups gives an empty text, on which error_view shows no alert and
    // leaves the page visible.
    switch (err) {
        case -2:
        case -6:
        case -1004:
        case -1005:
        case -1006:
        case -1009: return "接続に失敗しました。";
        case -8:
        case -1001: return "接続がタイムアウトしました。";
        default: return {};
    }
}

}  // namespace

// The reserved scratch_ buffer is shared by WebViewPopup and WebViewCallback, each of which starts
// by replacing its contents.
WebViewManager::WebViewManager() : url(BuildSettings::current().mainWebHost + std::string(kLandingPath)) {
    scratch_.reserve(64);
}
// ---- start-up and per frame ----

// The web view user id is kept as the page gave it (any text); in the
// landing address it is percent-encoded, except for the characters ids are
// made of (letters, digits and "-._~:", as "WV:init"), which stay as they are.
std::string WebViewManager::LandingUid(std::string_view uid) { return engine::urlEscape(uid, ":"); }

void WebViewManager::KnowPlayerId(std::string_view uid) {
    engine::Engine::current().knownSecrets().set(engine::KnownSecrets::Kind::PlayerId, uid);
}

void WebViewManager::Start() {
    engine::Engine& e = engine::Engine::current();
    e.clock().setTargetFrameRate(Define::APP_FPS);

    engine::Scene& scene = e.scene();
    headerPanel = scene.find("HeaderPanel");
    footerPanel = scene.find("FooterPanel");
    newsArea = scene.find("NewsArea");
    seManager = scene.find("SEManager");
    root = scene.find("Root");
    rootAction = root ? root->getComponent<RootAction>() : nullptr;

    if (headerPanel) header_start_pos = headerPanel->transform().position();
    if (footerPanel) footer_start_pos = footerPanel->transform().position();
    if (newsArea) newsArea_start_pos = newsArea->transform().position();

    float scale = 1.0f;
    if (MainCanvas) {
        scale = MainCanvas->scaleFactor;
    } else {
        engine::logError("WebViewManager: no main canvas, margins are not scaled");
    }
    margin_top = static_cast<std::int32_t>(scale * 143.0f);
    margin_bottom = static_cast<std::int32_t>(scale * 131.0f);

    if (PlayerPrefsUtil::CheckKey(Define::PREFS_KEY_WEBVIEW_UID)) {
        webv_uid = PlayerPrefsUtil::LoadString(Define::PREFS_KEY_WEBVIEW_UID);
    }
    KnowPlayerId(webv_uid);

    if (!webViewObject) {
        engine::SceneObject& panel = scene.createObject("WebViewPanel");
        webViewObject = &panel.addComponent<WebViewObject>();
    }
    engine::Handle<WebViewManager> self(this);
    webViewObject->Init([self](const std::string& message) {
        if (auto* host = self.get()) host->OnPageMessage(message);
    });
    webViewObject->loadFinishListener = [self](const std::string&) {
        if (auto* host = self.get()) host->shownBalance_.PageLoaded();
    };

    WebViewLoad(url + LandingUid(webv_uid));
}

void WebViewManager::Update() {
    engine::Engine& e = engine::Engine::current();
    WebViewObject* view = webViewObject.get();
    if (view == nullptr) return;
    // One step back per press of the back key (its key-down), however long
    // it is held.
    if (e.app().platform == engine::Platform::Android && e.input().getKeyDown(engine::Key::Escape)) {
        // A purchase of the player holds the back key as its overlay holds
        // the taps: its outcome is shown over the page it was made on.
        DataManager* data = DataManager::Instance();
        if (data != nullptr && data->feedback.playerPurchase) {
            engine::trace("back_held", {{"reason", "purchase"}});
        } else {
            view->goBack();
        }
    }
    err_code = view->returnerrorcode();
    if (err_code != 0) error_view(err_code);
}

// The alert script is handed over while the view is still visible, and the view is hidden after
// it. WebViewLoad makes it visible again. The code is reset even when it has no alert.
void WebViewManager::error_view(std::int32_t err) {
    const std::string_view alert = LoadErrorAlert(err);
    if (!alert.empty()) {
        WebViewPopup(alert);
        if (auto* view = webViewObject.get()) view->SetVisibility(false);
    }
    err_code = 0;
}

// ---- page loading and layout ----

std::string WebViewManager::PageAddress(const std::string& name) const {
    // With session id "abc", "mypage" becomes the game host followed by "/menu.php?sess=abc",
    // while "shop" is built on the main web host.
    for (const NamedPage& page : kNamedPages) {
        if (name != page.name) continue;
        const BuildSettings& hosts = BuildSettings::current();
        std::string address = page.host == PageHost::Game ? hosts.gameHost : hosts.mainWebHost;
        address += page.path;
        address += session_id;
        return address;
    }
    return name;
}

void WebViewManager::WebViewLoad(const std::string& name) {
    const std::string address = PageAddress(name);
    const ShopGate::PageLoad may = ShopGate::MayLoadPage();
    if (may.startPass) {
        if (auto* recovery = rootAction.get()) recovery->RestorePurchase();
    }
    if (may.send) {
        if (auto* view = webViewObject.get()) view->LoadURL(address);
    }
    ApplyLayout();
    if (auto* view = webViewObject.get()) view->SetVisibility(true);
}

void WebViewManager::ApplyLayout() {
    WebViewObject* view = webViewObject.get();
    // Showing sets absolute positions and can be repeated without effect. At scale 1 the view
    // keeps 143 free at the top and 131 at the bottom; hidden, it takes the whole area. Any panel
    // that Start did not find is skipped.
    if (menuVisible) {
        if (view) view->SetMargins(0, margin_top, 0, margin_bottom);
        if (headerPanel) headerPanel->transform().setPosition(header_start_pos);
        if (footerPanel) footerPanel->transform().setPosition(footer_start_pos);
        if (newsArea) newsArea->transform().setPosition(newsArea_start_pos);
    } else {
        if (view) view->SetMargins(0, 0, 0, 0);
        // Relative moves: each call while hidden moves the panels further.
        if (headerPanel) headerPanel->transform().translate(engine::kUp * kPanelMove);
        if (footerPanel) footerPanel->transform().translate(-engine::kUp * kPanelMove);
        if (newsArea) newsArea->transform().translate(-engine::kUp * kPanelMove);
    }
}

// ---- scripts into the page ----

void WebViewManager::WebViewPopup(std::string_view alert) {
    scratch_.assign("alert('");
    text::appendScriptStringLiteral(scratch_, alert);
    scratch_ += "');";
    if (auto* view = webViewObject.get()) view->EvaluateJS(scratch_);
}

void WebViewManager::WebViewCallback(std::string_view callback) {
    if (callback.starts_with("service_p:")) shownBalance_.Echoing(callback.substr(10));
    scratch_.assign(engine::kBridgeFunction);
    scratch_ += "('";
    text::appendScriptStringLiteral(scratch_, callback);
    scratch_ += "');";
    if (auto* view = webViewObject.get()) view->EvaluateJS(scratch_);
}
