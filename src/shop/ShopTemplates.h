// The templates of the shop's scene objects: the purchase component and the
// three shop server calls, registered under their resource paths.
#pragma once

#include <string_view>

namespace engine {
class Resources;
}

namespace shop {

inline constexpr std::string_view kPurchaseActionTemplate = "Templates/Action/PurchaseAction";
inline constexpr std::string_view kShopCheckBuyApiTemplate = "Templates/Api/Shop/ShopCheckBuyApi";
inline constexpr std::string_view kShopBuyApiTemplate = "Templates/Api/Shop/ShopBuyApi";
inline constexpr std::string_view kShopDataApiTemplate = "Templates/Api/Shop/ShopDataApi";

void registerTemplates(engine::Resources& resources);

}  // namespace shop
