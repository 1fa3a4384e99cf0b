#include "pagehost/MessageKeys.h"

namespace pagehost {

std::string_view formatName(ValueFormat format) {
    switch (format) {
        case ValueFormat::Session: return "session";
        case ValueFormat::OnOff: return "on-off";
        case ValueFormat::Integer: return "integer";
        case ValueFormat::Amount: return "amount";
        case ValueFormat::EscapedText: return "escaped-text";
        case ValueFormat::Level: return "level";
        case ValueFormat::GroupedInteger: return "grouped-integer";
        case ValueFormat::WebviewUid: return "webview-uid";
        case ValueFormat::PageAddress: return "page-address";
        case ValueFormat::FooterButton: return "footer-button";
        case ValueFormat::ProductId: return "product-id";
        case ValueFormat::Ignored: return "ignored";
        case ValueFormat::BrowserAddress: return "browser-address";
    }
    return "unknown";
}

std::string_view formatRule(ValueFormat format) {
    switch (format) {
        case ValueFormat::Session: return "the session key the game server gave, not empty";
        case ValueFormat::OnOff: return "on or off";
        case ValueFormat::Integer: return "a whole number from -2147483648 to 2147483647, without commas";
        case ValueFormat::Amount: return "a whole number, group commas allowed (12,800)";
        case ValueFormat::EscapedText: return "UTF-8 text escaped as encodeURIComponent escapes it";
        case ValueFormat::Level: return "a whole number without sign or commas";
        case ValueFormat::GroupedInteger:
            return "a whole number from -2147483648 to 2147483647, group commas allowed (1,234)";
        case ValueFormat::WebviewUid: return "any text but an empty one, kept as sent";
        case ValueFormat::PageAddress: return "the address of a page on the main web host or the game host";
        case ValueFormat::FooterButton: return "a footer button number from 1 to 6";
        case ValueFormat::ProductId: return "a product id the shop lists (empty only clears it)";
        case ValueFormat::Ignored: return "nothing (the value is not read)";
        case ValueFormat::BrowserAddress: return "an http or https address";
    }
    return "";
}

const MessageKey* findMessageKey(std::string_view key) {
    for (const MessageKey& k : kMessageKeys)
        if (k.key == key) return &k;
    return nullptr;
}

}  // namespace pagehost
