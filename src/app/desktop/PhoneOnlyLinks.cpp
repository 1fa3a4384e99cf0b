#include "app/desktop/PhoneOnlyLinks.h"

#include "core/DataManager.h"
#include "engine/Trace.h"

namespace app {

bool PhoneOnlyLinks::PhoneOnly(const std::string& url) {
    constexpr std::string_view kScheme = "market:";
    if (url.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = url[i];
        // Only A to Z are folded, so "Market:" matches whatever the locale; kScheme itself must
        // stay in lower case.
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
    }
    return true;
}

bool PhoneOnlyLinks::open(const std::string& url, std::string& error) {
    if (!PhoneOnly(url)) {
        if (next_ != nullptr && next_->open(url, error)) return true;
        // Nothing on this desktop opens it (no mail program, no browser):
        // the player hears so, not only the log.
        if (DataManager* data = DataManager::Instance()) data->feedback.Notice(kCannotOpenNotice);
        return false;
    }
    error = "opens on a phone only";
    if (DataManager* data = DataManager::Instance()) data->feedback.Notice(kPhoneOnlyNotice);
    return false;
}

}  // namespace app
