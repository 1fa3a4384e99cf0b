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

// The particles that end a phrase on their own.
bool particle(gunichar c) {
    for (gunichar p : {0x304C, 0x306E, 0x3092, 0x306B, 0x306F, 0x3067, 0x3068, 0x3082, 0x3078, 0x3084, 0x304B}) {
        if (c == p) return true;  // が の を に は で と も へ や か
    }
    return false;
}

}  // namespace

std::vector<std::size_t> phraseBreaks(std::string_view text) {
    std::vector<std::size_t> out;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return out;
    Kind prev = Kind::Space;
    Kind beforeRun = Kind::Space;  // what came before the current kana run
    int kanaRun = 0;
    gunichar lastKana = 0;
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
                // A lone kana between words is a particle (が, は) or part
                // of a compound (確認し直す, 問い合わせ); at the start of a
                // phrase a prefix (お, ご).
                brk = kanaRun >= 2 || (beforeRun == Kind::Word && particle(lastKana));
            }
            if (prev == Kind::Word && k == Kind::Open) brk = true;
        }
        if (brk) out.push_back(at);
        if (k == Kind::Kana) {
            lastKana = g_utf8_get_char(p);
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

std::string phraseText(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
    constexpr std::string_view kWordJoiner = "\u2060";  // no break here
    constexpr std::string_view kBreak = "\u200b";       // a break may come here
    const std::vector<std::size_t> breaks = phraseBreaks(text);
    std::string out;
    out.reserve(text.size() * 2);
    std::size_t next = 0;  // index into breaks
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const char* p = begin; p < end; p = g_utf8_next_char(p)) {
        const std::size_t at = static_cast<std::size_t>(p - begin);
        if (next < breaks.size() && breaks[next] == at) {
            // After a space the line may break anyway.
            if (at > 0 && !g_unichar_isspace(g_utf8_get_char(g_utf8_prev_char(p)))) out += kBreak;
            ++next;
        } else if (at > 0) {
            const gunichar prev = g_utf8_get_char(g_utf8_prev_char(p));
            const gunichar c = g_utf8_get_char(p);
            // Inside a phrase of Japanese, where Pango would break between
            // any two characters.
            if ((prev >= 0x3000 && prev <= 0x9FFF) || (c >= 0x3000 && c <= 0x9FFF) ||
                (prev >= 0xFF00 && prev <= 0xFFEF) || (c >= 0xFF00 && c <= 0xFFEF))
                out += kWordJoiner;
        }
        out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    return out;
}

void setPhraseText(GtkLabel* label, const std::string& text) {
    gtk_label_set_text(label, phraseText(text).c_str());
    // A screen reader reads the text without the invisible break marks.
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(label)), text.c_str());
    // Breaks only where the text allows them, never between any two
    // characters of a word that does not fit.
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD);
}

}  // namespace platform::gtk
