#include "shop/ShopRecords.h"

#include <algorithm>
#include <type_traits>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "engine/Secrets.h"

using WWWKit::JSONParser;

namespace {

// Reads every described field of `record` under its own name, with the
// reader its type calls for: the description list is the one place a
// record's fields are named.
template <class T>
void ReadDescribed(T& record, WWWKit::DictRef jsonDic) {
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
        auto& field = record.*d.pointer;
        using F = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_same_v<F, std::uint64_t>) {
            field = JSONParser::GetDictValUlong(jsonDic, d.name);
        } else if constexpr (std::is_same_v<F, std::int32_t>) {
            field = JSONParser::GetDictValInt(jsonDic, d.name);
        } else {
            static_assert(std::is_same_v<F, std::optional<std::string>>, "a record field of a type with no reader");
            field = JSONParser::GetDictValString(jsonDic, d.name);
        }
    });
}

using engine::listedSecret;

// The record fields whose values are never shown in full, each named by its
// member (described, so read, dumped and masked under that very name) and
// found on the one secret list, which masks it in dumps and logs.
#define QUORVEL_SECRET_FIELD(Record, field)                           \
    static_assert(sizeof(&Record::field) > 0 && listedSecret(#field), \
                  #Record "::" #field " holds a secret value: its name must be on engine::kSecretKeys")
QUORVEL_SECRET_FIELD(ReceiptDataDto, payload);
#undef QUORVEL_SECRET_FIELD

}  // namespace

ShopData::ShopData(std::string_view json) { SetParam(JSONParser::GetDictJSON(json)); }
void ShopData::SetParam(WWWKit::DictRef jsonDic) { ReadDescribed(*this, jsonDic); }

ServicePointDto::ServicePointDto(std::string_view json) { SetParam(JSONParser::GetDictJSON(json)); }
void ServicePointDto::SetParam(WWWKit::DictRef jsonDic) { ReadDescribed(*this, jsonDic); }

ReceiptDataDto::ReceiptDataDto(std::string_view json) { SetParam(JSONParser::GetDictJSON(json)); }
void ReceiptDataDto::SetParam(WWWKit::DictRef jsonDic) { ReadDescribed(*this, jsonDic); }
