// What the native chrome tells the player about purchases, written by the
// shop (and by the app for a link that only a phone opens), read by the
// chrome on every frame. The pages never see any of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PurchaseFeedback {
    // A purchase the player started runs (from the product tap until its
    // flow ends); since when, in real seconds. Recovery passes never set it.
    bool playerPurchase = false;
    double playerPurchaseSince = 0.0;

    // The latest short non-modal notice, and a count that grows with each
    // one (the same text twice is two notices).
    std::string notice;
    std::uint64_t noticeCount = 0;

    // Shown under the latest page alert: the reassurance under an
    // interrupted or timed-out registration, or the order id under a
    // refusal. Counted like the notices.
    std::string alertNote;
    std::string alertNoteFor;  // the alert's own text
    std::uint64_t alertNoteCount = 0;
    // The note comes with a button that opens the support mail.
    bool alertNoteSupport = false;

    // A message of the chrome's own, shown as an alert in the game's style
    // (never one of the page's): the text, a line under it, whether it has
    // the support button. Counted like the notices.
    std::string chromeAlert;
    std::string chromeAlertNote;
    bool chromeAlertSupport = false;
    std::uint64_t chromeAlertCount = 0;

    // Registrations credited that the player did not start in this run (a
    // start's or a background pass's), counted; and the page the player's
    // latest purchase was started from.
    std::uint64_t backgroundCredits = 0;
    std::string purchasePage;

    // Grows whenever the refused purchases change (the header's mark).
    std::uint64_t refusedChanges = 0;

    // A purchase the store charged whose receipt storage refused: it stays
    // owned in the store until a recovery registers it. The pending mark
    // shows for it as for a stored receipt.
    bool chargedUnstored = false;

    // The packs whose payment the store holds as pending (the player pays
    // later): the header's pending-payment mark shows while there is one.
    std::vector<std::string> pendingPayments;

    void Notice(std::string text) {
        notice = std::move(text);
        ++noticeCount;
    }
    void AlertNote(std::string text, std::string forAlert, bool support = false) {
        alertNote = std::move(text);
        alertNoteFor = std::move(forAlert);
        alertNoteSupport = support;
        ++alertNoteCount;
    }
    void ChromeAlert(std::string text, std::string note, bool support) {
        chromeAlert = std::move(text);
        chromeAlertNote = std::move(note);
        chromeAlertSupport = support;
        ++chromeAlertCount;
    }
};
