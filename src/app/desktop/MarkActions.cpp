/*
 * Explains the header's purchase marks from the scene's `PurchaseFeedbackAction` and passes
 * support requests to the page host as a page message.
 */
#include "app/desktop/MarkActions.h"

#include "chrome/PurchaseFeedbackAction.h"
#include "engine/Trace.h"
#include "pagehost/WebViewManager.h"

namespace app {

bool isPurchaseMark(const std::string& object) { return object == "PendingMark" || object == "RefusedMark"; }

bool explainMark(engine::Engine& e, const std::string& object, platform::gtk::GameAlerts& alerts, bool recordOnly) {
    const auto* f = e.scene().findObjectOfType<PurchaseFeedbackAction>();
    if (f == nullptr) return false;
    // Any name but "PendingMark" counts as the refused mark, so callers check `isPurchaseMark`
    // first.
    const bool pending = object == "PendingMark";
    if (pending ? !f->PendingMark() : f->RefusedKept().empty()) return false;
    const PurchaseFeedbackAction::Explanation x = pending ? f->ExplainPendingMark() : f->ExplainRefusedMark();
    // Traced before the `recordOnly` test, so a recorded run leaves the same trace and also
    // returns true.
    engine::trace("alert", {{"text", x.text}, {"chrome", true}});
    if (!recordOnly) alerts.show(x.text, {}, x.note, x.support);
    return true;
}

void openSupportMail(engine::Engine& e) {
    engine::trace("chrome", {{"piece", "support_button"}});
    // The same mail the page's link opens.
    if (auto* host = e.scene().findObjectOfType<WebViewManager>()) host->OnPageMessage("support_mail:");
}

}  // namespace app
