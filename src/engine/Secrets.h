// Values never shown in full: the session key and the parts of a store
// purchase (payload, receipt, signed data, signature). Log lines, the trace,
// scenario snapshots and object dumps show such a value only by its size,
// in one form: "<N bytes>".
//
// The keys are the names these values go by everywhere: stored settings,
// form fields and headers sent to the shop server, record properties.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace engine {

// "receipt_backlog" is the stored list of receipts waiting for registration
// ("receipt_backlog_unreadable": such a list's text that could not be read);
// "answered_tokens" the purchase tokens whose registration was accepted;
// "receipt_refused" the receipts whose registration the shop server refused;
// "pending_payments" the purchase tokens of payments made later.
inline constexpr std::array<std::string_view, 10> kSecretKeys = {
    "session_id",
    "payload",
    "receipt",
    "signed_data",
    "signature",
    "receipt_backlog",
    "receipt_backlog_unreadable",
    "answered_tokens",
    "receipt_refused",
    "pending_payments",
};

bool isSecretKey(std::string_view key);

// "<N bytes>", N the value's size in bytes; an empty value stays empty
// (there is nothing to hide, and "not set" stays visible).
std::string maskedSecret(std::string_view value);

// The value as it may be shown under `key`: masked when the key is secret.
std::string shownValue(std::string_view key, std::string_view value);

// A page message, page address or other text as it may be shown when it can
// carry the session key: the value of a "sess:" message, the value of every
// "sess=" query parameter and every other occurrence of the known session
// key `session` show as maskedSecret(...). A known key shorter than 8 bytes
// is only masked in those two places (short texts would match elsewhere).
std::string withSessionMasked(std::string_view text, std::string_view session = {});

}  // namespace engine
