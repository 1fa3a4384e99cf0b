/*
 * Turns the shared purchase feedback record into the state the native chrome shows, one frame at a
 * time. Update compares the record's counters with the ones it saw last, copies what changed into
 * its own fields and traces the change, so the accessors serve this copy rather than the record.
 * It then has ReadMarks recount the receipts in storage, and ReloadAfterCredit refresh the page
 * after a background credit. Both of these use the data manager without a null check and so rely
 * on Update having found it first. The Explain methods build their text from the counts of the
 * last ReadMarks.
 */
#include "chrome/PurchaseFeedbackAction.h"

#include <vector>

#include "core/DataManager.h"
#include "engine/Engine.h"
#include "engine/Trace.h"
#include "engine/Widgets.h"
#include "pagehost/WebViewManager.h"
#include "shop/PrimeManager.h"
#include "shop/PurchaseNotices.h"
#include "shop/ReceiptStore.h"

namespace {

// How often the marks' counts are read from storage (the pending receipt's
// presence is looked at every frame).
constexpr double kMarksEvery = 0.5;  // real seconds

// The part of an address before its query.
std::string_view WithoutQuery(std::string_view address) { return address.substr(0, address.find('?')); }

// Each order gets its own line with a closing line break, so text appended after it starts on a
// new line; an empty list gives an empty string.
std::string OrderLines(const std::vector<std::string>& orders) {
    std::string out;
    for (const auto& o : orders) out += "注文番号: " + o + "\n";
    return out;
}

}  // namespace

void PurchaseFeedbackAction::Update() {
    DataManager* data = DataManager::Instance();
    if (data == nullptr) return;
    const PurchaseFeedback& f = data->feedback;
    const double now = engine::Engine::current().clock().realNow();

    // Not over the store's own purchase screen: the player answers it.
    const PrimeManager* prime = data->primeManager.get();
    const bool selling = prime != nullptr && prime->Selling();
    // The delay runs from the purchase's start, not from the end of the store's screen: with a
    // start at 10.0 the overlay may show from 10.3, and if the store's screen closes at 15.0 it
    // shows on the next frame.
    SetOverlay(f.playerPurchase && !selling && now - f.playerPurchaseSince >= kOverlayDelay);
    // The overlay's delay and the notice's time run out on a frame.
    if (f.playerPurchase) engine::Engine::current().wantFrames();

    // The count is compared, not the text, so the same notice given twice runs its full time
    // again. Of several notices given between two frames only the last is shown.
    if (f.noticeCount != noticeSeen_) {
        noticeSeen_ = f.noticeCount;
        notice_ = f.notice;
        noticeUntil_ = now + kNoticeSeconds;
        engine::trace("chrome", {{"piece", "notice"}, {"shown", true}, {"text", notice_}});
    } else if (!notice_.empty() && now >= noticeUntil_) {
        notice_.clear();
        engine::trace("chrome", {{"piece", "notice"}, {"shown", false}});
    }
    if (!notice_.empty()) engine::Engine::current().wantFrames();

    if (f.alertNoteCount != alertNoteCount_) {
        alertNoteCount_ = f.alertNoteCount;
        alertNote_ = f.alertNote;
        alertNoteFor_ = f.alertNoteFor;
        alertNoteSupport_ = f.alertNoteSupport;
        engine::trace(
            "chrome",
            {{"piece", "alert_note"}, {"text", alertNote_}, {"alert", alertNoteFor_}, {"support", alertNoteSupport_}});
    }

    if (f.chromeAlertCount != chromeAlertCount_) {
        chromeAlertCount_ = f.chromeAlertCount;
        chromeAlert_ = f.chromeAlert;
        chromeAlertNote_ = f.chromeAlertNote;
        chromeAlertSupport_ = f.chromeAlertSupport;
        engine::trace("chrome", {{"piece", "chrome_alert"},
                                 {"text", chromeAlert_},
                                 {"note", chromeAlertNote_},
                                 {"support", chromeAlertSupport_}});
    }

    ReadMarks(now);
    // Only the number is compared: one pack replaced by another leaves the size equal and traces
    // nothing.
    if (f.pendingPayments.size() != pendingPayments_) {
        pendingPayments_ = f.pendingPayments.size();
        engine::trace(
            "chrome",
            {{"piece", "pending_payment_mark"}, {"shown", pendingPayments_ > 0}, {"payments", pendingPayments_}});
    }
    ReloadAfterCredit();
}

