#include "platform/sandbox_store/StoreEvents.h"

#include <algorithm>

#include "engine/Engine.h"
#include "engine/Secrets.h"

namespace platform::sandbox_store {

// StoreEvents holds the lasting strong reference; self is weak so that the object does not keep
// itself alive. It must be set before the first post(), or the queued events would find nothing to
// lock.
struct StoreEvents::Shared {
    engine::Engine* engine = nullptr;
    // Read when an event is delivered, not when it is sent, so a change of listener also applies
    // to events already queued. With null, events are traced but not delivered.
    engine::StoreListener* listener = nullptr;
    std::weak_ptr<Shared> self;
    struct Held {
        AnswerDelay::Unit unit;
        std::uint64_t dueFrame = 0;
        double dueTime = 0;
        std::vector<StoreEvent> events;
    };
    std::vector<Held> held;
    bool hooked = false;

    // Each event is its own entry of the engine's queue, so events reach the
    // listener one at a time, in order.
    void post(std::vector<StoreEvent> events) {
        for (StoreEvent& ev : events) {
            engine->post([weak = self, ev = std::move(ev)] {
                if (engine::traceEnabled()) {
                    engine::TraceFields f = engine::TraceFields::object();
                    f["name"] = ev.name;
                    for (const auto& [k, v] : ev.fields.items()) f[k] = v;
                    engine::trace("store_event", f);
                }
                // The lock keeps the shared state alive during the call, even if the listener
                // destroys the store from inside it.
                auto s = weak.lock();
                if (s && s->listener != nullptr && ev.deliver) ev.deliver(*s->listener);
            });
        }
    }

