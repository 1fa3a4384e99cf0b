#include "chrome/PurchaseFeedbackAction.h"

#include <vector>

#include "core/DataManager.h"
#include "engine/Engine.h"
#include "engine/Trace.h"
#include "engine/Widgets.h"
#include "shop/PrimeManager.h"
#include "shop/ReceiptStore.h"

void PurchaseFeedbackAction::Update() {
    DataManager* data = DataManager::Instance();
    if (data == nullptr) return;
    const PurchaseFeedback& f = data->feedback;
    const double now = engine::Engine::current().clock().realNow();

    // Not over the store's own purchase screen: the player answers it.
    const PrimeManager* prime = data->primeManager.get();
    const bool selling = prime != nullptr && prime->Selling();
    SetOverlay(f.playerPurchase && !selling && now - f.playerPurchaseSince >= kOverlayDelay);

    if (f.noticeCount != noticeSeen_) {
        noticeSeen_ = f.noticeCount;
        notice_ = f.notice;
        noticeUntil_ = now + kNoticeSeconds;
        engine::trace("chrome", {{"piece", "notice"}, {"shown", true}, {"text", notice_}});
    } else if (!notice_.empty() && now >= noticeUntil_) {
        notice_.clear();
        engine::trace("chrome", {{"piece", "notice"}, {"shown", false}});
    }

    if (f.alertNoteCount != alertNoteCount_) {
        alertNoteCount_ = f.alertNoteCount;
        alertNote_ = f.alertNote;
        alertNoteFor_ = f.alertNoteFor;
        engine::trace("chrome", {{"piece", "alert_note"}, {"text", alertNote_}, {"alert", alertNoteFor_}});
    }

    const bool pending = ReceiptStore::Pending();
    if (pending != pending_) {
        engine::trace("chrome", {{"piece", "pending_mark"}, {"shown", pending}});
        pending_ = pending;
    }

    if (f.pendingPayments.size() != pendingPayments_) {
        pendingPayments_ = f.pendingPayments.size();
        engine::trace(
            "chrome",
            {{"piece", "pending_payment_mark"}, {"shown", pendingPayments_ > 0}, {"payments", pendingPayments_}});
    }
}

void PurchaseFeedbackAction::SetOverlay(bool on) {
    if (on == overlay_) return;
    overlay_ = on;
    engine::trace("chrome", {{"piece", "busy_overlay"}, {"shown", on}, {"text", std::string(kBusyText)}});
    FooterTakesTaps(!on);
}

void PurchaseFeedbackAction::FooterTakesTaps(bool on) {
    engine::SceneObject* footer = engine::Engine::current().scene().find("FooterPanel");
    if (footer == nullptr) return;
    std::vector<engine::Button*> buttons;
    footer->getComponentsInChildren(buttons, true);
    for (engine::Button* b : buttons) b->setEnabled(on);
}
