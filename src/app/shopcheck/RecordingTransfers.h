// A transfer facility that hands every transfer to another one and keeps a
// record of each: the request as sent, and once it has ended its HTTP
// status, body, error text and how long it took. The shop checker reads the
// server's answers through it exactly as the client's calls received them.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/Transfer.h"

namespace app::shopcheck {

struct Exchange {
    engine::TransferRequest request;
    bool done = false;
    long status = 0;     // HTTP status, 0 when none arrived
    std::string error;   // the transfer's error text, empty on success
    std::string text;    // the response body
    double seconds = 0;  // from the start until the transfer ended (or until now)
};

class RecordingTransfers : public engine::TransferFactory {
public:
    explicit RecordingTransfers(std::unique_ptr<engine::TransferFactory> inner) : inner_(std::move(inner)) {}

    std::unique_ptr<engine::Transfer> start(engine::TransferRequest request) override;
    void poll() override;
    bool waitAndAdvance(double seconds) override;
    std::size_t active() const override { return inner_->active(); }

    std::size_t count() const { return entries_.size(); }
    // The record of the `i`-th transfer started, up to date.
    Exchange exchange(std::size_t i) const;

private:
    struct Entry;
    void update();

    std::unique_ptr<engine::TransferFactory> inner_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace app::shopcheck
