// quorvel-store: the sandbox store's control, run against a client's data
// folder while the client runs or not. It lists the purchases the store
// owns and settles pending ones (a payment the player chose to make later)
// at once, as the store would once the payment arrives or is given up.
#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "core/Define.h"
#include "engine/DataDir.h"
#include "engine/Resources.h"
#include "platform/sandbox_store/PurchaseSigning.h"
#include "platform/sandbox_store/SandboxFiles.h"
#include "platform/sandbox_store/StoreDatabase.h"
#include "platform/sandbox_store/StoreSettlement.h"

namespace store = platform::sandbox_store;

namespace {

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void printPurchase(const engine::StorePurchase& p) {
    std::cout << p.productId << "\t" << store::purchaseStateName(p.purchaseState) << "\t" << p.orderId << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string dataDir = engine::defaultDataDir().string();
    std::string storeDir;
    std::string signingKey =
        store::sandboxFile(engine::Resources::locateDefaultRoot(), "store/store-private-key.pem").string();
    std::string product;

    CLI::App cli(
        "The sandbox store's control, for the store in a client's data folder (the client may be running). "
        "\"list\" prints every purchase the store owns (product, state, order id); \"complete\" and \"cancel\" "
        "settle a pending purchase (one the player chose to pay later) at once: complete makes it purchased (the "
        "client then credits it), cancel ends it unpaid. Exit code 0 on success, 1 when nothing was pending or the "
        "store cannot be used, 2 on a usage error. See docs/sandbox.md.",
        "quorvel-store");
    cli.set_version_flag("--version", std::string(Define::APP_VERSION));
    cli.require_subcommand(1);
    cli.add_option("--data-dir", dataDir, "The client's data folder; the store is its store/ folder")
        ->default_str(dataDir)
        ->type_name("DIR");
    cli.add_option("--store-dir", storeDir, "The store's folder itself (the client's --store-dir)")->type_name("DIR");
    cli.add_option("--store-signing-key", signingKey, "PEM file of the RSA key the store signs purchases with")
        ->default_str(signingKey)
        ->type_name("FILE");
    cli.add_subcommand("list", "Print the owned purchases (settling first what is due)");
    auto* complete = cli.add_subcommand("complete", "The pending payment arrived: the purchase becomes purchased");
    auto* cancel = cli.add_subcommand("cancel", "The pending payment never comes: the purchase is cancelled");
    for (auto* sub : {complete, cancel})
        sub->add_option("PRODUCT", product, "The product whose pending purchase settles (default: every pending one)")
            ->type_name("PRODUCT");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = cli.exit(e, std::cout, std::cerr);
        return code == 0 ? 0 : 2;
    }

    const std::filesystem::path folder =
        storeDir.empty() ? std::filesystem::path(dataDir) / "store" : std::filesystem::path(storeDir);
    std::string error;
    if (!std::filesystem::exists(folder / "store.db")) {
        std::cerr << "quorvel-store: no store in " << folder.string() << " (no store.db)\n";
        return 1;
    }
    auto db = store::StoreDatabase::open(folder, error);
    if (!db) {
        std::cerr << "quorvel-store: " << error << "\n";
        return 1;
    }
    auto signer = store::PurchaseSigner::fromPemFile(signingKey, error);
    if (!signer) {
        std::cerr << "quorvel-store: " << error << "\n";
        return 1;
    }
    // What is due settles first, as the store does whenever it works.
    std::vector<engine::StorePurchase> settled;
    if (!store::settleDuePurchases(*db, *signer, nowMs(), settled, error)) {
        std::cerr << "quorvel-store: cannot settle a due purchase: " << error << "\n";
        return 1;
    }
    std::vector<engine::StorePurchase> owned;
    if (!db->owned(owned, error)) {
        std::cerr << "quorvel-store: cannot read " << db->file().string() << ": " << error << "\n";
        return 1;
    }
    if (cli.got_subcommand("list")) {
        for (const auto& p : owned) printPurchase(p);
        return 0;
    }
    const bool completing = cli.got_subcommand(complete);
    const int state = completing ? engine::StorePurchase::kPurchased : engine::StorePurchase::kCancelled;
    int count = 0;
    for (const auto& p : owned) {
        if (!p.pending() || (!product.empty() && p.productId != product)) continue;
        engine::StorePurchase now;
        if (!store::settlePurchase(*db, *signer, p, state, nowMs(), now, error)) {
            std::cerr << "quorvel-store: cannot settle the purchase of " << p.productId << ": " << error << "\n";
            return 1;
        }
        printPurchase(now);
        ++count;
    }
    if (count == 0) {
        std::cerr << "quorvel-store: no pending purchase" << (product.empty() ? "" : " of " + product) << " in "
                  << folder.string() << "\n";
        return 1;
    }
    return 0;
}
