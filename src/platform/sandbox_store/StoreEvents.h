// How the store backends answer: every event goes through the engine's
// event queue (never to the listener from inside an operation), is written
// to the trace as it reaches the listener, and may be held back for a number
// of frames or seconds first. Operations are written to the trace as they
// are called.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Store.h"
#include "engine/Trace.h"

namespace engine {
class Engine;
}

namespace platform::sandbox_store {

// How long to hold an answer back.
struct AnswerDelay {
    enum class Unit { Frames, Seconds };
    Unit unit = Unit::Frames;
    double amount = 0;  // frames or seconds; 0: none
    bool none() const { return amount <= 0; }
};

// One event: its trace name and fields, and the call on the listener.
struct StoreEvent {
    std::string name;
    engine::TraceFields fields;
    std::function<void(engine::StoreListener&)> deliver;
};

class StoreEvents {
public:
    explicit StoreEvents(engine::Engine& e);
    ~StoreEvents();
    StoreEvents(const StoreEvents&) = delete;
    StoreEvents& operator=(const StoreEvents&) = delete;

    void setListener(engine::StoreListener* listener);
    // Queues the events of one answer, in order, after `delay`.
    void send(std::vector<StoreEvent> events, AnswerDelay delay = {});
    // Answers held back and not yet queued.
    std::size_t heldBack() const;

    // The events, with their trace fields.
    static StoreEvent billingSupported();
    static StoreEvent billingNotSupported(const std::string& error);
    static StoreEvent inventorySucceeded(std::vector<engine::StorePurchase> owned,
                                         std::vector<engine::StoreProduct> products);
    static StoreEvent inventoryFailed(const std::string& error);
    static StoreEvent awaitingVerification(const std::string& purchaseData, const std::string& signature);
    static StoreEvent purchaseSucceeded(engine::StorePurchase purchase);
    static StoreEvent purchaseFailed(const std::string& error, int responseCode);
    static StoreEvent consumeSucceeded(engine::StorePurchase purchase);
    static StoreEvent consumeFailed(const std::string& error);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Writes a `store_call` trace event: `operation`, then `fields`. Payloads,
// tokens, purchase data and signatures go in masked (engine::maskedSecret).
void traceStoreCall(std::string_view operation, engine::TraceFields fields = engine::TraceFields::object());

}  // namespace platform::sandbox_store