    void releaseDue() {
        const std::uint64_t frame = engine->clock().frameCount();
        const double now = engine->clock().realNow();
        // Answers due now are queued in the order they were sent.
        std::vector<Held> due;
        // Moves the due answers to the tail and keeps the order within both groups. At frame 10,
        // answers due at frames 12, 10 and 9 split into 12, which stays, and 10 then 9, which are
        // posted in that order. An answer is due as soon as its frame or time is reached, not one
        // later.
        auto split = std::stable_partition(held.begin(), held.end(), [&](const Held& h) {
            return h.unit == AnswerDelay::Unit::Frames ? frame < h.dueFrame : now < h.dueTime;
        });
        std::move(split, held.end(), std::back_inserter(due));
        held.erase(split, held.end());
        for (Held& h : due) post(std::move(h.events));
    }
};

StoreEvents::StoreEvents(engine::Engine& e) : shared_(std::make_shared<Shared>()) {
    shared_->engine = &e;
    shared_->self = shared_;
}

StoreEvents::~StoreEvents() {
    // Events still queued are traced when their turn comes, and go to no one.
    shared_->listener = nullptr;
    // Unlike queued events, answers still held back are dropped without a trace entry.
    shared_->held.clear();
}

void StoreEvents::setListener(engine::StoreListener* listener) { shared_->listener = listener; }

std::size_t StoreEvents::heldBack() const { return shared_->held.size(); }

void StoreEvents::send(std::vector<StoreEvent> events, AnswerDelay delay) {
    if (delay.none()) {
        shared_->post(std::move(events));
        return;
    }
    engine::Clock& clock = shared_->engine->clock();
    Shared::Held h{delay.unit, 0, 0, std::move(events)};
    if (delay.unit == AnswerDelay::Unit::Frames) {
        h.dueFrame = clock.frameCount() + static_cast<std::uint64_t>(delay.amount);
    } else {
        h.dueTime = clock.realNow() + delay.amount;
    }
    shared_->held.push_back(std::move(h));
    if (!shared_->hooked) {
        shared_->hooked = true;
        // The hook outlives these events when the engine outlives the store:
        // it then finds nothing to do.
        shared_->engine->addLateHook([weak = std::weak_ptr<Shared>(shared_)] {
            auto s = weak.lock();
            if (!s) return;
            s->releaseDue();
            // Answers held for some frames are due on a frame.
            if (!s->held.empty()) s->engine->wantFrames();
        });
    }
}

namespace {

engine::TraceFields purchaseFields(const engine::StorePurchase& p) {
    return {{"product_id", p.productId},
            {"order_id", p.orderId},
            {"purchase_time", p.purchaseTime},
            {"developer_payload", engine::maskedSecret(p.developerPayload)},
            {"purchase_token", engine::maskedSecret(p.purchaseToken)},
            {"purchase_data", engine::maskedSecret(p.originalJson)},
            {"signature", engine::maskedSecret(p.signature)}};
}

}  // namespace

StoreEvent StoreEvents::billingSupported() {
    return {"billing_supported", engine::TraceFields::object(), [](engine::StoreListener& l) { l.billingSupported(); }};
}

// The closure captures its own copy of the text, as it runs after the caller's string may be gone.
// The other builders do the same with their arguments.
StoreEvent StoreEvents::billingNotSupported(const std::string& error) {
    return {"billing_not_supported", {{"error", error}}, [error](engine::StoreListener& l) {
                l.billingNotSupported(error);
            }};
}

StoreEvent StoreEvents::inventorySucceeded(std::vector<engine::StorePurchase> owned,
                                           std::vector<engine::StoreProduct> products) {
    // The ids are collected before the closure below moves both vectors away. The trace lists
    // product ids alone, while the listener gets the full records.
    engine::TraceFields ownedIds = engine::TraceFields::array();
    for (const auto& p : owned) ownedIds.push_back(p.productId);
    engine::TraceFields productIds = engine::TraceFields::array();
    for (const auto& p : products) productIds.push_back(p.productId);
    return {"inventory_succeeded",
            {{"owned", ownedIds}, {"products", productIds}},
            [owned = std::move(owned), products = std::move(products)](engine::StoreListener& l) {
                l.queryInventorySucceeded(owned, products);
            }};
}

StoreEvent StoreEvents::inventoryFailed(const std::string& error) {
    return {
        "inventory_failed", {{"error", error}}, [error](engine::StoreListener& l) { l.queryInventoryFailed(error); }};
}

StoreEvent StoreEvents::awaitingVerification(const std::string& purchaseData, const std::string& signature) {
    return {"purchase_awaiting_verification",
            {{"purchase_data", engine::maskedSecret(purchaseData)}, {"signature", engine::maskedSecret(signature)}},
            [purchaseData, signature](engine::StoreListener& l) {
                l.purchaseCompleteAwaitingVerification(purchaseData, signature);
            }};
}

StoreEvent StoreEvents::purchaseSucceeded(engine::StorePurchase purchase) {
    // The trace fields must be built first, because the closure then moves the purchase out. They
    // hold masked secrets; the listener receives the real values.
    engine::TraceFields f = purchaseFields(purchase);
    return {"purchase_succeeded", std::move(f),
            [purchase = std::move(purchase)](engine::StoreListener& l) { l.purchaseSucceeded(purchase); }};
}

StoreEvent StoreEvents::purchaseFailed(const std::string& error, int responseCode) {
    return {"purchase_failed",
            {{"error", error}, {"response_code", responseCode}},
            [error, responseCode](engine::StoreListener& l) { l.purchaseFailed(error, responseCode); }};
}

StoreEvent StoreEvents::consumeSucceeded(engine::StorePurchase purchase) {
    engine::TraceFields f = purchaseFields(purchase);
    return {"consume_succeeded", std::move(f),
            [purchase = std::move(purchase)](engine::StoreListener& l) { l.consumePurchaseSucceeded(purchase); }};
}

StoreEvent StoreEvents::consumeFailed(const std::string& error) {
    return {
        "consume_failed", {{"error", error}}, [error](engine::StoreListener& l) { l.consumePurchaseFailed(error); }};
}

// Fields are copied as given, so the caller must mask secrets beforehand. A field keyed
// "operation" would replace the operation name.
void traceStoreCall(std::string_view operation, engine::TraceFields fields) {
    if (!engine::traceEnabled()) return;
    engine::TraceFields f = engine::TraceFields::object();
    f["operation"] = operation;
    for (const auto& [k, v] : fields.items()) f[k] = v;
    engine::trace("store_call", f);
}

}  // namespace platform::sandbox_store
