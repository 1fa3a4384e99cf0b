// What the native chrome shows in one frame: the header status panel, the
// footer's six buttons and the news line, read from the engine's widgets
// after each frame. The window redraws only when this changes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform::gtk {

struct ChromeModel {
    // Offsets of a panel from where it started, in canvas units (y up, as
    // the scene's transforms): a panel moved away by the page host is drawn
    // there, outside the window.
    struct Panel {
        bool present = false;  // the panel object exists and is active
        float offsetX = 0;
        float offsetY = 0;
        bool operator==(const Panel&) const = default;
    };
    struct Header {
        Panel panel;
        std::string gold, servicePoints, name, job, level;
        float life = 0, mana = 0, exp = 0;  // bar fills, 0 to 1
        bool pendingMark = false;           // a charged purchase waits for its registration
        int pendingCount = 0;               // how many do
        bool refusedMark = false;           // a refused purchase is registered again at later starts
        std::size_t pendingPayments = 0;    // payments the store holds as pending (the player pays later)
        bool operator==(const Header&) const = default;
    };
    struct Button {
        std::string object;    // scene object name, the target of clicks
        std::string iconFile;  // the sprite's file, empty for none
        bool highlighted = false;
        bool pressed = false;  // held down under the pointer now
        bool operator==(const Button&) const = default;
    };
    struct Footer {
        Panel panel;
        std::array<Button, 6> buttons;
        bool operator==(const Footer&) const = default;
    };
    struct News {
        Panel panel;
        std::string text;
        bool operator==(const News&) const = default;
    };

    // The purchase chrome over the page: the busy layer's text and the
    // notice (empty: not shown), the note under an alert (for the alert of
    // that text; the count grows with each note).
    struct Purchase {
        std::string busy, notice, alertNote, alertNoteFor;
        std::uint64_t alertNoteCount = 0;
        bool alertNoteSupport = false;  // the note comes with the support button
        // The chrome's own alert (its text, note and support button), counted.
        std::string chromeAlert, chromeAlertNote;
        bool chromeAlertSupport = false;
        std::uint64_t chromeAlertCount = 0;
        bool operator==(const Purchase&) const = default;
    };

    // Screen pixels per canvas unit (the scene canvas' scale factor).
    float scale = 0.6f;
    Header header;
    Footer footer;
    News news;
    Purchase purchase;
    bool operator==(const ChromeModel&) const = default;
};

}  // namespace platform::gtk
