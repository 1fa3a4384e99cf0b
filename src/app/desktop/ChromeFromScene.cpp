/*
 * Carries state between the scene and the GTK chrome in both directions. readChrome copies panels,
 * texts, gauges, button icons and purchase notices into a ChromeModel, while the remaining public
 * functions bring pointer events, the canvas scale and page reloads back into the scene. The
 * lookups are kept in function-local static handles, which are shared by every call in the
 * process, whichever engine is passed, and are searched again once a handle is empty.
 */
#include "app/desktop/ChromeFromScene.h"

#include <array>

#include "chrome/HeaderAction.h"
#include "chrome/NewsAction.h"
#include "chrome/PurchaseFeedbackAction.h"
#include "core/FooterButtons.h"
#include "engine/Pointer.h"
#include "engine/Widgets.h"
#include "pagehost/WebViewManager.h"
#include "pagehost/WebViewObject.h"

namespace app {

namespace {

// Whether a panel is drawn: its object is active and its own renderer (if
// any) is on; and how far the page host moved it from its start position.
void readPanel(const engine::SceneObject* obj, engine::Vec3 start, bool started,
               platform::gtk::ChromeModel::Panel& out) {
    // Reset first, so each early return leaves a default panel instead of the values of the
    // previous call.
    out = {};
    if (obj == nullptr || !obj->activeInHierarchy()) return;
    // A panel without a renderer of its own counts as drawn; only a renderer that is switched off
    // hides it.
    if (const auto* r = obj->getComponent<engine::Renderer>(); r != nullptr && !r->enabled()) return;
    out.present = true;
    // Until the page host has started there is no start position to compare with, so the offsets
    // keep their defaults. Afterwards a panel that started at y 100 and now stands at 130 gets
    // offsetY 30.
    if (!started) return;
    const engine::Vec3 p = obj->transform().position();
    out.offsetX = p.x - start.x;
    out.offsetY = p.y - start.y;
}

void readText(const engine::Handle<engine::Text>& t, std::string& out) {
    if (const engine::Text* text = t.get()) {
        out = text->text();
    } else {
        out.clear();
    }
}

float readFill(const engine::Handle<engine::Slider>& s) {
    const engine::Slider* slider = s.get();
    // An empty or reversed range reads as 0, which also keeps the division below from dividing by
    // zero. A value of 30 in a range of 0 to 120 gives 0.25.
    if (slider == nullptr || slider->maxValue() <= slider->minValue()) return 0.0f;
    return (slider->value() - slider->minValue()) / (slider->maxValue() - slider->minValue());
}

// The page host of the scene, found once and kept while it lives (without
// the singleton's "is nothing" line when a scene has none).
WebViewManager* pageHost(engine::Engine& e) {
    static engine::Handle<WebViewManager> cached;
    // A scene without a page host is searched again on every call, so a host that is added later
    // is still picked up.
    if (!cached) cached = e.scene().findObjectOfType<WebViewManager>();
    return cached.get();
}

// The purchase chrome (busy layer, notice, alert note, pending mark).
void readPurchaseChrome(engine::Engine& e, platform::gtk::ChromeModel& out) {
    static engine::Handle<PurchaseFeedbackAction> cached;
    if (!cached) cached = e.scene().findObjectOfType<PurchaseFeedbackAction>();
    auto& p = out.purchase;
    const PurchaseFeedbackAction* f = cached.get();
    if (f == nullptr) {
        // Clears the alert counts along with the texts, so nothing of a feedback object that is
        // gone stays in the model.
        p = {};
        out.header.pendingMark = false;
        out.header.pendingCount = 0;
        out.header.refusedMark = false;
        out.header.pendingPayments = 0;
        return;
    }
    p.busy = f->OverlayShown() ? std::string(PurchaseFeedbackAction::kBusyText) : std::string();
    p.notice = f->Notice();
    // The count is the change mark: the note and its companions are copied only when it differs
    // from the one in the model, and the model then takes the new count. A note whose text changes
    // without a new count is not picked up. The chrome alert below works the same way.
    if (p.alertNoteCount != f->AlertNoteCount()) {
        p.alertNote = f->AlertNote();
        p.alertNoteFor = f->AlertNoteFor();
        p.alertNoteCount = f->AlertNoteCount();
        p.alertNoteSupport = f->AlertNoteSupport();
    }
    if (p.chromeAlertCount != f->ChromeAlertCount()) {
        p.chromeAlert = f->ChromeAlert();
        p.chromeAlertNote = f->ChromeAlertNote();
        p.chromeAlertSupport = f->ChromeAlertSupport();
        p.chromeAlertCount = f->ChromeAlertCount();
    }
    out.header.pendingMark = f->PendingMark();
    out.header.pendingCount = f->PendingCount();
    out.header.refusedMark = !f->RefusedKept().empty();
    out.header.pendingPayments = f->PendingPayments();
}

}  // namespace

void readChrome(engine::Engine& e, platform::gtk::ChromeModel& out, bool retrying) {
    WebViewManager* host = pageHost(e);
    engine::Scene& scene = e.scene();
    const bool started = host != nullptr && host->started();
    if (host != nullptr) {
        // Without a host or its canvas the model keeps the scale it had.
        if (const engine::Canvas* c = host->MainCanvas.get()) out.scale = c->scaleFactor;
    }

    // The host's own reference comes first; the search by name serves scenes without a host or
    // with that reference unset. Footer and news area are chosen in the same way.
    engine::SceneObject* header =
        host != nullptr && host->headerPanel ? host->headerPanel.get() : scene.find("HeaderPanel");
    readPanel(header, started ? host->HeaderStartPos() : engine::Vec3{0.0f}, started, out.header.panel);
    if (const HeaderAction* h = header != nullptr ? header->getComponent<HeaderAction>() : nullptr) {
        readText(h->char_gold, out.header.gold);
        readText(h->service_p, out.header.servicePoints);
        readText(h->charname, out.header.name);
        readText(h->jobname, out.header.job);
        readText(h->charlv, out.header.level);
        out.header.life = readFill(h->LIFESlider);
        out.header.mana = readFill(h->MANASlider);
        out.header.exp = readFill(h->EXPSlider);
    }

    engine::SceneObject* footer =
        host != nullptr && host->footerPanel ? host->footerPanel.get() : scene.find("FooterPanel");
    readPanel(footer, started ? host->FooterStartPos() : engine::Vec3{0.0f}, started, out.footer.panel);
    // The buttons' images, found by name once and kept while they live.
    // While the page host keeps its view hidden after a failed load no page
    // is shown, so no page's button is lit (the page that lit one is gone);
    // nor while the page is loaded again from the retry button (`retrying`).
    static std::array<engine::Handle<engine::Image>, kFooterButtons.size()> images;
    // A non-empty address means that a started host is keeping its view hidden.
    const bool noPage = retrying || !hiddenPageAddress(e).empty();
    for (std::size_t i = 0; i < kFooterButtons.size(); ++i) {
        auto& b = out.footer.buttons[i];
        b.object = kFooterButtons[i].object;
        b.highlighted = false;
        // Looked up only while the handle is empty, so a button created later is found on a later
        // call. Without a footer the images are ignored even if they were found before.
        if (!images[i] && footer != nullptr) {
            if (const engine::SceneObject* obj = scene.find(kFooterButtons[i].object))
                images[i] = obj->getComponent<engine::Image>();
        }
        const engine::Image* img = footer != nullptr ? images[i].get() : nullptr;
        if (img != nullptr && img->sprite()) {
            const std::string& path = img->sprite()->resourcePath;
            // The sprite's name tells whether the button is lit: a path ending in "_on" is, any
            // other is not. The length test must come first, since for a shorter path size() - 3
            // would wrap around and compare would throw.
            b.highlighted = path.size() >= 3 && path.compare(path.size() - 3, 3, "_on") == 0;
            // A pointer, so that choosing between the two icons copies no string; the model's
            // string is assigned only when the file really differs.
            const std::string* file = &img->sprite()->file.native();
            if (b.highlighted && noPage) {
                const auto& off = e.resources().findFileCached(kFooterButtons[i].offIcon, engine::ResourceKind::Sprite);
                // When no off icon is found the button keeps its lit image, and highlighted stays
                // true to match it.
                if (off) {
                    file = &off->native();
                    b.highlighted = false;
                }
            }
            if (b.iconFile != *file) b.iconFile = *file;
        } else {
            b.iconFile.clear();
        }
    }

    engine::SceneObject* news = host != nullptr && host->newsArea ? host->newsArea.get() : scene.find("NewsArea");
    readPanel(news, started ? host->NewsAreaStartPos() : engine::Vec3{0.0f}, started, out.news.panel);
    if (const NewsAction* n = news != nullptr ? news->getComponent<NewsAction>() : nullptr) {
        readText(n->news_text, out.news.text);
    } else {
        out.news.text.clear();
    }
    readPurchaseChrome(e, out);
}

// Translates the GTK layer's event type into the engine's, one to one, and sends it to the object
// of that name. A new kind of pointer event needs its own case here, or it would arrive as a
// click.
void deliverPointer(engine::Engine& e, const std::string& object, platform::gtk::PointerEvent event) {
    engine::PointerAction action = engine::PointerAction::Click;
    switch (event) {
        case platform::gtk::PointerEvent::Press: action = engine::PointerAction::Press; break;
        case platform::gtk::PointerEvent::Release: action = engine::PointerAction::Release; break;
        case platform::gtk::PointerEvent::Click: action = engine::PointerAction::Click; break;
        case platform::gtk::PointerEvent::DoubleClick: action = engine::PointerAction::DoubleClick; break;
    }
    engine::dispatchPointer(e.scene(), object, action);
}

void applyCanvasScale(engine::Engine& e, double scale) {
    WebViewManager* host = pageHost(e);
    // The search through the scene is only for scenes without a host. A host whose canvas is unset
    // leaves the scale unchanged.
    engine::Canvas* canvas = host != nullptr ? host->MainCanvas.get() : e.scene().findObjectOfType<engine::Canvas>();
    if (canvas != nullptr) canvas->scaleFactor = static_cast<float>(scale);
}

// Returns the view's last address only when the host has started and its view exists but is
// hidden. Empty therefore covers several cases: no host, not started, no view yet, or a page on
// show. readChrome uses the result to decide whether a footer button may be lit.
std::string hiddenPageAddress(engine::Engine& e) {
    WebViewManager* host = pageHost(e);
    if (host == nullptr || !host->started()) return {};
    const WebViewObject* view = host->webViewObject.get();
    if (view == nullptr || !view->hasView() || view->visible()) return {};
    return view->lastUrl();
}

// Goes through the host's own load call rather than straight to the view, and does nothing when
// the scene has no host.
void loadPageAgain(engine::Engine& e, const std::string& address) {
    if (WebViewManager* host = pageHost(e)) host->WebViewLoad(address);
}

}  // namespace app
