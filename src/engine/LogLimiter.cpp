#include "engine/LogLimiter.h"

#include <iterator>

namespace engine {

namespace {
// Keys kept at most; past that, keys quiet for a whole interval are forgotten,
// so a page that makes up origins cannot grow the table without end.
constexpr std::size_t kMaxKeys = 256;
}  // namespace

std::optional<std::string> LogLimiter::pass(const std::string& key, const std::string& line, double now) {
    auto it = slots_.find(key);
    if (it != slots_.end() && now - it->second.last < interval_) {
        ++it->second.held;
        return std::nullopt;
    }
    if (it == slots_.end()) {
        if (slots_.size() >= kMaxKeys) {
            for (auto s = slots_.begin(); s != slots_.end();) {
                s = now - s->second.last >= interval_ ? slots_.erase(s) : std::next(s);
            }
            // Every key spoke within the interval: the table stays full and
            // the new key shares the treatment of an unknown flood.
            if (slots_.size() >= kMaxKeys) return std::nullopt;
        }
        it = slots_.emplace(key, Slot{}).first;
    }
    std::string out = line;
    if (it->second.held > 0) {
        out += " (" + std::to_string(it->second.held) + " more like it held back since the last such line)";
    }
    it->second.last = now;
    it->second.held = 0;
    return out;
}

}  // namespace engine
