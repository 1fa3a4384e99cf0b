#include "shop/ShopRecords.h"

using WWWKit::JSONParser;

ShopData::ShopData(std::string_view json) { SetParam(JSONParser::GetDictJSON(json)); }

void ShopData::SetParam(WWWKit::DictRef jsonDic) {
    product_id = JSONParser::GetDictValString(jsonDic, "product_id");
    num = JSONParser::GetDictValInt(jsonDic, "num");
    price = JSONParser::GetDictValInt(jsonDic, "price");
    bonus = JSONParser::GetDictValInt(jsonDic, "bonus");
}

ServicePointDto::ServicePointDto(std::string_view json) { SetParam(JSONParser::GetDictJSON(json)); }

void ServicePointDto::SetParam(WWWKit::DictRef jsonDic) {
    service_no = JSONParser::GetDictValUlong(jsonDic, "service_no");
    service_id = JSONParser::GetDictValString(jsonDic, "service_id");
    char_id = JSONParser::GetDictValUlong(jsonDic, "char_id");
    point = JSONParser::GetDictValUlong(jsonDic, "point");
    invite_code = JSONParser::GetDictValString(jsonDic, "invite_code");
}

ReceiptDataDto::ReceiptDataDto(std::string_view json) { SetParam(JSONParser::GetDictJSON(json)); }

void ReceiptDataDto::SetParam(WWWKit::DictRef jsonDic) {
    receipt_id = JSONParser::GetDictValUlong(jsonDic, "receipt_id");
    uid = JSONParser::GetDictValUlong(jsonDic, "uid");
    product_id = JSONParser::GetDictValString(jsonDic, "product_id");
    payload = JSONParser::GetDictValString(jsonDic, "payload");
    payment_id = JSONParser::GetDictValString(jsonDic, "payment_id");
    num = JSONParser::GetDictValInt(jsonDic, "num");
    price = JSONParser::GetDictValInt(jsonDic, "price");
    receipt_status = JSONParser::GetDictValInt(jsonDic, "receipt_status");
}
