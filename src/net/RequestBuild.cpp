#include "net/RequestBuild.h"

#include "engine/Log.h"

namespace WWWKit {

bool RequestParts::AddHeader(const std::string& headerName, const std::string& value) {
    return detail::AddUniqueHeader(mHeaders, headerName, value, mCallerError);
}

}  // namespace WWWKit

namespace WWWKit::detail {

bool AddUniqueHeader(engine::HeaderMap& headers, const std::string& name, const std::string& value,
                     std::string& callerError) {
    if (headers.find(name) != headers.end()) {
        std::string why = "header added twice: " + name;
        engine::logError("WWWKit: " + why + "; the request will not be sent");
        if (callerError.empty()) callerError = std::move(why);
        return false;
    }
    headers.emplace(name, value);
    return true;
}

engine::TransferRequest BuildRequest(const std::string& url, const engine::Form& form, engine::HeaderMap& headers,
                                     bool followRedirects) {
    engine::TransferRequest r;
    r.url = url;
    r.followRedirects = followRedirects;
    if (!form.body().empty()) {
        for (const auto& [name, value] : form.headers()) headers[name] = value;
        r.body = form.body();
    }
    r.headers = headers;
    return r;
}

}  // namespace WWWKit::detail
