// The shop server's three calls, one scene component each: check_buy, buy
// and data. A call is a form POST over HTTPS to the shop API host, sent once
// with the HTTP kit's client; it ends by delivering exactly one status word
// ("OK", "FAILED", "TIMEOUT") to its listeners. At most one shop call runs at
// a time (DataManager::isLoading, taken and freed through ShopGate): a
// Request while another call is loading sends nothing and delivers nothing
// (Loading() stays false).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Listeners.h"
#include "net/WWWCallback.h"
#include "shop/ReceiptData.h"
#include "shop/ShopDtos.h"
#include "shop/ShopStatus.h"

// What the three calls share: the listeners, the loading flag, the transfer.
class ShopApiBase : public engine::Component, public WWWKit::WWWCallback {
public:
    using EndRequestListener = std::function<void(const std::string& status)>;

    // Adds one listener; the id removes it again.
    int Subscribe(EndRequestListener l) { return endRequestListener.add(std::move(l), TAG); }
    void Unsubscribe(int id) { endRequestListener.remove(id); }
    // Whether this call is the one in progress (started and not reported).
    bool Loading() const;
    // Whether Request was refused (another shop call runs): nothing was
    // sent and no status will follow.
    bool Refused() const { return mRefused; }
    // How the call ended (meaningful once its listeners were told).
    ShopStatus Status() const { return mStatus; }

    void OnSuccess(const std::string& result) override;
    void OnFailed(const std::string& result) override;
    void OnTimeout(const std::string& result) override;

protected:
    ShopApiBase(std::string tag, std::string action);
    // Starts the call with these form fields; false when refused.
    bool Send(const std::vector<std::pair<std::string, std::string>>& fields);
    // Builds `dto` from the result; returns the status to deliver.
    virtual ShopStatus ReadResult(const std::string& result) = 0;
    virtual std::optional<std::int32_t> DtoErrorCode() const = 0;
    void SendListener(ShopStatus status);
    void OnDestroy() override;

    std::string TAG;
    std::string url;
    std::int32_t time_out = 10;

private:
    // `answer`: the body read, shown in the record when it is no acceptance.
    void End(ShopStatus status, std::optional<std::int32_t> errorCode, const std::string* answer = nullptr);
    engine::Listeners<const std::string&> endRequestListener;
    bool mRefused = false;
    ShopStatus mStatus = ShopStatus::Failed;
};

class ShopCheckBuyApi : public ShopApiBase {
public:
    using EndRequestListener = ShopApiBase::EndRequestListener;
    ShopCheckBuyApi() : ShopApiBase("ShopCheckBuyApi", "check_buy") {}
    void Request(const std::string& productId);
    std::optional<ShopCheckBuyDto> dto;

protected:
    ShopStatus ReadResult(const std::string& result) override;
    std::optional<std::int32_t> DtoErrorCode() const override {
        return dto ? std::optional<std::int32_t>(dto->errorCode) : std::nullopt;
    }
};

class ShopBuyApi : public ShopApiBase {
public:
    using EndRequestListener = ShopApiBase::EndRequestListener;
    ShopBuyApi() : ShopApiBase("ShopBuyApi", "buy") {}
    void Request(const ReceiptData& receiptData);
    std::optional<ShopBuyDto> dto;
    // A refusal was answered but its move to the refused list did not reach
    // storage: the receipt is still where it was stored.
    bool refusalUnstored = false;

protected:
    // Only an answer with an integer "error_code" is "OK"; anything else is
    // "FAILED" and the receipt stays. A refusal (non-zero code) is the
    // server's own decision: the receipt moves to the refused list.
    ShopStatus ReadResult(const std::string& result) override;
    std::optional<std::int32_t> DtoErrorCode() const override {
        return dto ? std::optional<std::int32_t>(dto->errorCode) : std::nullopt;
    }

private:
    ReceiptData mReceipt;
};

class ShopDataApi : public ShopApiBase {
public:
    using EndRequestListener = ShopApiBase::EndRequestListener;
    ShopDataApi() : ShopApiBase("ShopDataApi", "data") {}
    void Request();
    std::optional<ShopDataDto> dto;

protected:
    ShopStatus ReadResult(const std::string& result) override;
    std::optional<std::int32_t> DtoErrorCode() const override {
        return dto ? std::optional<std::int32_t>(dto->errorCode) : std::nullopt;
    }
};
