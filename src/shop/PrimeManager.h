// The store billing adapter's data: the purchase under way, the busy and
// recovery flags, and the pending receipt record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "engine/Component.h"
#include "engine/Handle.h"

class PrimeManager : public engine::Component {
public:
    // The pending receipt: the data of the last store purchase.
    struct ReceiptData {
        std::string product_id;
        std::string payload;
        std::string receipt;
        std::string signed_data;
        std::string signature;

        ReceiptData() = default;
        ReceiptData(std::string product_id_, std::string payload_, std::string receipt_, std::string signed_data_,
                    std::string signature_)
            : product_id(std::move(product_id_)),
              payload(std::move(payload_)),
              receipt(std::move(receipt_)),
              signed_data(std::move(signed_data_)),
              signature(std::move(signature_)) {}

        // A record holds a receipt when its receipt or its signed data is not empty.
        bool HasReceipt() const { return !receipt.empty() || !signed_data.empty(); }
        friend bool operator==(const ReceiptData&, const ReceiptData&) = default;

        // What object dumps list. The payload, receipt, signed data and
        // signature stay out: a dump may end up in a log, and those are
        // never written out in full.
        BOOST_DESCRIBE_CLASS(ReceiptData, (), (product_id, HasReceipt), (), ())
    };

    // How the adapter reports to the purchase in progress.
    class PurchaseCallback {
    public:
        virtual ~PurchaseCallback() = default;
        virtual void PurchaseSuccess() = 0;
        virtual void PurchaseFailed(int error_code) = 0;
        virtual void ConsumeSuccess() = 0;
    };

    static constexpr std::int32_t REQUEST_LIST_FAILED = 1;
    static constexpr std::int32_t PURCHASE_FAILED = 2;
    static constexpr std::int32_t PURCHASE_CANCEL = 3;
    static constexpr std::int32_t INVENTORY_FAILED = 4;
    static constexpr std::int32_t CONSUME_FAILED = 5;

    // The purchase callback is a component; the weak handle makes a report
    // that arrives after that component was destroyed go nowhere.
    engine::Handle<engine::Component> mCallback;
    std::vector<std::string> productIdentifiers;
    std::string product_id;
    std::string payload;
    std::string receipt;
    std::string signed_data;
    std::string signature;
    bool isPrime = false;
    bool isRestore = false;
};

class PrimeAndroidManager : public PrimeManager {
public:
    // The store's public key for this app (Base64 of an RSA key); a build setting.
    std::string public_key;
};

class PrimeiOSManager : public PrimeManager {};
