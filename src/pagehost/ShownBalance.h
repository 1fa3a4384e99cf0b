// Which service point values the header shows, so that it never goes back
// to a balance older than one it showed already.
//
// Three sources write the header's balance: the shop's buy answers (shown at
// once), the page's "service_p:" messages, and the echoes of the answers
// (each answer is also fed back through the page, and comes back as a page
// message once the page's script runs, which is after the player closed the
// alert over it). With two registrations answered in a row the first echo
// arrives after the second answer was shown; it is held back. A page's own
// value below the latest answer is held back too, until a page has loaded
// since (after that the page's values stand again, spending included).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

class ShownBalance {
public:
    // How many echoes are remembered at most (older ones are forgotten).
    static constexpr std::size_t kMaxEchoes = 8;

    // A buy answer's balance, shown at once.
    void Answered(std::string_view points);
    // An answer's balance was fed back through the page.
    void Echoing(std::string_view points);
    // A "service_p:" message of the page: whether the header shows it.
    bool FromPage(std::string_view points);
    // A page finished loading.
    void PageLoaded();

    // The latest answer's balance while the page's lower values are held.
    std::optional<std::int64_t> Floor() const { return floor_; }

private:
    struct Echo {
        std::int64_t points;
        std::uint64_t loadsBefore;  // pages loaded when it was sent
    };
    std::optional<std::int64_t> floor_;
    std::deque<Echo> echoes_;
    std::uint64_t loads_ = 0;
};
