/*
 * Turns the result of a registration into player texts, which go to the feedback held by
 * DataManager, and into trace events. The number of refused starts that ReceiptStore keeps for a
 * record decides how loud a refusal is: an alert note at zero, silence in between, a chrome alert
 * at the limit. Without a DataManager the texts are dropped, but refusals still return their
 * answer.
 */
#include "shop/PurchaseNotices.h"

#include "core/DataManager.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "shop/ReceiptStore.h"
#include "shop/ShopRecords.h"

namespace {

constexpr std::string_view kDone = "購入処理が完了しました。";
constexpr std::string_view kRefused = "購入処理がエラーになりました。";
constexpr std::string_view kOrderId = "注文番号: ";

PurchaseFeedback* Feedback() {
    DataManager* data = DataManager::Instance();
    return data != nullptr ? &data->feedback : nullptr;
}

std::string OrderLine(const ReceiptData& record) {
    const std::string order = ReceiptStore::OrderId(record);
    return order.empty() ? std::string() : std::string(kOrderId) + order + "\n";
}

}  // namespace

namespace PurchaseNotices {

std::string PackName(std::string_view product_id) {
    // A row without a positive num is passed over, so the id's own digits are used instead.
    if (DataManager* data = DataManager::Instance(); data != nullptr && data->shop_data) {
        for (const ShopData& row : *data->shop_data) {
            if (row.product_id && *row.product_id == product_id && row.num > 0) {
                return "SP " + std::to_string(row.num);
            }
        }
    }
    // Walks back to where the trailing digits begin: for "pack_500" it stops at 5, giving "SP
    // 500". Leading zeros stay, and an id of digits alone is used whole.
    std::size_t digits = product_id.size();
    while (digits > 0 && product_id[digits - 1] >= '0' && product_id[digits - 1] <= '9') --digits;
    if (digits < product_id.size()) return "SP " + std::string(product_id.substr(digits));
    return std::string(product_id);
}

void Credited(const ReceiptData& record, bool player) {
    PurchaseFeedback* f = Feedback();
    if (f == nullptr || player) return;
    std::string line = PackName(record.product_id) + " の購入が反映されました。";
    // Traced first, because the next call moves the text away.
    engine::trace("purchase_alert_note", {{"text", line}});
    f->AlertNote(std::move(line), std::string(kDone));
    ++f->backgroundCredits;
    // A credited retry of a refused purchase takes its mark away.
    ++f->refusedChanges;
}

bool Refused(const ReceiptData& record, int code, bool found) {
    PurchaseFeedback* f = Feedback();
    // Counted before the branches, so silent refusals change the counter too.
    if (f != nullptr) ++f->refusedChanges;
    const int starts = ReceiptStore::RefusedStarts(record);
    const std::string order = ReceiptStore::OrderId(record);
    // The limit must be tested before the plain "more than zero" below, which would otherwise
    // swallow the last notice.
    if (starts >= ReceiptStore::kRefusedStarts) {
        engine::trace("purchase_not_credited",
                      {{"order_id", order}, {"product_id", record.product_id}, {"code", code}, {"starts", starts}});
        engine::logError("PurchaseAction: purchase not credited after its last retry: order " +
                         (order.empty() ? std::string("(none)") : order) + ", product " + record.product_id +
                         ", code " + std::to_string(code));
        if (f != nullptr) {
            f->ChromeAlert(std::string(kNotCredited), OrderLine(record) + std::string(kNotCreditedWayForward), true);
        }
        return false;
    }
    if (starts > 0) {
        engine::trace("purchase_retry_refused", {{"order_id", order}, {"code", code}, {"starts", starts}});
        return false;
    }
    // Reached only with zero refused starts: a purchase found by a recovery gets no alert even on
    // its first refusal.
    if (found) return false;
    if (f != nullptr) {
        std::string note = OrderLine(record) + std::string(kRefusedWayForward);
        engine::trace("purchase_alert_note", {{"text", note}});
        f->AlertNote(std::move(note), std::string(kRefused), true);
    }
    // True even when there was no feedback to write the note to.
    return true;
}

bool Quiet(const ReceiptData& record) { return ReceiptStore::RefusedStarts(record) > 0; }

void Unavailable() {
    if (PurchaseFeedback* f = Feedback()) {
        f->Notice(std::string(kUnavailable));
        engine::trace("purchase_notice", {{"text", std::string(kUnavailable)}});
    }
}

}  // namespace PurchaseNotices
