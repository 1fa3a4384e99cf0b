// HTTP(S) transfers on libcurl's multi interface.
//
// start() may run on any thread: it checks the request and queues it. poll()
// runs on the main thread once per frame: it adds queued transfers to the
// multi handle, drops aborted ones, and calls curl_multi_perform once, which
// never waits for the network. Between frames a host may call
// waitAndAdvance(), which waits on the transfers' sockets with
// curl_multi_poll for at most the given time and advances them as data
// arrives; also main thread only. Only these two touch curl handles.
//
// Security: certificates and host names are always verified (there is no
// option to turn this off); `caFile`, when set, names the PEM file of the
// certificate authorities to trust instead of the system's (the sandbox's own
// authority). Only http and https are spoken, redirects (at most 5) keep the
// scheme of an https request; a request that follows no redirect fails on a
// 3xx answer, naming its status and the host it pointed to; and a header name or value holding CR, LF or
// NUL fails the transfer instead of being sent.
//
// A response body larger than `maxResponseBytes` (16 MiB by default) ends
// the transfer with an error instead of growing without bound.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "engine/Transfer.h"

namespace platform::curl {

struct CurlOptions {
    static constexpr std::size_t kDefaultMaxResponseBytes = 16u * 1024u * 1024u;

    std::string caFile;  // empty: the system's trust store
    std::size_t maxResponseBytes = kDefaultMaxResponseBytes;
};

class CurlTransferFactory : public engine::TransferFactory {
public:
    explicit CurlTransferFactory(CurlOptions options = {});
    ~CurlTransferFactory() override;
    CurlTransferFactory(const CurlTransferFactory&) = delete;
    CurlTransferFactory& operator=(const CurlTransferFactory&) = delete;

    std::unique_ptr<engine::Transfer> start(engine::TransferRequest request) override;
    void poll() override;
    bool waitAndAdvance(double seconds) override;
    std::size_t active() const override;

    const CurlOptions& options() const { return options_; }

    struct Impl;

private:
    CurlOptions options_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::curl
