// Japanese line breaks of the chrome's texts: only at phrase boundaries, so
// that no word is cut ("通信が戻 / りしだい", "しまし / た。"); and a label
// sized narrower than a sentence wraps it there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gtk/PhraseBreaks.h"

namespace {

// The text with "|" at each break.
std::string marked(const std::string& text) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at : platform::gtk::phraseBreaks(text)) {
        out += text.substr(from, at - from) + "|";
        from = at;
    }
    return out + text.substr(from);
}

TEST(PhraseBreaks, BreakOnlyBetweenPhrases) {
    const std::pair<const char*, const char*> cases[] = {
        {"購入処理が完了しました。", "購入処理が|完了しました。"},
        {"お支払いは失われていません。通信が戻りしだい自動で反映されます。",
         "お支払いは|失われていません。|通信が|戻りしだい|自動で|反映されます。"},
        {"接続がタイムアウトしました。", "接続が|タイムアウトしました。"},
        {"SP 500 の購入が反映されました。", "SP |500 |の購入が|反映されました。"},
        {"注文番号: SBX.12-34", "注文番号: |SBX.|12-|34"},
        {"ご確認ください。", "ご確認ください。"},  // a prefix is no boundary
        {"確認し直しますが、お問い合わせください。", "確認し直しますが、|お問い合わせください。"},  // compounds
        {"", ""},
        {"\xff\xfe", "\xff\xfe"},  // not UTF-8: no breaks of ours
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(marked(text), want) << text;
}

TEST(PhraseBreaks, ANarrowLabelWrapsAtThePhrases) {
    GtkWidget* label = gtk_label_new(nullptr);
    g_object_ref_sink(label);
    platform::gtk::setPhraseText(GTK_LABEL(label), "お支払いは失われていません。");
    // The label's text, laid out at a chosen width as the label wraps it.
    PangoLayout* layout = gtk_widget_create_pango_layout(label, gtk_label_get_text(GTK_LABEL(label)));
    pango_layout_set_wrap(layout, gtk_label_get_line_wrap_mode(GTK_LABEL(label)));
    int full = 0;
    pango_layout_get_pixel_size(layout, &full, nullptr);
    // Narrower than the sentence, wider than its longest phrase.
    pango_layout_set_width(layout, full * 3 / 4 * PANGO_SCALE);
    ASSERT_EQ(pango_layout_get_line_count(layout), 2);
    const std::string shown = gtk_label_get_text(GTK_LABEL(label));
    const PangoLayoutLine* second = pango_layout_get_line_readonly(layout, 1);
    EXPECT_EQ(shown.substr(0, static_cast<std::size_t>(second->start_index)),
              platform::gtk::phraseText("お支払いは") + "\u200b");
    g_object_unref(layout);
    g_object_unref(label);
}

}  // namespace
