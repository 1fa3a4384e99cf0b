// Values never shown in full: the session key, the player's web view user id
// and the parts of a store purchase (payload, receipt, signed data,
// signature). Log lines, the trace,
// scenario snapshots and object dumps show such a value only by its size,
// in one form: "<N bytes>".
//
// The keys are the names these values go by everywhere: stored settings,
// form fields and headers sent to the shop server, record properties.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace engine {

// "receipt_backlog" is the stored list of receipts waiting for registration
// ("receipt_backlog_unreadable": such a list's text that could not be read);
// "answered_tokens" the digests of purchase tokens whose registration was
// accepted; "receipt_refused" the receipts whose registration the shop server
// refused (each "_unreadable" key: such a list's text that could not be read);
// "pending_payments" the purchase tokens of payments made later.
inline constexpr std::array<std::string_view, 13> kSecretKeys = {
    "session_id",       "webv_uid",
    "payload",          "receipt",
    "signed_data",      "signature",
    "receipt_backlog",  "receipt_backlog_unreadable",
    "answered_tokens",  "answered_tokens_unreadable",
    "receipt_refused",  "receipt_refused_unreadable",
    "pending_payments",
};

// The same at compile time (records check their secret fields against the list).
constexpr bool listedSecret(std::string_view key) {
    for (std::string_view k : kSecretKeys) {
        if (k == key) return true;
    }
    return false;
}

bool isSecretKey(std::string_view key);

// "<N bytes>", N the value's size in bytes; an empty value stays empty
// (there is nothing to hide, and "not set" stays visible).
std::string maskedSecret(std::string_view value);

// A one-way digest of a secret, "sha256:" and 64 lower-case hex digits: what
// is remembered of a value that must later be recognised but not kept (a
// purchase token that was answered).
std::string secretDigest(std::string_view value);
inline constexpr std::string_view kSecretDigestPrefix = "sha256:";

// Whether `value` is already in the masked form "<N bytes>" (as a trace
// line shows a secret): masking it again would only hide its real size.
bool isMaskedSecret(std::string_view value);

// The value as it may be shown under `key`: masked when the key is secret.
std::string shownValue(std::string_view key, std::string_view value);

// The values of this run's secrets that may turn up in any text a page or a
// server sends: the current session key and the player's web view user id
// ("webv_uid", which alone gets a player a fresh session on a landing page).
// Every recorded line shows them masked: log lines (on stderr, in the trace
// and to the log's sinks) and every trace event. Values shorter than
// kShortest bytes are not matched in free text (short texts would match
// elsewhere; "WV:init", the id of a device without one, is no secret).
// Thread-safe.
class KnownSecrets {
public:
    enum class Kind { Session, PlayerId };
    static constexpr std::size_t kShortest = 8;

    // Replaces the value of its kind (empty: none).
    void set(Kind kind, std::string_view value);
    // `text` with every occurrence of a known value as maskedSecret(value);
    // with `jsonEscaped` also the value as it reads inside a JSON string.
    std::string masked(std::string_view text, bool jsonEscaped = false) const;

private:
    mutable std::mutex m_;
    std::array<std::string, 2> values_;
    std::array<std::string, 2> escaped_;  // the values as JSON writes them in a string
    bool any_ = false;
};

// A page message, page address or other text as it may be shown when it can
// carry the session key or the player's id: the value of a "sess:" or
// "webv_uid:" message, the value of every "sess=" or "webv_uid=" query
// parameter, every other occurrence of the known session key `session` and
// of the current engine's KnownSecrets show as maskedSecret(...). A known key
// shorter than 8 bytes is only masked in the messages and parameters (short
// texts would match elsewhere). A value already masked ("sess:<32 bytes>")
// stays as it is.
std::string withSessionMasked(std::string_view text, std::string_view session = {});

// The first bytes of a server's answer as a record may show it: a JSON
// answer with the values under secret keys masked (at any depth), any other
// text with the session key masked as above; cut at `maxBytes` (on a
// character boundary) with the whole size after it.
std::string shownAnswer(std::string_view body, std::size_t maxBytes = 200);

}  // namespace engine
