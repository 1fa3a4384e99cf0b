// Records of the shop server's results. Texts the server may leave out are
// optional (no value = the server sent none).
//
// Each record has three constructors: empty (every field at its type's zero
// value), from a JSON text and from a parsed dictionary. Reading a key that
// is missing or null gives the reader's default: 0 for the 64-bit counts,
// -1 for the 32-bit numbers, none for texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "net/JSONParser.h"

// One product row of the shop's product list.
struct ShopData {
    std::optional<std::string> product_id;
    std::int32_t num = 0;
    std::int32_t price = 0;
    std::int32_t bonus = 0;

    ShopData() = default;
    explicit ShopData(std::string_view json);
    explicit ShopData(const WWWKit::Dictionary& jsonDic) { SetParam(&jsonDic); }

private:
    void SetParam(WWWKit::DictRef jsonDic);
};
BOOST_DESCRIBE_STRUCT(ShopData, (), (product_id, num, price, bonus))

// The user's service points after a registered purchase.
struct ServicePointDto {
    std::uint64_t service_no = 0;
    std::optional<std::string> service_id;
    std::uint64_t char_id = 0;
    std::uint64_t point = 0;
    std::optional<std::string> invite_code;

    ServicePointDto() = default;
    explicit ServicePointDto(std::string_view json);
    explicit ServicePointDto(const WWWKit::Dictionary& jsonDic) { SetParam(&jsonDic); }

private:
    void SetParam(WWWKit::DictRef jsonDic);
};
BOOST_DESCRIBE_STRUCT(ServicePointDto, (), (service_no, service_id, char_id, point, invite_code))

// The server's receipt record for a purchase it allows.
struct ReceiptDataDto {
    std::uint64_t receipt_id = 0;
    std::uint64_t uid = 0;
    std::optional<std::string> product_id;
    std::optional<std::string> payload;
    std::optional<std::string> payment_id;
    std::int32_t num = 0;
    std::int32_t price = 0;
    std::int32_t receipt_status = 0;

    ReceiptDataDto() = default;
    explicit ReceiptDataDto(std::string_view json);
    explicit ReceiptDataDto(const WWWKit::Dictionary& jsonDic) { SetParam(&jsonDic); }

private:
    void SetParam(WWWKit::DictRef jsonDic);
};
BOOST_DESCRIBE_STRUCT(ReceiptDataDto, (),
                      (receipt_id, uid, product_id, payload, payment_id, num, price, receipt_status))
