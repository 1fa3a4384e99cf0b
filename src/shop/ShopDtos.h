// The shop server's three result records, each read from one result text.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "net/CommonResultDto.h"
#include "shop/ShopRecords.h"

// check_buy: the receipt record the store purchase is started with.
class ShopCheckBuyDto : public WWWKit::CommonResultDto {
public:
    std::optional<ReceiptDataDto> receipt_data;  // none when the result has no object there
    explicit ShopCheckBuyDto(std::optional<std::string_view> result);
};
BOOST_DESCRIBE_STRUCT(ShopCheckBuyDto, (WWWKit::CommonResultDto), (receipt_data))

// buy: the user's service points after the registration.
class ShopBuyDto : public WWWKit::CommonResultDto {
public:
    std::optional<ServicePointDto> service_point;  // none when the result has no object there
    // Whether the result is a JSON object whose "error_code" is an integer:
    // only such an answer is the server's own decision on the receipt.
    bool answered = false;
    explicit ShopBuyDto(std::optional<std::string_view> result);
};
BOOST_DESCRIBE_STRUCT(ShopBuyDto, (WWWKit::CommonResultDto), (service_point))

// data: the shop's product rows (empty when there are none).
class ShopDataDto : public WWWKit::CommonResultDto {
public:
    std::vector<ShopData> shop_data;
    explicit ShopDataDto(std::optional<std::string_view> result);
};
BOOST_DESCRIBE_STRUCT(ShopDataDto, (WWWKit::CommonResultDto), (shop_data))
