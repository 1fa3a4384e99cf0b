// HTTP(S) transfers: start one from a URL, an optional body and headers, then
// watch it until it has finished and read its outcome.
//
// A transfer without a body is a GET, one with a body (even an empty vector)
// a POST. It advances only when its factory's poll() runs, which the engine
// does once per frame on the main thread (Engine::setTransferFactory); no
// frame ever waits for the network.
//
// Every operation of a Transfer may be called from any thread: its state is
// written by the thread that polls and read under a lock, and abort() only
// asks the polling thread to drop the transfer. So a worker thread can watch
// a transfer that the main thread drives.
//
// Outcome: error() is empty on success. A failure to connect, resolve, verify
// the server's certificate, or a response over the size limit is an error;
// so is an HTTP status of 400 or above ("HTTP 404 Not Found"), whose body
// stays readable. So is any 3xx answer of a request that follows no redirect
// ("HTTP 307 redirect to other.example refused"). TLS certificates are always
// verified.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

// A map of texts that keeps its entries in insertion order; a name occurs at
// most once (names compare exactly). Request headers and form parameters.
class OrderedStringMap {
public:
    using value_type = std::pair<std::string, std::string>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    OrderedStringMap() = default;
    OrderedStringMap(std::initializer_list<value_type> entries) {
        for (const auto& e : entries) (*this)[e.first] = e.second;
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    const_iterator find(std::string_view name) const {
        return std::find_if(entries_.begin(), entries_.end(), [&](const value_type& e) { return e.first == name; });
    }
    iterator find(std::string_view name) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const value_type& e) { return e.first == name; });
    }
    bool contains(std::string_view name) const { return find(name) != end(); }
    // Adds a new entry at the end; false (and nothing changed) when present.
    bool emplace(std::string name, std::string value) {
        if (contains(name)) return false;
        entries_.emplace_back(std::move(name), std::move(value));
        return true;
    }
    // The value of `name`, added empty at the end when missing.
    std::string& operator[](const std::string& name) {
        auto it = find(name);
        if (it != end()) return it->second;
        return entries_.emplace_back(name, std::string()).second;
    }
    bool erase(std::string_view name) {
        auto it = find(name);
        if (it == end()) return false;
        entries_.erase(it);
        return true;
    }
    friend bool operator==(const OrderedStringMap&, const OrderedStringMap&) = default;

private:
    std::vector<value_type> entries_;
};

using HeaderMap = OrderedStringMap;
using StringMap = OrderedStringMap;

using Bytes = std::vector<std::uint8_t>;

struct TransferRequest {
    std::string url;
    std::optional<Bytes> body;  // none: GET
    HeaderMap headers;
    // False: a redirect (any 3xx answer) is not followed but ends the
    // transfer as failed, its error naming the status and the host the
    // answer pointed to. For requests whose headers or body must reach only
    // the host they were addressed to (session keys, receipts).
    bool followRedirects = true;
};

class Transfer {
public:
    virtual ~Transfer() = default;  // aborts a transfer that still runs

    // True once the transfer has ended: completed, failed or aborted.
    virtual bool isDone() const = 0;
    // Empty while running and on success; otherwise why it failed.
    virtual std::string error() const = 0;
    // The response body received so far, as text (the bytes unchanged,
    // normally UTF-8) and as bytes.
    virtual std::string text() const = 0;
    virtual Bytes bytes() const = 0;
    // The HTTP status of the response, 0 before one arrived.
    virtual long status() const = 0;
    // Stops the transfer; it then reads as done with the error "aborted".
    // Calling it again does nothing.
    virtual void abort() = 0;
};

class TransferFactory {
public:
    virtual ~TransferFactory() = default;
    // Starts a transfer; it makes progress from the next poll() on. Callable
    // from any thread.
    virtual std::unique_ptr<Transfer> start(TransferRequest request) = 0;
    // Advances every running transfer without blocking. Main thread only.
    virtual void poll() = 0;
    // Waits up to `seconds` for the network and advances running transfers
    // as their data arrives, so a host sleeping between frames lets them
    // progress. Returns false at once, having waited for nothing, when no
    // transfer is in flight (the caller then sleeps itself); true when it
    // waited, possibly less than `seconds`. Outcomes still only show up
    // through the Transfer objects. Main thread only, between frames.
    virtual bool waitAndAdvance(double seconds) {
        (void)seconds;
        return false;
    }
    // Transfers started and not yet ended or dropped.
    virtual std::size_t active() const = 0;
};

}  // namespace engine
