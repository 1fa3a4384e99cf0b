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

    // The packs whose payment the store holds as pending (the player pays
    // later): the header's pending-payment mark shows while there is one.
    std::vector<std::string> pendingPayments;

    void Notice(std::string text) {
        notice = std::move(text);
        ++noticeCount;
    }
    void AlertNote(std::string text, std::string forAlert) {
        alertNote = std::move(text);
        alertNoteFor = std::move(forAlert);
        ++alertNoteCount;
    }
};
