// The pending receipt record: the data of one store purchase, as stored on
// the device until the shop server has answered its registration.
#pragma once

#include <string>
#include <utility>

#include <boost/describe/class.hpp>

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
    // Whether both records stand for the same store purchase.
    bool SameReceipt(const ReceiptData& o) const { return receipt == o.receipt && signed_data == o.signed_data; }
    friend bool operator==(const ReceiptData&, const ReceiptData&) = default;

    // What object dumps list. The payload, receipt, signed data and
    // signature stay out: a dump may end up in a log, and those are never
    // written out in full.
    BOOST_DESCRIBE_CLASS(ReceiptData, (), (product_id, HasReceipt), (), ())
};
