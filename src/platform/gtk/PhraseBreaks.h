// Line breaks for Japanese text at phrase boundaries. Pango breaks Japanese
// between any two characters ("しまし / た。", "通信が戻 / りしだい"); the
// chrome's texts break only where a reader pauses: after punctuation and
// spaces, and where a run of kana (the endings and particles of a phrase)
// is followed by a new word (kanji, katakana, Latin). A single kana before
// a word at the start of the text or after punctuation is a prefix (お, ご)
// and no boundary.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::gtk {

// The byte offsets in UTF-8 `text` before which a line may break (never 0
// or the end).
std::vector<std::size_t> phraseBreaks(std::string_view text);

// The text as shown: a word joiner (U+2060) between the characters inside
// a Japanese phrase and a zero-width space (U+200B) at each break, so that
// Pango breaks it, word-wise, only there. (Pango's allow-breaks attribute
// would do the same, but GTK 3 then measures a label as wide as its whole
// text, which widens the box.)
std::string phraseText(std::string_view text);

// Sets `label`'s text so, with word-wise wrapping.
void setPhraseText(GtkLabel* label, const std::string& text);

}  // namespace platform::gtk
