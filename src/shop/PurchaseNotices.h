// What the player is told around a registration, beyond the purchase flow's
// own alerts: the pack a completion alert stands for when the player did not
// start that registration in this run, a refused purchase's order id with
// the way forward, the silence of its retries at later starts, and the one
// notice after its last retry. Written to the chrome's feedback
// (DataManager::feedback); each is a trace event.
#pragma once

#include <string>
#include <string_view>

#include "shop/ReceiptData.h"

namespace PurchaseNotices {

// The line under a refusal's alert and in the refused mark's explanation.
inline constexpr std::string_view kRefusedWayForward =
    "次回の起動時に自動で確認し直しますが、解決しないときはお問い合わせください。";
// The notice after the last retry of a refused purchase.
inline constexpr std::string_view kNotCredited = "購入を反映できませんでした。";
inline constexpr std::string_view kNotCreditedWayForward =
    "何度か確認しましたが反映できませんでした。お手数ですがお問い合わせください。";
// A check_buy accepted without a product or a payload: the server answered,
// but nothing can be bought.
inline constexpr std::string_view kUnavailable = "ただいま購入できません。時間をおいてお試しください。";

// "SP 500" for the pack of `product_id` (the shop's product list when it has
// the product, else the number at the end of the id, else the id itself).
std::string PackName(std::string_view product_id);

// The completion alert of `record` was just shown; `player`: the player
// started that purchase in this run. Otherwise a line under the alert names
// the pack, and the credit counts as a background one (the page may reload).
void Credited(const ReceiptData& record, bool player);

// The shop refused the registration of `record` with `code` (the refused
// list holds it already); `found`: found by a recovery inventory. Whether
// the refusal's alert is shown: only a first refusal of a purchase not
// found is. A retry at a later start stays silent; the last one tells the
// player once (an error line and a trace event for support), and a first
// refusal gets its order id and way forward under the alert.
bool Refused(const ReceiptData& record, int code, bool found);

// Whether the failure alerts of `record` stay unshown (interrupted, timed
// out): a refused purchase registered again at a later start.
bool Quiet(const ReceiptData& record);

// The notice for a check_buy accepted without a product or a payload.
void Unavailable();

}  // namespace PurchaseNotices
