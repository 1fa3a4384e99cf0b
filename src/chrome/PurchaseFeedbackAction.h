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
//     registration (the pending receipt or the backlog holds one), with
//     their count, and its refused mark while a refused purchase is still
//     registered again at later starts; tapped, each explains itself;
//   - the chrome's own alerts (the notice after a refused purchase's last
//     retry);
//   - the page reloaded after a credit the player did not start in this run
//     when it is the shop page or the page of the player's latest purchase.
//   - the header's pending-payment mark (another shape) while the store
//     holds a payment of the player as pending (PurchaseFeedback::
//     pendingPayments); tapped, it explains itself (PendingPaymentMark).
// Each change is a trace event "chrome" (docs/trace.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    bool PendingMark() const { return pending_ > 0; }
    // How many charged purchases wait for their registration (refused ones
    // registered again are counted by the refused mark instead).
    int PendingCount() const { return pending_; }
    // The order ids of the refused purchases still registered again at
    // later starts (the refused mark shows while there is one).
    const std::vector<std::string>& RefusedKept() const { return refusedKept_; }
    // The chrome's latest own alert and its count.
    const std::string& ChromeAlert() const { return chromeAlert_; }
    const std::string& ChromeAlertNote() const { return chromeAlertNote_; }
    bool ChromeAlertSupport() const { return chromeAlertSupport_; }
    std::uint64_t ChromeAlertCount() const { return chromeAlertCount_; }
    bool AlertNoteSupport() const { return alertNoteSupport_; }

    // What a mark says when tapped: an alert's text and its note (the
    // refused mark's has the support button). Traced.
    struct Explanation {
        std::string text, note;
        bool support = false;
    };
    Explanation ExplainPendingMark() const;
    Explanation ExplainRefusedMark() const;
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
    void ReadMarks(double now);
    void ReloadAfterCredit();

    int pending_ = 0;
    std::vector<std::string> refusedKept_;
    std::uint64_t refusedSeen_ = 0;
    double marksReadAt_ = -1.0;
    bool pendingAny_ = false;
    std::string chromeAlert_, chromeAlertNote_;
    bool chromeAlertSupport_ = false;
    std::uint64_t chromeAlertCount_ = 0;
    bool alertNoteSupport_ = false;
    std::uint64_t creditsSeen_ = 0;
    bool reloadDue_ = false;
    std::size_t pendingPayments_ = 0;
};
