#include "platform/gtk/PhraseBreaks.h"

namespace platform::gtk {

namespace {

enum class Kind { Kana, Word, Close, Open, Space, Other };

Kind kindOf(gunichar c) {
    if (c == 0x30FC) return Kind::Kana;  // the long vowel mark goes with its kana
    if (c >= 0x3041 && c <= 0x309F) return Kind::Kana;
    if ((c >= 0x30A0 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || c == 0x3005 ||
        (c >= 0xFF10 && c <= 0xFF5A) || g_unichar_isalnum(c))
        return Kind::Word;
    switch (c) {
        case 0x3001:
        case 0x3002:
        case 0xFF0C:
        case 0xFF0E:
        case 0xFF01:
        case 0xFF1F:
        case 0x300D:
        case 0x300F:
        case 0xFF09:
        case 0x3011:
        case 0x2026:
        case ',':
        case '.':
        case '!':
        case '?':
        case ')':
        case ':':
        case '-':
        case '/':
        case 0xFF1A: return Kind::Close;
        case 0x300C:
        case 0x300E:
        case 0xFF08:
        case 0x3010:
        case '(': return Kind::Open;
        default: break;
    }
    if (g_unichar_isspace(c)) return Kind::Space;
    return Kind::Other;
}

}  // namespace

std::vector<std::size_t> phraseBreaks(std::string_view text) {
    std::vector<std::size_t> out;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return out;
    Kind prev = Kind::Space;
    Kind beforeRun = Kind::Space;  // what came before the current kana run
    int kanaRun = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const char* p = begin; p < end; p = g_utf8_next_char(p)) {
        const Kind k = kindOf(g_utf8_get_char(p));
        const std::size_t at = static_cast<std::size_t>(p - begin);
        bool brk = false;
        if (at > 0) {
            if (prev == Kind::Space && k != Kind::Space) brk = true;
            if (prev == Kind::Close && k != Kind::Close && k != Kind::Space) brk = true;
            if (prev == Kind::Kana && (k == Kind::Word || k == Kind::Open)) {
                // A lone kana before a word is a particle after a word (が,
                // は), or a prefix at the start of a phrase (お, ご).
                brk = kanaRun >= 2 || beforeRun == Kind::Word;
            }
            if (prev == Kind::Word && k == Kind::Open) brk = true;
        }
        if (brk) out.push_back(at);
        if (k == Kind::Kana) {
            if (prev != Kind::Kana) {
                beforeRun = prev;
                kanaRun = 0;
            }
            ++kanaRun;
        }
        prev = k;
    }
    return out;
}

namespace {
// Whether the text holds Japanese (kana or kanji), whose breaks are ours.
bool japanese(std::string_view text) {
    const char* end = text.data() + text.size();
    for (const char* p = text.data(); p < end; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c >= 0x3040 && c <= 0x9FFF) return true;
    }
    return false;
}
}  // namespace

void setPhraseText(GtkLabel* label, const std::string& text) {
    gtk_label_set_text(label, text.c_str());
    PangoAttrList* attrs = pango_attr_list_new();
    std::size_t from = 0;
    std::vector<std::size_t> breaks = phraseBreaks(text);
    breaks.push_back(text.size());
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) breaks.clear();
    for (std::size_t to : breaks) {
        // No break inside a Japanese phrase; Pango's own rules stay at its
        // ends and in other text (an order id may break anywhere when it
        // is wider than the box).
        if (!japanese(std::string_view(text).substr(from, to - from))) {
            from = to;
            continue;
        }
        PangoAttribute* a = pango_attr_allow_breaks_new(FALSE);
        a->start_index = static_cast<guint>(from);
        a->end_index = static_cast<guint>(to);
        pango_attr_list_insert(attrs, a);
        from = to;
    }
    gtk_label_set_attributes(label, attrs);
    pango_attr_list_unref(attrs);
}

}  // namespace platform::gtk