void PurchaseFeedbackAction::ReadMarks(double now) {
    const PurchaseFeedback& f = DataManager::Instance()->feedback;
    // A charged purchase whose receipt storage refused waits in the store.
    const bool any = ReceiptStore::Pending() || f.chargedUnstored;
    // A changed flag or refusal count forces a read at once; otherwise storage is read at most
    // every half second, so a count going from 1 to 2 may show that much later. The initial -1
    // makes the first call read.
    if (any == pendingAny_ && f.refusedChanges == refusedSeen_ && marksReadAt_ >= 0 && now - marksReadAt_ < kMarksEvery)
        return;
    pendingAny_ = any;
    refusedSeen_ = f.refusedChanges;
    marksReadAt_ = now;

    std::vector<std::string> kept;
    for (const auto& r : ReceiptStore::RefusedPurchases()) {
        if (r.kept) kept.push_back(r.order_id);
    }
    // The unstored charge has no receipt to find, so it is counted by itself. With it, two backlog
    // receipts of which one is a refused purchase, and a filled slot, the count is 1 + 1 + 1 = 3.
    int pending = f.chargedUnstored ? 1 : 0;
    if (any) {
        std::vector<ReceiptData> waiting = ReceiptStore::Backlog();
        if (ReceiptData slot = ReceiptStore::Load(); slot.HasReceipt()) waiting.push_back(std::move(slot));
        for (const auto& r : waiting) {
            // A refused purchase registered again is the refused mark's.
            if (r.HasReceipt() && ReceiptStore::RefusedStarts(r) < 0) ++pending;
        }
    }
    if (pending != pending_) {
        engine::trace("chrome", {{"piece", "pending_mark"}, {"shown", pending > 0}, {"count", pending}});
        pending_ = pending;
    }
    if (kept != refusedKept_) {
        engine::trace("chrome", {{"piece", "refused_mark"}, {"shown", !kept.empty()}, {"order_ids", kept}});
        // Moved last, because the trace above still needs the list.
        refusedKept_ = std::move(kept);
    }
}

void PurchaseFeedbackAction::ReloadAfterCredit() {
    DataManager* data = DataManager::Instance();
    const PurchaseFeedback& f = data->feedback;
    if (f.backgroundCredits != creditsSeen_) {
        creditsSeen_ = f.backgroundCredits;
        reloadDue_ = true;
    }
    // After the pass that credited it, when nothing else runs.
    if (!reloadDue_ || data->isPurchase || data->isLoading) return;
    // Cleared before the page is looked at, so a credit that arrives while another page shows is
    // used up and causes no reload later.
    reloadDue_ = false;
    WebViewManager* host = engine::Engine::current().scene().findObjectOfType<WebViewManager>();
    if (host == nullptr) return;
    const std::string& shown = host->GetUrl();
    if (shown.empty()) return;
    // The shop page matches whatever its query is, while the purchase page must match in full,
    // query included.
    const bool shop = WithoutQuery(shown) == WithoutQuery(host->PageAddress("shop"));
    const bool purchasePage = !f.purchasePage.empty() && shown == f.purchasePage;
    if (!shop && !purchasePage) return;
    engine::trace("chrome", {{"piece", "credit_reload"}, {"page", shop ? "shop" : "purchase"}});
    host->WebViewLoad(shown);
}

PurchaseFeedbackAction::Explanation PurchaseFeedbackAction::ExplainPendingMark() const {
    Explanation e;
    e.text = pending_ > 1 ? "反映を待っている購入が " + std::to_string(pending_) + " 件あります。"
                          : "反映を待っている購入があります。";
    e.note = "お支払いは失われていません。通信が戻りしだい自動で反映されます。";
    engine::trace("chrome", {{"piece", "mark_explained"}, {"mark", "pending"}, {"count", pending_}});
    return e;
}

PurchaseFeedbackAction::Explanation PurchaseFeedbackAction::ExplainRefusedMark() const {
    Explanation e;
    e.text = "まだ反映されていない購入があります。";
    e.note = OrderLines(refusedKept_) + std::string(PurchaseNotices::kRefusedWayForward);
    e.support = true;
    engine::trace("chrome", {{"piece", "mark_explained"}, {"mark", "refused"}, {"order_ids", refusedKept_}});
    return e;
}

void PurchaseFeedbackAction::SetOverlay(bool on) {
    // Update calls this every frame; returning here keeps the trace and the walk over the footer's
    // buttons to real changes.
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
