#include "shop/ShopApi.h"

#include "core/BuildSettings.h"
#include "core/DataManager.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "net/WWWClient.h"

ShopApiBase::ShopApiBase(std::string tag, std::string action)
    : TAG(std::move(tag)), url(BuildSettings::current().shopApiHost + "/app/shop.php?action=" + action) {}

bool ShopApiBase::Send(const std::vector<std::pair<std::string, std::string>>& fields) {
    DataManager* data = DataManager::Instance();
    if (data == nullptr) return false;
    if (data->isLoading) {
        engine::trace("shop_call_refused", {{"call", TAG}});
        return false;
    }
    data->isLoading = true;
    mLoading = true;
    auto& www = sceneObject().addComponent<WWWKit::WWWClient>();
    for (const auto& [name, value] : fields) www.AddData(name, value);
    www.Execute(url, static_cast<float>(time_out), nullptr, this);
    return true;
}

void ShopApiBase::End(const std::string& status, std::optional<std::int32_t> errorCode) {
    mLoading = false;
    if (DataManager* data = DataManager::Instance()) data->isLoading = false;
    engine::TraceFields f{{"call", TAG}, {"status", status}};
    if (errorCode) f["error_code"] = *errorCode;
    engine::trace("shop_call_end", f);
    SendListener(status);
}

void ShopApiBase::OnSuccess(const std::string& result) {
    const std::string status = ReadResult(result);
    End(status, status == "OK" ? DtoErrorCode() : std::nullopt);
}

void ShopApiBase::OnFailed(const std::string&) { End("FAILED", std::nullopt); }

void ShopApiBase::OnTimeout(const std::string&) { End("TIMEOUT", std::nullopt); }

void ShopApiBase::SendListener(const std::string& status) {
    // A listener may unsubscribe or destroy things: walk a copy.
    const auto listeners = endRequestListener;
    for (const auto& l : listeners) {
        if (l) l(status);
    }
}

void ShopApiBase::OnDestroy() {
    // Only the call in progress frees the flag: a refused call going away
    // must not let a second call run beside the one still loading.
    if (!mLoading) return;
    mLoading = false;
    if (DataManager* data = DataManager::Instance()) data->isLoading = false;
}

void ShopCheckBuyApi::Request(const std::string& productId) { Send({{"product_id", productId}}); }

std::string ShopCheckBuyApi::ReadResult(const std::string& result) {
    dto.emplace(result);
    return "OK";
}

void ShopBuyApi::Request(const PrimeManager::ReceiptData& receiptData) {
    mReceipt = receiptData;
    Send({{"product_id", receiptData.product_id},
          {"payload", receiptData.payload},
          {"signed_data", receiptData.signed_data},
          {"signature", receiptData.signature},
          {"receipt", receiptData.receipt}});
}

std::string ShopBuyApi::ReadResult(const std::string& result) {
    ShopBuyDto read(result);
    if (!read.answered) {
        engine::logError(TAG + ": the answer is no result with an error code; the receipt stays");
        return "FAILED";
    }
    dto.emplace(std::move(read));
    if (dto->errorCode != 0) PrimeManager::ReceiptAnswered(mReceipt);
    return "OK";
}

void ShopDataApi::Request() { Send({}); }

std::string ShopDataApi::ReadResult(const std::string& result) {
    dto.emplace(result);
    return "OK";
}
