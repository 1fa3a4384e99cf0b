// The native chrome around a purchase, which the pages never see:
//   - "通信中…" over the game's screen while a purchase the player started
//     runs, from about 0.3 s after the tap (quick answers show none), but
//     not while the store's own purchase screen waits for the player; the
//     footer takes no taps meanwhile (the window's overlay also keeps them
//     from the page);
//   - a short non-modal notice (a shop call of the player's purchase did
//     not get through, a link that only a phone opens), for a few seconds;
//   - a line under the page alert just shown (the reassurance under an
//     interrupted registration, the order id under a refusal);
//   - the header's pending mark while a charged purchase waits for its
//     registration (the pending receipt or the backlog holds one);
//   - the header's pending-payment mark (another shape) while the store
//     holds a payment of the player as pending (PurchaseFeedback::
//     pendingPayments); tapped, it explains itself (PendingPaymentMark).
// Each change is a trace event "chrome" (docs/trace.md).
#pragma once

#include <cstdint>
#include <string>

#include "kit/QuorvelSceneObject.h"

class PurchaseFeedbackAction : public QuorvelKit::QuorvelSceneObject {
public:
    static constexpr double kOverlayDelay = 0.3;   // seconds after the tap
    static constexpr double kNoticeSeconds = 4.0;  // how long a notice shows
    static constexpr std::string_view kBusyText = "通信中…";

    bool OverlayShown() const { return overlay_; }
    // The notice shown now, empty when none.
    const std::string& Notice() const { return notice_; }
    // The line under the latest alert, and a count that grows with each.
    const std::string& AlertNote() const { return alertNote_; }
    const std::string& AlertNoteFor() const { return alertNoteFor_; }
    std::uint64_t AlertNoteCount() const { return alertNoteCount_; }
    bool PendingMark() const { return pending_; }
    // How many payments the pending-payment mark stands for (0: not shown).
    std::size_t PendingPayments() const { return pendingPayments_; }

protected:
    void Update() override;

private:
    void SetOverlay(bool on);
    // The footer's buttons take taps or not.
    void FooterTakesTaps(bool on);

    bool overlay_ = false;
    std::string notice_;
    std::uint64_t noticeSeen_ = 0;
    double noticeUntil_ = 0.0;
    std::string alertNote_;
    std::string alertNoteFor_;
    std::uint64_t alertNoteCount_ = 0;
    bool pending_ = false;
    std::size_t pendingPayments_ = 0;
};
