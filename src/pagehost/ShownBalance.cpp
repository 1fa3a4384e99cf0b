#include "pagehost/ShownBalance.h"

#include <string>

#include "engine/Trace.h"

namespace {

// "2,350" -> 2350; nullopt for anything but digits grouped with commas.
std::optional<std::int64_t> Points(std::string_view v) {
    std::int64_t n = 0;
    bool digit = false;
    for (char c : v) {
        if (c == ',') continue;
        if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + (c - '0');
        digit = true;
    }
    return digit ? std::optional<std::int64_t>(n) : std::nullopt;
}

void Held(std::string_view points, const char* why) {
    engine::trace("service_p_held", {{"value", std::string(points)}, {"why", why}});
}

}  // namespace

void ShownBalance::Answered(std::string_view points) {
    if (auto n = Points(points)) floor_ = *n;
}

void ShownBalance::Echoing(std::string_view points) {
    auto n = Points(points);
    if (!n) return;
    echoes_.push_back({*n, loads_});
    if (echoes_.size() > kMaxEchoes) echoes_.pop_front();
}

bool ShownBalance::FromPage(std::string_view points) {
    const auto n = Points(points);
    if (!n) return true;  // not a number: shown as the page sent it
    if (!echoes_.empty() && echoes_.front().points == *n) {
        echoes_.pop_front();
        // An answer fed back after a newer one was shown is stale.
        if (!echoes_.empty()) {
            Held(points, "older answer");
            return false;
        }
        return true;
    }
    if (floor_ && *n < *floor_) {
        Held(points, "below the latest answer");
        return false;
    }
    return true;
}

void ShownBalance::PageLoaded() {
    ++loads_;
    // An echo not back after two pages loaded was lost with its page.
    while (!echoes_.empty() && echoes_.front().loadsBefore + 2 <= loads_) echoes_.pop_front();
    // A page loaded after the answers have all come back shows the balance
    // as the server has it now: its values stand.
    if (echoes_.empty()) floor_.reset();
}
