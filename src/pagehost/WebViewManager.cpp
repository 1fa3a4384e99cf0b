#include "pagehost/WebViewManager.h"

#include <algorithm>

#include "core/BuildSettings.h"
#include "core/DataManager.h"
#include "core/Define.h"
#include "core/FooterButtons.h"
#include "core/PlayerPrefsUtil.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "engine/Url.h"
#include "pagehost/MessageKeys.h"
#include "pagehost/MessageValues.h"
#include "pagehost/PageProblems.h"
#include "pagehost/ScriptLiteral.h"
#include "pagehost/SoundEffectPlayer.h"
#include "shop/PurchaseAction.h"
#include "shop/ReceiptStore.h"
#include "shop/RootAction.h"
#include "shop/ShopStatus.h"
#include "shop/ShopTemplates.h"

namespace {

constexpr std::string_view kLandingPath = "/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=";
constexpr std::string_view kPurchaseTemplate = shop::kPurchaseActionTemplate;
constexpr std::string_view kSupportSubject = "アプリに関する問い合わせ";
constexpr float kPanelMove = 1000.0f;

enum class PageHost { Game, MainWeb };
struct NamedPage {
    std::string_view name;
    PageHost host;
    std::string_view path;
};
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

// A value quoted in an error line: short and printable, so a line stays readable.
std::string Quoted(std::string_view v) { return engine::quotedForLog(v); }

// The web view user id is kept as the page gave it (any text); in the
// landing address it is percent-encoded, except for the characters ids are
// made of (letters, digits and "-._~:", as "WV:init"), which stay as they are.
std::string LandingUid(std::string_view uid) { return engine::urlEscape(uid, ":"); }

void KnowPlayerId(std::string_view uid) {
    engine::Engine::current().knownSecrets().set(engine::KnownSecrets::Kind::PlayerId, uid);
}

}  // namespace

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

WebViewManager::WebViewManager() : url(BuildSettings::current().mainWebHost + std::string(kLandingPath)) {
    scratch_.reserve(64);
}

// ---- start-up and per frame ----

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

bool WebViewManager::StoreBusy() const {
    DataManager* data = DataManager::Instance();
    if (data == nullptr) return false;
    PrimeManager* prime = data->primeManager.get();
    return prime != nullptr && prime->isPrime;
}

void WebViewManager::WebViewLoad(const std::string& name) {
    const std::string address = PageAddress(name);
    if (!StoreBusy()) {
        if (auto* recovery = rootAction.get()) recovery->RestorePurchase();
        if (auto* view = webViewObject.get()) view->LoadURL(address);
    }
    ApplyLayout();
    if (auto* view = webViewObject.get()) view->SetVisibility(true);
}

void WebViewManager::ApplyLayout() {
    WebViewObject* view = webViewObject.get();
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
    appendScriptStringLiteral(scratch_, alert);
    scratch_ += "');";
    if (auto* view = webViewObject.get()) view->EvaluateJS(scratch_);
}

void WebViewManager::WebViewCallback(std::string_view callback) {
    if (callback.starts_with("service_p:")) shownBalance_.Echoing(callback.substr(10));
    scratch_.assign(engine::kBridgeFunction);
    scratch_ += "('";
    appendScriptStringLiteral(scratch_, callback);
    scratch_ += "');";
    if (auto* view = webViewObject.get()) view->EvaluateJS(scratch_);
}

// ---- page messages ----

void WebViewManager::OnPageMessage(const std::string& message) {
    // Every key ends with the only colon in it, so the key of a message is
    // the text up to its first colon and at most one row has it.
    static_assert(pagehost::followsMessageKeys(kRows), "the rows follow the key table");
    pagehost::PageProblems::current().checkMessage(message, webViewObject ? webViewObject->page() : nowUrl);
    const std::string_view m = message;
    const std::size_t colon = m.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = m.substr(0, colon + 1);
    for (const Row& row : kRows) {
        if (row.key.size() != key.size() || row.key != key) continue;
        (this->*row.handle)(m.substr(key.size()));
        return;
    }
}

bool WebViewManager::ParseInt(std::string_view key, std::string_view v, std::int32_t& out) {
    if (parseMessageInt(v, out)) return true;
    engine::logError("WebViewManager: " + std::string(key) + " value is not an integer: " + Quoted(v));
    return false;
}

bool WebViewManager::ParseGroupedInt(std::string_view key, std::string_view v, std::int32_t& out) {
    if (parseMessageGroupedInt(v, out)) return true;
    engine::logError("WebViewManager: " + std::string(key) + " value is not an integer: " + Quoted(v));
    return false;
}

bool WebViewManager::OnSess(std::string_view v) {
    session_id.assign(v);
    engine::Engine::current().knownSecrets().set(engine::KnownSecrets::Kind::Session, v);
    if (DataManager* data = DataManager::Instance()) data->session_id.assign(v);
    return true;
}

bool WebViewManager::OnMenu(std::string_view v) {
    if (v == "off" && menuVisible) {
        menuVisible = false;
        ApplyLayout();
    } else if (v == "on" && !menuVisible) {
        menuVisible = true;
        ApplyLayout();
    }
    return true;
}

bool WebViewManager::OnBgm(std::string_view v) {
    std::int32_t n = 0;
    if (!ParseInt("bgm:", v, n)) return false;
    if (n != bgm_id) {
        bgm_id = n;
        bgm_change_flg = n < 1 ? 2 : 1;
    }
    return true;
}

