/*
 * Ties four resource paths to scene templates, each of which adds one shop component to the scene
 * object it is given. Registration creates no component; that happens when a template's build
 * function runs.
 */
#include "shop/ShopTemplates.h"

#include "engine/Resources.h"
#include "engine/SceneObject.h"
#include "engine/Template.h"
#include "shop/PurchaseAction.h"
#include "shop/ShopApi.h"

namespace shop {

namespace {
template <class T>
engine::Template componentTemplate(const char* name) {
    engine::Template t;
    t.name = name;
    // The lambda captures nothing: T is fixed at compile time, so the template can outlive this
    // call.
    t.build = [](engine::SceneObject& o) { o.addComponent<T>(); };
    return t;
}
}  // namespace

void registerTemplates(engine::Resources& resources) {
    resources.registerTemplate(std::string(kPurchaseActionTemplate),
                               componentTemplate<PurchaseAction>("PurchaseAction"));
    resources.registerTemplate(std::string(kShopCheckBuyApiTemplate),
                               componentTemplate<ShopCheckBuyApi>("ShopCheckBuyApi"));
    resources.registerTemplate(std::string(kShopBuyApiTemplate), componentTemplate<ShopBuyApi>("ShopBuyApi"));
    resources.registerTemplate(std::string(kShopDataApiTemplate), componentTemplate<ShopDataApi>("ShopDataApi"));
}

}  // namespace shop
