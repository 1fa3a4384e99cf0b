// The client's own HTTPS transfers reach the shop host only when told to
// trust the sandbox's CA: TLS stays verified.
#include "ShopTestSupport.h"

#include "platform/curl/CurlTransferFactory.h"

#include <thread>

namespace sandbox {
namespace {

class ShopClientTransfer : public testing::ShopFixture {};

TEST_F(ShopClientTransfer, RefusesTheShopHostWithoutTheCaFile) {
    for (bool with_ca : {true, false}) {
        SCOPED_TRACE(with_ca);
        platform::curl::CurlOptions options;
        if (with_ca) options.caFile = server_->caFile().string();
        platform::curl::CurlTransferFactory factory(options);
        const std::string form = "client_timestamp=0";
        auto transfer = factory.start({server_->shopAddress() + "/app/shop.php?action=data",
                                       engine::Bytes(form.begin(), form.end()),
                                       {{"Content-Type", "application/x-www-form-urlencoded"}}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!transfer->isDone() && std::chrono::steady_clock::now() < deadline) {
            factory.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(transfer->isDone());
        if (with_ca) {
            EXPECT_EQ(transfer->error(), "");
            EXPECT_EQ(testing::Json::parse(transfer->text(), nullptr, false)["error_code"], 0) << transfer->text();
        } else {
            EXPECT_NE(transfer->error(), "");
            EXPECT_EQ(transfer->text(), "");
        }
    }
}

}  // namespace
}  // namespace sandbox
