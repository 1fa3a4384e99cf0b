#include "app/desktop/DesktopScenarioHost.h"

#include <gtk/gtk.h>

#include <cstring>

#include "app/desktop/MarkActions.h"
#include "engine/Log.h"

namespace app {

namespace {
// The shown button named `name` among `w` and its children; of several,
// the one found last (a dialog added over the window lies last).
GtkWidget* shownButton(GtkWidget* w, const char* name) {
    if (!gtk_widget_get_visible(w)) return nullptr;
    GtkWidget* found = nullptr;
    if (GTK_IS_BUTTON(w) && std::strcmp(gtk_widget_get_name(w), name) == 0) found = w;
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c != nullptr; c = c->next)
            if (GtkWidget* f = shownButton(GTK_WIDGET(c->data), name)) found = f;
        g_list_free(children);
    }
    return found;
}
}  // namespace

void DesktopScenarioHost::runFrames(std::uint64_t frames, engine::Pacing) {
    // Generous: a frame takes 1/60 s unless the machine is very busy.
    const double timeout = 10.0 + static_cast<double>(frames) / 10.0;
    if (!host_.window().runFrames(frames, timeout) && !host_.window().closed()) {
        engine::logError("scenario: the window ran fewer frames than asked within " + std::to_string(timeout) + " s");
    }
}

void DesktopScenarioHost::runFor(double seconds, engine::Pacing) { host_.window().runFor(seconds); }

bool DesktopScenarioHost::stopRequested() const { return host_.window().closed(); }

void DesktopScenarioHost::acted() { host_.window().wake(); }

void DesktopScenarioHost::pageMessage(const std::string& text) {
    if (auto* view = host_.webViews().currentView()) {
        view->deliverMessage(text);
    } else {
        engine::logError("scenario: no web view to deliver a page message to");
    }
}

void DesktopScenarioHost::loadError(const std::string& errorNumber) {
    if (auto* view = host_.webViews().currentView()) {
        view->deliverLoadError(errorNumber);
    } else {
        engine::logError("scenario: no web view to deliver a load error to");
    }
}

bool DesktopScenarioHost::pointer(const std::string& objectName, engine::PointerAction action) {
    // The store's purchase dialog (Buy, Pay later, Cancel) and the chrome's
    // alerts (OK, support): a click presses the button as the player's
    // would; false when none shows.
    if (objectName == "BuyButton" || objectName == "CancelButton" || objectName == "PayLaterButton" ||
        objectName == "AlertOkButton" || objectName == "SupportButton") {
        GtkWidget* button = shownButton(GTK_WIDGET(host_.window().window()), objectName.c_str());
        if (button == nullptr) return false;
        if (action == engine::PointerAction::Click) gtk_button_clicked(GTK_BUTTON(button));
        return true;
    }
    // The header's marks explain themselves when clicked.
    if (isPurchaseMark(objectName)) {
        return action != engine::PointerAction::Click ||
               explainMark(engine_, objectName, host_.window().alerts(), host_.recordAlerts());
    }
    if (objectName != "RetryButton") return ScenarioHost::pointer(objectName, action);
    // Only a click presses it; a press or release alone does nothing.
    if (action != engine::PointerAction::Click) return host_.window().failurePanelShown();
    return host_.window().pressRetry();
}

}  // namespace app
