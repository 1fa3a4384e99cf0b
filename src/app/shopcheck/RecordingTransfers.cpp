#include "app/shopcheck/RecordingTransfers.h"

namespace app::shopcheck {

using Clock = std::chrono::steady_clock;

struct RecordingTransfers::Entry {
    Exchange record;
    Clock::time_point started;
    // Shared with the transfer handed out, which the caller may drop first.
    std::shared_ptr<engine::Transfer> transfer;
};

namespace {

// What the caller holds: the inner transfer, kept alive by the record too so
// that its outcome can still be read after the caller has let it go.
class Recorded : public engine::Transfer {
public:
    explicit Recorded(std::shared_ptr<engine::Transfer> inner) : inner_(std::move(inner)) {}
    ~Recorded() override { inner_->abort(); }
    bool isDone() const override { return inner_->isDone(); }
    std::string error() const override { return inner_->error(); }
    std::string text() const override { return inner_->text(); }
    engine::Bytes bytes() const override { return inner_->bytes(); }
    long status() const override { return inner_->status(); }
    void abort() override { inner_->abort(); }

private:
    std::shared_ptr<engine::Transfer> inner_;
};

}  // namespace

std::unique_ptr<engine::Transfer> RecordingTransfers::start(engine::TransferRequest request) {
    auto e = std::make_shared<Entry>();
    e->record.request = request;
    e->started = Clock::now();
    e->transfer = inner_->start(std::move(request));
    entries_.push_back(e);
    return std::make_unique<Recorded>(e->transfer);
}

void RecordingTransfers::poll() {
    inner_->poll();
    update();
}

bool RecordingTransfers::waitAndAdvance(double seconds) {
    const bool waited = inner_->waitAndAdvance(seconds);
    update();
    return waited;
}

void RecordingTransfers::update() {
    for (auto& e : entries_) {
        if (e->record.done || !e->transfer->isDone()) continue;
        e->record.done = true;
        e->record.status = e->transfer->status();
        e->record.error = e->transfer->error();
        e->record.text = e->transfer->text();
        e->record.seconds = std::chrono::duration<double>(Clock::now() - e->started).count();
    }
}

Exchange RecordingTransfers::exchange(std::size_t i) const {
    const auto& e = *entries_.at(i);
    Exchange out = e.record;
    if (!out.done) out.seconds = std::chrono::duration<double>(Clock::now() - e.started).count();
    return out;
}

}  // namespace app::shopcheck
