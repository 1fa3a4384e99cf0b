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

// Sets `label`'s text with breaks only at those offsets.
void setPhraseText(GtkLabel* label, const std::string& text);

}  // namespace platform::gtk
