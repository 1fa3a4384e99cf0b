// The links a page opens with the system: the support mail (with the order
// ids of refused purchases), the store's review page and web pages.
#include <string>
#include <string_view>
#include <vector>

#include "core/BuildSettings.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Url.h"
#include "pagehost/WebViewManager.h"
#include "shop/ReceiptStore.h"

namespace {
constexpr std::string_view kSupportSubject = "アプリに関する問い合わせ";
}  // namespace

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
