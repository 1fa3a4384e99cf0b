// App-wide state: the session key, the shop's busy flags, the cached shop
// results, the billing adapter and the purchase found in recovery.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/QuorvelSingleton.h"
#include "shop/PrimeManager.h"
#include "shop/ShopRecords.h"

class DataManager : public QuorvelSingleton<DataManager> {
public:
    bool isLoading = false;
    bool isPurchase = false;
    std::optional<std::vector<ShopData>> shop_data;  // none until a shop data call succeeded
    std::optional<ServicePointDto> service_point;
    std::string session_id;
    engine::Handle<PrimeManager> primeManager;
    std::optional<PrimeManager::ReceiptData> receiptData;

protected:
    // A second holder removes itself; the first survives scene loads and
    // takes the billing adapter of its own scene object.
    void Awake() override;
};
