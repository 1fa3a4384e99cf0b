/*
 * Copies the page host's news text each frame, skipping an absent host or widget.
 */
#include "chrome/NewsAction.h"

#include "pagehost/WebViewManager.h"

void NewsAction::Update() {
    WebViewManager* host = WebViewManager::Instance();
    if (host == nullptr) return;
    if (auto* t = news_text.get()) t->setText(host->news_text);
}
