// The shop server's three calls, one scene component each: check_buy, buy
// and data. A call is a form POST over HTTPS to the shop API host, sent once
// with the HTTP kit's client; it ends by delivering exactly one status word
// ("OK", "FAILED", "TIMEOUT") to its listeners. At most one shop call runs at
// a time (DataManager::isLoading): a Request while another call is loading
// sends nothing and delivers nothing (Loading() stays false).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "net/WWWCallback.h"
#include "shop/PrimeManager.h"
#include "shop/ShopDtos.h"

// What the three calls share: the listeners, the loading flag, the transfer.
class ShopApiBase : public engine::Component, public WWWKit::WWWCallback {
public:
    using EndRequestListener = std::function<void(const std::string& status)>;

    void Subscribe(EndRequestListener l) { endRequestListener.push_back(std::move(l)); }
    void UnsubscribeAll() { endRequestListener.clear(); }
    // Whether this call is the one in progress (started and not reported).
    bool Loading() const { return mLoading; }

    void OnSuccess(const std::string& result) override;
    void OnFailed(const std::string& result) override;
    void OnTimeout(const std::string& result) override;

protected:
    ShopApiBase(std::string tag, std::string action);
    // Starts the call with these form fields; false when refused.
    bool Send(const std::vector<std::pair<std::string, std::string>>& fields);
    // Builds `dto` from the result; returns the status word to deliver.
    virtual std::string ReadResult(const std::string& result) = 0;
    virtual std::optional<std::int32_t> DtoErrorCode() const = 0;
    void SendListener(const std::string& status);
    void OnDestroy() override;

    std::string TAG;
    std::string url;
    std::int32_t time_out = 10;

private:
    void End(const std::string& status, std::optional<std::int32_t> errorCode);
    std::vector<EndRequestListener> endRequestListener;
    bool mLoading = false;
};

class ShopCheckBuyApi : public ShopApiBase {
public:
    using EndRequestListener = ShopApiBase::EndRequestListener;
    ShopCheckBuyApi() : ShopApiBase("ShopCheckBuyApi", "check_buy") {}
    void Request(const std::string& productId);
    std::optional<ShopCheckBuyDto> dto;

protected:
    std::string ReadResult(const std::string& result) override;
    std::optional<std::int32_t> DtoErrorCode() const override {
        return dto ? std::optional<std::int32_t>(dto->errorCode) : std::nullopt;
    }
};

class ShopBuyApi : public ShopApiBase {
public:
    using EndRequestListener = ShopApiBase::EndRequestListener;
    ShopBuyApi() : ShopApiBase("ShopBuyApi", "buy") {}
    void Request(const PrimeManager::ReceiptData& receiptData);
    std::optional<ShopBuyDto> dto;

protected:
    // Only an answer with an integer "error_code" is "OK"; anything else is
    // "FAILED" and the receipt stays. A refusal (non-zero code) is the
    // server's own decision: the receipt is done with.
    std::string ReadResult(const std::string& result) override;
    std::optional<std::int32_t> DtoErrorCode() const override {
        return dto ? std::optional<std::int32_t>(dto->errorCode) : std::nullopt;
    }

private:
    PrimeManager::ReceiptData mReceipt;
};

class ShopDataApi : public ShopApiBase {
public:
    using EndRequestListener = ShopApiBase::EndRequestListener;
    ShopDataApi() : ShopApiBase("ShopDataApi", "data") {}
    void Request();
    std::optional<ShopDataDto> dto;

protected:
    std::string ReadResult(const std::string& result) override;
    std::optional<std::int32_t> DtoErrorCode() const override {
        return dto ? std::optional<std::int32_t>(dto->errorCode) : std::nullopt;
    }
};
