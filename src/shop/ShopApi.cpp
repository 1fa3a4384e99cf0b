#include "shop/ShopApi.h"

#include "core/BuildSettings.h"
#include "core/DataManager.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Secrets.h"
#include "engine/Trace.h"
#include "net/WWWClient.h"
#include "shop/PurchaseRules.h"
#include "shop/ReceiptStore.h"

// The action is appended to the query as it is, without escaping, so it has to be plain URL text.
ShopApiBase::ShopApiBase(std::string tag, std::string action)
    : TAG(std::move(tag)), url(BuildSettings::current().shopApiHost + "/app/shop.php?action=" + action) {}

bool ShopApiBase::Send(const std::vector<std::pair<std::string, std::string>>& fields) {
    if (DataManager::Instance() == nullptr) {
        mRefused = true;
        return false;
    }
    if (!ShopGate::TakeShopCall(*this)) {
        engine::trace("shop_call_refused", {{"call", TAG}});
        mRefused = true;
        return false;
    }
    auto& www = sceneObject().addComponent<WWWKit::WWWClient>();
    // The call carries the session key, the player's id and receipts: they
    // go to the shop host and nowhere else a redirect could point.
    www.SetFollowRedirects(false);
    for (const auto& [name, value] : fields) www.AddData(name, value);
    www.Execute(url, static_cast<float>(time_out), nullptr, this);
    return true;
}

void ShopApiBase::End(ShopStatus status, std::optional<std::int32_t> errorCode, const std::string* answer) {
    mStatus = status;
    ShopGate::EndShopCall(*this);
    engine::TraceFields f{{"call", TAG}, {"status", std::string(StatusWord(status))}};
    if (errorCode) f["error_code"] = *errorCode;
    // An answer that is not an acceptance: its first bytes, so that a record
    // of the call shows what the server sent.
    if (answer != nullptr && (status != ShopStatus::Ok || errorCode.value_or(0) != 0))
        f["answer"] = engine::shownAnswer(*answer);
    engine::trace("shop_call_end", f);
    SendListener(status);
}

void ShopApiBase::OnSuccess(const std::string& result) {
    const ShopStatus status = ReadResult(result);
    End(status, status == ShopStatus::Ok ? DtoErrorCode() : std::nullopt, engine::traceEnabled() ? &result : nullptr);
}

void ShopApiBase::OnFailed(const std::string& error) {
    // Shop calls follow no redirect, so a 3xx answer ends here ("HTTP 307
    // redirect to other.example refused"): the one line that says so.
    if (error.rfind("HTTP 3", 0) == 0) engine::logError(TAG + ": " + error + "; shop calls follow no redirect");
    End(ShopStatus::Failed, std::nullopt);
}

void ShopApiBase::OnTimeout(const std::string&) { End(ShopStatus::TimedOut, std::nullopt); }

void ShopApiBase::SendListener(ShopStatus status) {
    const std::string word(StatusWord(status));
    endRequestListener.notifyContained("shop call end listener", word);
}

bool ShopApiBase::Loading() const { return ShopGate::HoldsShopCall(*this); }

void ShopApiBase::OnDestroy() {
    // Only the call in progress frees the flag: a refused call going away
    // must not let a second call run beside the one still loading.
    ShopGate::EndShopCall(*this);
}

void ShopCheckBuyApi::Request(const std::string& productId) { Send({{"product_id", productId}}); }

// Ok here means only that a result arrived. Whether the server agreed has to be read from
// dto->errorCode.
ShopStatus ShopCheckBuyApi::ReadResult(const std::string& result) {
    dto.emplace(result);
    return ShopStatus::Ok;
}

void ShopBuyApi::Request(const ReceiptData& receiptData) {
    // Kept because ReadResult gets only the answer's text and needs the receipt to file a refusal.
    mReceipt = receiptData;
    Send({{"product_id", receiptData.product_id},
          {"payload", receiptData.payload},
          {"signed_data", receiptData.signed_data},
          {"signature", receiptData.signature},
          {"receipt", receiptData.receipt}});
}

ShopStatus ShopBuyApi::ReadResult(const std::string& result) {
    // Parsed into a local first, so an unusable answer leaves dto untouched.
    ShopBuyDto read(result);
    if (!read.answered) {
        engine::logError(TAG + ": the answer is no result with an error code; the receipt stays");
        return ShopStatus::Failed;
    }
    dto.emplace(std::move(read));
    // A refusal is the server's decision, but it may pass (an expired
    // session): the receipt is kept on the refused list for later starts.
    if (dto->errorCode != 0) refusalUnstored = !ReceiptStore::Refused(mReceipt, dto->errorCode);
    return ShopStatus::Ok;
}

// Sends no form fields: the action in the URL is the whole request.
void ShopDataApi::Request() { Send({}); }

ShopStatus ShopDataApi::ReadResult(const std::string& result) {
    dto.emplace(result);
    return ShopStatus::Ok;
}
