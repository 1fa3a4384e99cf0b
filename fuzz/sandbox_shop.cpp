// The shop server's readers of outside text on arbitrary bytes: the fault
// switch option, Base64, the signature check and a buy whose form fields are
// cut from the input (the purchase record parser behind a valid signature
// included), and the switches that refuse such a buy first. No crash, no
// credit from anything but a purchase of a payload this server issued.
#include "Catalogue.h"
#include "Faults.h"
#include "ShopApi.h"
#include "StoreSignature.h"
#include "UserStore.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

struct World {
    sandbox::UserStore store{":memory:"};
    sandbox::Catalogue catalogue = sandbox::Catalogue::load(sandbox::defaultMaterialDir() / "products.json");
    sandbox::StoreKey key =
        sandbox::StoreKey::fromFile(sandbox::defaultMaterialDir() / "store" / "store-public-key.txt");
    sandbox::StoreSigner signer{sandbox::defaultMaterialDir() / "store" / "store-private-key.pem"};
    sandbox::ShopApi api{store, catalogue, key, std::chrono::hours(1)};
    std::string session;
    World() { session = store.openSession(store.createUser(sandbox::User{}).id); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    sandbox::parseFaultSpec(input);
    // The control endpoint's form: the number may follow the fault's word.
    sandbox::makeFaultSpec("buy", input, {}, nullptr);
    if (const auto decoded = sandbox::base64Decode(input)) {
        if (sandbox::base64Decode(sandbox::base64Encode(*decoded)) != decoded) std::abort();
    }

    // Fields separated by NUL: product_id, signed_data, signature.
    std::string fields[3];
    std::size_t at = 0;
    for (auto& f : fields) {
        const auto end = std::min(input.find('\0', at), input.size());
        if (at <= input.size()) f = std::string(input.substr(at, end - at));
        at = end + 1;
    }
    sandbox::ShopForm form{{"product_id", fields[0]}, {"signed_data", fields[1]}, {"signature", fields[2]}};
    if (world.api.answer(sandbox::ShopCall::Buy, world.session, form).credited) std::abort();  // no payload issued
    // The same record with a valid signature reaches the purchase reader.
    form.erase("signature");
    form.emplace("signature", world.signer.sign(fields[1]));
    if (world.api.answer(sandbox::ShopCall::Buy, world.session, form).credited) std::abort();
    // The broken-server switches that refuse before the shop reads the call.
    for (const auto fault : {sandbox::Fault::RefuseLatePurchase, sandbox::Fault::CaseSensitiveIds})
        for (const auto call : {sandbox::ShopCall::Buy, sandbox::ShopCall::CheckBuy})
            if (const auto refused =
                    sandbox::refuseFirst(fault, call, {world.store, world.catalogue, world.session, form});
                refused && refused->credited)
                std::abort();
    return 0;
}
