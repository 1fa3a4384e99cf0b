// A sandbox server on free ports with a fresh data folder, and a client of
// its shop host over real HTTPS that trusts only the server's own CA.
#pragma once

#include "Catalogue.h"
#include "SandboxServer.h"
#include "StoreSignature.h"
#include "support/SandboxOptions.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace sandbox::testing {

using Json = nlohmann::json;

// The store's purchase record, compact, as the store signs it.
inline std::string purchaseData(const std::string& product_id, const std::string& payload, const std::string& token,
                                std::int64_t time_ms = 0, int state = 0) {
    if (time_ms == 0)
        time_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
    return Json{{"orderId", "SBX.0000-" + token}, {"packageName", "org.quorvel.client"},
                {"productId", product_id},        {"purchaseTime", time_ms},
                {"purchaseState", state},         {"developerPayload", payload},
                {"purchaseToken", token}}
        .dump();
}

class ShopFixture : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("quorvel-shop-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(dir_);
        start();
    }
    void TearDown() override {
        server_.reset();
        std::filesystem::remove_all(dir_);
    }

    virtual void adjust(ServerOptions&) {}

    void start() {
        ServerOptions options = testsupport::loopbackSandboxOptions(dir_);
        adjust(options);
        server_ = std::make_unique<SandboxServer>(options);
        server_->start();
    }

    std::unique_ptr<httplib::SSLClient> shopClient() const {
        auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", server_->shopPort());
        client->set_ca_cert_path(server_->caFile().c_str());
        client->enable_server_certificate_verification(true);
        client->set_read_timeout(std::chrono::seconds(20));
        return client;
    }

    // A new player's session key (the landing page's "sess:").
    std::string newSession() const {
        httplib::Client main(server_->sites().main);
        auto res = main.Get("/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=WV:init");
        if (!res) return {};
        const auto at = res->body.find("sess:");
        return at == std::string::npos ? std::string() : res->body.substr(at + 5, 32);
    }

    // One shop call; the answer parsed (null when the transfer failed or the
    // text is not JSON).
    Json call(const std::string& action, const std::string& session, const httplib::Params& form) const {
        auto client = shopClient();
        httplib::Headers headers{{"terminal_type", "android"}};
        if (!session.empty()) headers.emplace("session_id", session);
        auto res = client->Post(("/app/shop.php?action=" + action).c_str(), headers, form);
        if (!res) return nullptr;
        return Json::parse(res->body, nullptr, false);
    }

    // A call without fields or session (data needs neither).
    Json call_(const std::string& action) const { return call(action, "", {{"client_timestamp", "0"}}); }

    Json checkBuy(const std::string& session, const std::string& product) const {
        return call("check_buy", session, {{"product_id", product}, {"client_timestamp", "0"}});
    }
    Json buy(const std::string& session, const std::string& product, const std::string& payload,
             const std::string& signed_data, const std::string& signature) const {
        return call("buy", session,
                    {{"product_id", product},
                     {"payload", payload},
                     {"signed_data", signed_data},
                     {"signature", signature},
                     {"receipt", ""},
                     {"client_timestamp", "0"}});
    }
    // check_buy, a signed purchase with `token`, buy.
    Json purchase(const std::string& session, const std::string& product, const std::string& token) const {
        const Json receipt = checkBuy(session, product);
        if (!receipt.is_object() || !receipt.contains("receipt_data")) return receipt;
        const std::string payload = receipt["receipt_data"]["payload"];
        const std::string data = purchaseData(product, payload, token);
        return buy(session, product, payload, data, signer().sign(data));
    }

    // The service points the player's pages show ("service_p:" value).
    std::string shownBalance(const std::string& session) const {
        httplib::Client game(server_->sites().game);
        auto res = game.Get(("/menu.php?sess=" + session).c_str());
        if (!res) return {};
        const auto at = res->body.find("service_p:");
        if (at == std::string::npos) return {};
        return res->body.substr(at + 10, res->body.find('\'', at) - at - 10);
    }

    static const StoreSigner& signer() {
        static const StoreSigner s(defaultMaterialDir() / "store" / "store-private-key.pem");
        return s;
    }

    std::filesystem::path dir_;
    std::unique_ptr<SandboxServer> server_;
};

}  // namespace sandbox::testing