bool WebViewManager::OnSe(std::string_view v) {
    std::int32_t n = 0;
    if (!ParseInt("se:", v, n)) return false;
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
    news_text = engine::urlUnescape(v);
    return true;
}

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
    webv_uid.assign(v);
    KnowPlayerId(webv_uid);
    PlayerPrefsUtil::SaveString(Define::PREFS_KEY_WEBVIEW_UID, webv_uid);
    return true;
}

bool WebViewManager::OnUrl(std::string_view v) {
    nowUrl.assign(v);
    shownBalance_.PageLoaded();
    return true;
}

bool WebViewManager::OnButtonHighlight(std::string_view v) {
    HighlightButton(v);
    return true;
}

void WebViewManager::HighlightButton(std::string_view value) {
    for (const FooterButtonInfo& b : kFooterButtons) SetButtonIcon(b.object, b.offIcon);
    static constexpr std::string_view kNumbers[] = {"1", "2", "3", "4", "5", "6"};
    for (std::size_t i = 0; i < std::size(kNumbers); ++i) {
        if (value == kNumbers[i]) SetButtonIcon(kFooterButtons[i].object, kFooterButtons[i].onIcon);
    }
}

void WebViewManager::SetButtonIcon(std::string_view objectName, std::string_view spritePath) {
    engine::SceneObject* button = engine::Engine::current().scene().find(objectName);
    engine::Image* image = button != nullptr ? button->getComponent<engine::Image>() : nullptr;
    if (image == nullptr) {
        engine::logError("WebViewManager: no image widget on " + std::string(objectName));
        return;
    }
    image->setSpriteFromResource(spritePath);
}

bool WebViewManager::OnProductId(std::string_view v) {
    product_id.assign(v);
    if (!product_id.empty()) StartPurchase();
    return true;
}

void WebViewManager::StartPurchase() {
    engine::SceneObject* obj = CreateSceneObject(kPurchaseTemplate, &sceneObject());
    auto* purchase = obj != nullptr ? obj->getComponent<PurchaseAction>() : nullptr;
    if (purchase == nullptr) {
        engine::logError("WebViewManager: no purchase template at " + std::string(kPurchaseTemplate));
        if (obj != nullptr) engine::Engine::current().scene().destroy(*obj);
        return;
    }
    purchase->ProductId(product_id);
    if (DataManager* data = DataManager::Instance()) data->feedback.purchasePage = nowUrl;
    engine::Handle<WebViewManager> self(this);
    engine::Handle<engine::SceneObject> handle(obj);
    purchase->SubscribeEnd([self, handle](const std::string& status) {
        if (auto* host = self.get()) host->OnPurchaseEnd(handle, status);
    });
    // A purchase that ended without a status is removed, so idle purchase
    // components do not pile up under the page host.
    purchase->SubscribeIdle([handle] {
        if (auto* o = handle.get()) engine::Engine::current().scene().destroy(*o);
    });
    purchase->OnClickWebViewProduct();
}

void WebViewManager::OnPurchaseEnd(const engine::Handle<engine::SceneObject>& purchaseObject, std::string_view status) {
    const bool ok = StatusOfWord(status) == ShopStatus::Ok;
    if (engine::SceneObject* obj = purchaseObject.get()) engine::Engine::current().scene().destroy(*obj);
    // The purchase is over: the store and the shop calls are free again
    // before the reload, whose recovery pass sets both flags for itself.
    if (DataManager* data = DataManager::Instance()) {
        if (PrimeManager* prime = data->primeManager.get()) prime->OutcomeHandled();
        data->isLoading = false;
    }
    if (ok) WebViewLoad(nowUrl);
}

bool WebViewManager::OnPTracker(std::string_view v) {
    std::int32_t n = 0;
    return ParseInt("p_tracker:", v, n);
}

bool WebViewManager::OnSupportMail(std::string_view) {
    std::string address = "mailto:";
    address += engine::urlEscape(BuildSettings::current().supportMail);
    address += "?subject=";
    address += engine::urlEscape(kSupportSubject);
    // The order ids of refused purchases, for the operator's support.
    const std::vector<std::string> refused = ReceiptStore::RefusedOrderIds();
    if (!refused.empty()) {
        std::string body = "注文番号:";
        for (const auto& id : refused) body += " " + id;
        address += "&body=";
        address += engine::urlEscape(body);
    }
    engine::Engine::current().app().openUrl(address);
    return true;
}

bool WebViewManager::OnGpReview(std::string_view) {
    engine::Engine::current().app().openUrl("market://details?id=" + BuildSettings::current().storePackageId);
    return true;
}

bool WebViewManager::OnOpenBrowser(std::string_view v) {
    // The pages link to web pages here. Any other scheme would hand the
    // page's text to whatever program handles it (files, scripts, shares,
    // mail with attachments).
    const std::string scheme = engine::urlScheme(v);
    if (scheme != "http" && scheme != "https") {
        engine::logError(
            "WebViewManager: open_browser: refused " +
            (scheme.empty() ? std::string("an address without a scheme") : "a \"" + scheme + ":\" address") +
            "; only http and https addresses open in the browser");
        return false;
    }
    engine::Engine::current().app().openUrl(std::string(v), session_id);
    return true;
}
