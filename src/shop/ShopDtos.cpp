/*
 * Reads one server result text into a typed record. A constructor parses the text for its own
 * dictionary, passes the same text to SetCommonResult for the shared fields, then picks out its
 * own key. An optional record stays empty when that key gives no dictionary.
 */
#include "shop/ShopDtos.h"

#include "core/Define.h"
#include "net/JSONParser.h"

using WWWKit::JSONParser;

ShopCheckBuyDto::ShopCheckBuyDto(std::optional<std::string_view> result) {
    const auto dic = JSONParser::GetDictJSON(result);
    SetCommonResult(result);
    if (auto rd = JSONParser::GetDictValDic(dic, Define::RESULT_KEY_RECEIPT_DATA)) receipt_data.emplace(*rd);
}

ShopBuyDto::ShopBuyDto(std::optional<std::string_view> result) {
    const auto dic = JSONParser::GetDictJSON(result);
    SetCommonResult(result);
    if (dic) {
        auto it = dic->find(Define::RESULT_KEY_ERROR_CODE);
        // An integer of the 32-bit range: the same value errorCode holds.
        if (it != dic->end() && it->is_number_integer()) {
            // The parser keeps integers as signed or unsigned, so each is compared in its own
            // type: -2147483648 fits, 2147483648 does not.
            const bool fits = it->is_number_unsigned()
                                  ? it->get<std::uint64_t>() <= 0x7fffffffu
                                  : it->get<std::int64_t>() >= -0x80000000LL && it->get<std::int64_t>() <= 0x7fffffffLL;
            answered = fits;
        }
    }
    if (auto sp = JSONParser::GetDictValDic(dic, Define::RESULT_KEY_SERVICE_POINT)) service_point.emplace(*sp);
}

ShopDataDto::ShopDataDto(std::optional<std::string_view> result) {
    const auto dic = JSONParser::GetDictJSON(result);
    SetCommonResult(result);
    shop_data = JSONParser::GetDictList<ShopData>(dic, Define::RESULT_KEY_SHOP_DATA);
}
