// How a shop call or a purchase ended. Inside the shop the outcome is this
// type; the status words exist only where the end listeners are told.
#pragma once

#include <string_view>

enum class ShopStatus {
    Ok,       // a result was read ("OK"); acceptance is its error code 0
    Failed,   // no result ("FAILED")
    TimedOut  // no answer in time ("TIMEOUT")
};

constexpr std::string_view StatusWord(ShopStatus s) {
    switch (s) {
        case ShopStatus::Ok: return "OK";
        case ShopStatus::TimedOut: return "TIMEOUT";
        case ShopStatus::Failed: break;
    }
    return "FAILED";
}

// The status a listener was told; a word that is none of the three reads as
// a failure.
constexpr ShopStatus StatusOfWord(std::string_view word) {
    if (word == StatusWord(ShopStatus::Ok)) return ShopStatus::Ok;
    if (word == StatusWord(ShopStatus::TimedOut)) return ShopStatus::TimedOut;
    return ShopStatus::Failed;
}
