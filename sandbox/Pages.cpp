/*
 * Builds the sandbox game's web pages as complete HTML strings and holds the table of named pages
 * with their addresses. renderNamedPage and renderLanding each collect a list of start messages
 * and a body fragment, then pass both to document(), which wraps them in the shared style and
 * script. In the browser that script sends the messages in list order and afterwards turns taps on
 * data- attributes into further messages. The body builders return raw markup that document()
 * inserts unchanged, so text from the user, quests or products is escaped where it is joined in.
 * Nothing here changes the user: resting and quests are plain forms that post back to the page's
 * own address.
 */
#include "Pages.h"

#include "Game.h"
#include "Text.h"

#include <array>
#include <stdexcept>

namespace sandbox {

namespace {

// One row per named page, searched by id in namedPage(). Shop is the only row whose flag is true,
// so pageAddress() puts it on sites.main and the other five on sites.game. A new PageId needs a
// row here as well as a case in newsFor() and renderNamedPage(); without the row, namedPage()
// throws.
constexpr std::array<NamedPage, 6> kPages = {{
    {PageId::MyPage, "mypage", false, "/menu.php", 1, 2, "マイページ"},
    {PageId::Field, "field", false, "/mv.php", 2, 3, "フィールド"},
    {PageId::CharStatus, "char_status", false, "/char_linklist.php", 3, 4, "キャラクター"},
    {PageId::Guild, "guild", false, "/guild_linklist.php", 4, 5, "ギルド"},
    {PageId::Shop, "shop", true, "/shop_linklist.php", 5, 6, "ショップ"},
    {PageId::Other, "other", false, "/other_linklist.php", 6, 7, "その他"},
}};

// The landing page has no row in kPages, so its music number is kept separately.
constexpr int kLandingBgm = 1;

// Embedded style: dark fantasy menu, sized for a portrait view about 400 CSS
// px wide. No external resources: fonts fall back to what the system has.
// One sans stack for Latin and Japanese alike (the chrome's), so the two
// never mix a serif with a sans; only the Latin logo is set in a serif.
constexpr std::string_view kStyle = R"css(
*{box-sizing:border-box}
html,body{margin:0;padding:0}
body{background:#0d0a12 radial-gradient(ellipse at 50% 0%,#2e1f40 0%,#140e1c 55%,#0b080f 100%) fixed;color:#eadfc8;
font-family:"DejaVu Sans","Noto Sans CJK JP","Hiragino Kaku Gothic ProN","Yu Gothic","Droid Sans Fallback",sans-serif;font-size:15px;line-height:1.5;
min-height:100vh;-webkit-tap-highlight-color:transparent;-webkit-user-select:none;user-select:none}
main{max-width:440px;margin:0 auto;padding:8px 10px 18px}
h1{margin:6px 0 10px;text-align:center;font-size:19px;letter-spacing:.15em;color:#f3d27a;text-shadow:0 0 8px #7a4a10,0 1px 0 #000}
h1:before,h1:after{content:"\25C6";font-size:10px;color:#a8823a;margin:0 .7em;vertical-align:middle}
h2{font-size:15px;margin:0 0 6px;color:#e9c46a;border-bottom:1px solid #4a3a22;padding-bottom:3px;letter-spacing:.05em}
p{margin:4px 0}
.panel{background:linear-gradient(#241b30,#15101c);border:1px solid #7a6234;border-radius:6px;
box-shadow:inset 0 0 0 1px #2f2440,0 2px 8px rgba(0,0,0,.6);padding:10px 12px;margin:0 0 10px}
.btn{display:block;width:100%;margin:8px 0 0;padding:10px 8px;font:inherit;font-weight:bold;color:#fbeecb;text-align:center;
text-decoration:none;letter-spacing:.08em;background:linear-gradient(#93362a,#5a1b12);border:1px solid #d3a94f;border-radius:5px;
box-shadow:inset 0 1px 0 rgba(255,255,255,.18),0 2px 4px #000;cursor:pointer}
.btn:active{transform:translateY(1px);filter:brightness(1.25)}
.btn.sub{background:linear-gradient(#34415f,#1b2338);border-color:#8795b8}
.btn.small{display:inline-block;width:auto;margin:0;padding:5px 12px;font-size:13px}
.grid{display:grid;grid-template-columns:1fr 1fr;gap:8px}
.grid .btn{margin:0}
.row{display:flex;justify-content:space-between;align-items:center;gap:8px}
.muted{color:#a99c84;font-size:13px}
.gold{color:#f3d27a}
.sp{color:#9fd3ff}
.notice{border-radius:5px;padding:7px 10px;margin:0 0 10px;font-weight:bold;text-align:center}
.notice.good{background:#1d3320;border:1px solid #6fbf73;color:#c9f5c5}
.notice.bad{background:#3a1a1a;border:1px solid #d06a5a;color:#ffd2c8}
.list{list-style:none;margin:0;padding:0}
.list li{padding:8px 0;border-bottom:1px dashed #3d3028}
.list li:last-child{border-bottom:0}
.tag{display:inline-block;font-size:11px;padding:0 6px;border:1px solid #7a6234;border-radius:3px;color:#d9bf7a;margin-right:4px}
.bar{height:8px;background:#1a1320;border:1px solid #5a4a30;border-radius:4px;overflow:hidden;margin:2px 0 6px}
.bar>i{display:block;height:100%}
.bar.life>i{background:linear-gradient(90deg,#a11d16,#e85a3c)}
.bar.mana>i{background:linear-gradient(90deg,#1c3d9e,#4e8ef0)}
.bar.exp>i{background:linear-gradient(90deg,#8a6a12,#f0c84e)}
table.stats{width:100%;border-collapse:collapse;font-size:14px}
table.stats td{padding:3px 2px;border-bottom:1px solid #2e2436}
table.stats td:last-child{text-align:right;color:#f3d27a}
.title-screen{min-height:calc(100vh - 26px);display:flex;flex-direction:column;justify-content:center}
.logo{text-align:center;margin:0 0 14px}
.logo svg{display:block;margin:0 auto 4px;filter:drop-shadow(0 0 8px #7a4a10)}
.logo b{display:block;font-family:"DejaVu Serif",Georgia,serif;font-size:40px;letter-spacing:.18em;color:#f5d67f;text-shadow:0 0 14px #a0620f,0 2px 0 #3a2008}
.logo span{display:block;color:#cdb88a;letter-spacing:.3em;font-size:13px;margin-top:2px}
.product{display:flex;align-items:center;gap:10px}
.gem{width:38px;height:38px;flex:none;border-radius:50%;background:radial-gradient(circle at 35% 30%,#e6f6ff,#4aa3e0 45%,#123a6a);
box-shadow:0 0 8px #3b8fd6}
.product .info{flex:1}
.map{display:none;position:fixed;inset:0;z-index:10;background:#0b080f;flex-direction:column;padding:10px}
.map.open{display:flex}
.map svg{flex:1;width:100%;border:2px solid #7a6234;border-radius:6px;background:#d8c49a}
.debug{position:fixed;left:0;right:0;bottom:0;z-index:20;font:11px/1.4 monospace;background:rgba(0,0,0,.85);color:#8f8;
padding:2px 4px;max-height:4.4em;overflow:hidden;white-space:pre-wrap;word-break:break-all}
)css";

// Sends the page's start messages, then wires taps: data-se plays an effect,
// data-send sends one message, data-open/data-close toggle an overlay. The
// bridge is checked first so the page also renders in a plain browser.
constexpr std::string_view kScript = R"js(
(function(){
  var line = document.getElementById('debug');
  function send(m){
    if (typeof QuorvelBridge !== 'undefined' && QuorvelBridge && typeof QuorvelBridge.send === 'function') {
      QuorvelBridge.send(m);
    }
    if (line) { line.textContent = (line.textContent ? line.textContent + '\n' : '') + m; line.scrollTop = line.scrollHeight; }
  }
  for (var i = 0; i < messages.length; i++) send(messages[i]);
  document.addEventListener('click', function(e){
    var t = e.target && e.target.closest ? e.target.closest('[data-se],[data-send],[data-open],[data-close]') : null;
    if (!t) return;
    var se = t.getAttribute('data-se'); if (se) send('se:' + se);
    var m = t.getAttribute('data-send'); if (m !== null) send(m);
    var o = t.getAttribute('data-open'); if (o) document.getElementById(o).classList.add('open');
    var c = t.getAttribute('data-close'); if (c) document.getElementById(c).classList.remove('open');
  });
})();
)js";

// Starts with an ampersand because it is only added to addresses whose query pageAddress() has
// already opened with "?sess=".
std::string debugSuffix(bool debug) { return debug ? "&debug=1" : ""; }

// Address for links and form targets inside a page. It carries the session and keeps debug mode on
// from page to page, since without the suffix the next request would lose the flag. The result is
// not HTML-escaped; each caller does that as it writes the attribute, which matters because of the
// ampersand in the debug suffix.
std::string href(const PageContext& ctx, PageId id) {
    return pageAddress(ctx.sites, id, ctx.session) + debugSuffix(ctx.debug);
}

// Whole percentage of value in of, rounded toward zero and held within 0 to 100 so it can serve
// directly as a CSS width. For example, 45 of 120 gives 4500 / 120 = "37", and 130 of 120 gives
// 108, cut to "100".
std::string percent(int value, int of) {
    // A zero or negative maximum yields an empty bar and keeps the division below from dividing by
    // zero.
    if (of <= 0) return "0";
    // Widened before multiplying: with a 32-bit int, a value above about 21 million times 100
    // would overflow.
    long long p = static_cast<long long>(value) * 100 / of;
    // Negative results are possible, for instance from the experience bar when more is still
    // missing than the level requires.
    if (p < 0) p = 0;
    if (p > 100) p = 100;
    return std::to_string(p);
}

// kind becomes a second CSS class, and kStyle gives a fill colour only to life, mana and exp;
// another word would produce a bar with no visible fill. It is written unescaped, so pass
// literals.
std::string bar(const char* kind, int fill_value, int of) {
    return std::string("<div class=\"bar ") + kind + "\"><i style=\"width:" + percent(fill_value, of) +
           "%\"></i></div>";
}

// A full document: style, the page's body, then the script with its start
// messages as escaped string literals.
std::string document(std::string_view title, const std::string& body, const std::vector<std::string>& messages,
                     bool debug) {
    // The title is escaped here, so callers pass it plain, but body goes in exactly as given and
    // must already be valid, escaped HTML.
    std::string html;
    // A starting size to avoid repeated regrowth while appending; the string still grows if the
    // page turns out longer.
    html.reserve(8192 + body.size());
    html += "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">";
    html += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1,maximum-scale=1,user-scalable=no\">";
    html += "<title>";
    html += htmlEscape(title);
    html += "</title><style>";
    html += kStyle;
    html += "</style></head><body><main>";
    html += body;
    html += "</main>";
    // Has to come before the script, which looks this element up once, as soon as it runs. When it
    // is absent the script finds null and skips the on-page log, while messages are still sent.
    if (debug) html += "<div id=\"debug\" class=\"debug\"></div>";
    // The array must be declared ahead of kScript, whose first loop reads messages by that name.
    // With an empty list this becomes "var messages = [];" and the loop sends nothing, while the
    // tap handling still works.
    html += "<script>var messages = [";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i) html += ",";
        // The literals are single-quoted, so each message goes through jsStringEscape; a raw quote
        // in one would end its literal early and stop the whole script from parsing.
        html += "'" + jsStringEscape(messages[i]) + "'";
    }
    html += "];";
    html += kScript;
    html += "</script></body></html>\n";
    return html;
}

// An empty text means there is nothing to report and gives no markup at all, so renderNamedPage()
// can add the result without checking.
std::string noticeHtml(const Notice& notice) {
    if (notice.text.empty()) return "";
    return std::string("<div class=\"notice ") + (notice.good ? "good" : "bad") + "\">" + htmlEscape(notice.text) +
           "</div>";
}

// Name, level and the three bars, shared by the my-page and character pages so both show the same
// figures. Name and job are escaped because they come from the user record.
std::string statusPanel(const User& u) {
    std::string h = "<div class=\"panel\"><div class=\"row\"><b>" + htmlEscape(u.name) + "</b><span class=\"muted\">" +
                    htmlEscape(u.job) + " Lv." + std::to_string(u.level) + "</span></div>";
    h += "<div class=\"row muted\"><span>HP " + groupDigits(u.life) + " / " + groupDigits(u.maxlife) +
         "</span><span>MP " + groupDigits(u.mana) + " / " + groupDigits(u.maxmana) + "</span></div>";
    h += bar("life", u.life, u.maxlife) + bar("mana", u.mana, u.maxmana);
    h += "<div class=\"row muted\"><span>EXP</span><span>次のレベルまで " + groupDigits(u.nextex) + "</span></div>";
    // nextex is what is still missing, so the filled part is the difference. With reqexp 200 and
    // nextex 50 the bar shows 150 of 200, or 75%.
    h += bar("exp", u.reqexp - u.nextex, u.reqexp);
    h += "</div>";
    return h;
}

// Footer text for one page. It is returned unescaped, with the user's name in it as stored,
// because renderNamedPage() URL-escapes the whole text before sending it as a message; putting it
// straight into HTML would need htmlEscape instead.
std::string newsFor(PageId id, const User& u) {
    switch (id) {
        case PageId::MyPage: return "ようこそ、" + u.name + "さん！ 冬の星祭りイベント開催中";
        case PageId::Field: return "【探索】竜の峡谷で強敵の目撃情報あり";
        case PageId::CharStatus: return "【育成】レベルが上がると最大HPとMPが増加します";
        case PageId::Guild: return "【ギルド】黄昏の騎士団 週末ギルド戦 参加者募集中";
        case PageId::Shop: return "【ショップ】SP 1,200 パックがお得！";
        case PageId::Other: return "【お知らせ】ご意見・ご要望はお問い合わせからどうぞ";
    }
    // Reached only for a value outside the listed pages; the switch has no default, which lets a
    // compiler warn when a new PageId is left out.
    return "";
}

std::string myPageBody(const PageContext& ctx) {
    const User& u = ctx.user;
    std::string h = statusPanel(u);
    h += "<div class=\"panel\"><h2>お知らせ</h2><ul class=\"list\">"
         "<li><span class=\"tag\">イベント</span>冬の星祭り 開催中（12/31まで）</li>"
         "<li><span class=\"tag\">更新</span>新クエスト「竜の峡谷」が追加されました</li>"
         "<li><span class=\"tag\">ギルド</span>週末ギルド戦のエントリー受付中</li></ul></div>";
    h += "<div class=\"panel\"><h2>冒険</h2><div class=\"grid\">";
    // The script sends "se:1" on the tap and does not cancel the click, so the browser still
    // follows the link.
    h += "<a class=\"btn\" data-se=\"1\" href=\"" + htmlEscape(href(ctx, PageId::Field)) + "\">クエストへ</a>";
    h += "<a class=\"btn sub\" data-se=\"1\" href=\"" + htmlEscape(href(ctx, PageId::Guild)) + "\">ギルドへ</a>";
    h += "</div></div>";
    h += "<div class=\"panel\"><h2>宿屋</h2><p class=\"muted\">" + std::to_string(kInnPrice) +
         " ゴールドでHPとMPが全回復します。</p>";
    // Posts back to the my-page address, session included, with action=rest in the form body. The
    // handler for that address has to recognise this field name and value, so change them
    // together. The price shown above comes from kInnPrice, and this form does not send it.
    h += "<form method=\"post\" action=\"" + htmlEscape(href(ctx, PageId::MyPage)) +
         "\"><input type=\"hidden\" name=\"action\" value=\"rest\">"
         "<button class=\"btn sub\" type=\"submit\" data-se=\"4\">宿屋で休む</button></form></div>";
    return h;
}

std::string fieldBody(const PageContext& ctx) {
    std::string h = "<div class=\"panel\"><div class=\"row\"><span>所持ゴールド</span><b class=\"gold\">" +
                    groupDigits(ctx.user.gold) + " G</b></div>";
    // One tap does three things, in the script's fixed order: it sends "se:2", then "menu:off",
    // then adds the open class to the element whose id is "map". That id must exist on the page,
    // because the script uses the lookup's result without a null check.
    h += "<button class=\"btn sub\" type=\"button\" data-se=\"2\" data-send=\"menu:off\" data-open=\"map\">"
         "地図を広げる</button></div>";
    h += "<div class=\"panel\"><h2>クエスト一覧</h2><ul class=\"list\">";
    for (const auto& q : quests()) {
        h += "<li><div class=\"row\"><b>" + htmlEscape(q.title) + "</b><span class=\"gold\">+" + groupDigits(q.gold) +
             " G</span></div><p class=\"muted\">" + htmlEscape(q.description) + "</p>";
        // The MP part appears only for quests that cost mana. The explicit std::string() gives
        // both branches of the conditional the same type.
        h += "<div class=\"row\"><span class=\"muted\">HP -" + groupDigits(q.life_cost) +
             (q.mana_cost ? " / MP -" + groupDigits(q.mana_cost) : std::string()) + " / EXP +" + groupDigits(q.exp) +
             "</span>";
        // Each quest has a form of its own, so its button submits just that row's id. Costs and
        // rewards are display text and are not posted; the receiver gets only the quest number and
        // the session in the address.
        h += "<form method=\"post\" action=\"" + htmlEscape(href(ctx, PageId::Field)) +
             "\"><input type=\"hidden\" name=\"quest\" value=\"" + std::to_string(q.id) +
             "\"><button class=\"btn small\" type=\"submit\" data-se=\"3\">出発</button></form></div></li>";
    }
    h += "</ul></div>";
    // Full-screen map: the native header and footer move away while it is open.
    h += "<div id=\"map\" class=\"map\"><h1>王国全図</h1>"
         "<svg viewBox=\"0 0 300 400\" preserveAspectRatio=\"xMidYMid meet\" role=\"img\" aria-label=\"map\">"
         "<path d=\"M20 360 Q80 300 60 240 T120 140 T200 60 T280 30\" fill=\"none\" stroke=\"#7a5a2a\" "
         "stroke-width=\"4\" "
         "stroke-dasharray=\"8 6\"/>"
         "<path d=\"M300 210 Q236 240 250 300 T300 390 L460 390 L460 210Z\" fill=\"#8fb3c9\"/>"
         "<g fill=\"#8a4a2a\"><path d=\"M26 352 l10 -10 l10 10 v12 h-20Z\"/><path d=\"M50 356 l8 -8 l8 8 v8 "
         "h-16Z\"/></g>"
         "<g fill=\"#3f6b3a\"><circle cx=\"70\" cy=\"230\" r=\"16\"/><circle cx=\"92\" cy=\"218\" r=\"13\"/>"
         "<circle cx=\"52\" cy=\"214\" r=\"12\"/></g>"
         "<path d=\"M170 140 h34 v-26 h-8 v8 h-6 v-8 h-6 v8 h-6 v-8 h-8Z\" fill=\"#5a4a42\"/>"
         "<path d=\"M230 70 l20 -40 l20 40Z M210 70 l16 -30 l16 30Z\" fill=\"#6e5a48\"/>"
         "<g font-size=\"14\" fill=\"#2a1a0a\" font-weight=\"bold\">"
         "<text x=\"16\" y=\"388\">はじまりの村</text><text x=\"252\" y=\"306\">湖</text><text x=\"40\" "
         "y=\"262\">魔狼の森</text>"
         "<text x=\"150\" y=\"165\">古城</text><text x=\"214\" y=\"92\">竜の峡谷</text></g></svg>"
         "<button class=\"btn\" type=\"button\" data-se=\"2\" data-send=\"menu:on\" "
         "data-close=\"map\">地図を閉じる</button>"
         "</div>";
    // The map's close button undoes the opening tap by sending "menu:on" and removing the open
    // class. Both halves need to stay paired, or the menu would remain off after the map is gone.
    return h;
}

std::string charStatusBody(const PageContext& ctx) {
    const User& u = ctx.user;
    std::string h = statusPanel(u);
    h += "<div class=\"panel\"><h2>能力値</h2><table class=\"stats\">";
    const int lv = u.level;
    // These five values are worked out from the level each time the page is drawn rather than read
    // from the user. At level 10 they are 40 + 90 = 130, 30 + 70 = 100, 20 + 60 = 80, 25 + 40 = 65
    // and 10 + 20 = 30.
    const std::array<std::pair<const char*, int>, 5> stats = {{{"攻撃力", 40 + lv * 9},
                                                               {"防御力", 30 + lv * 7},
                                                               {"魔力", 20 + lv * 6},
                                                               {"素早さ", 25 + lv * 4},
                                                               {"運", 10 + lv * 2}}};
    for (const auto& [label, value] : stats)
        h += std::string("<tr><td>") + label + "</td><td>" + groupDigits(value) + "</td></tr>";
    h += "<tr><td>所持ゴールド</td><td>" + groupDigits(u.gold) + " G</td></tr>";
    h += "<tr><td>SP</td><td class=\"sp\">" + groupDigits(u.service_p) + "</td></tr></table></div>";
    // The equipment list is fixed text, the same for every user, and its button only plays an
    // effect: it has no data-send and belongs to no form.
    h += "<div class=\"panel\"><h2>装備</h2><ul class=\"list\">"
         "<li><span class=\"tag\">武器</span>黄昏の剣 +3</li>"
         "<li><span class=\"tag\">防具</span>騎士団の胸当て</li>"
         "<li><span class=\"tag\">装飾</span>星祭りのお守り</li></ul>"
         "<button class=\"btn sub\" type=\"button\" data-se=\"5\">装備を整える</button></div>";
    return h;
}

// Shows the current user at the top of a fixed list of guild members. Those members exist only as
// literals in this function, so their names are joined in without escaping, while the user's name
// and job are escaped.
std::string guildBody(const PageContext& ctx) {
    const User& u = ctx.user;
    struct Member {
        const char* name;
        const char* job;
        int level;
        bool online;
    };
    const std::array<Member, 5> members = {{{"ガルド", "重戦士", 34, true},
                                            {"エリス", "聖騎士", 29, true},
                                            {"ノワール", "暗殺者", 27, false},
                                            {"ルゥ", "魔導士", 21, true},
                                            {"ティオ", "弓使い", 15, false}}};
    // The extra one counts the user, who is not in the array: 5 fixed members give 6.
    std::string h = "<div class=\"panel\"><h2>黄昏の騎士団</h2><p class=\"muted\">ギルドランク B ・ メンバー " +
                    std::to_string(members.size() + 1) + " 人</p>";
    h += "<button class=\"btn\" type=\"button\" data-se=\"4\">仲間を応援する</button></div>";
    h += "<div class=\"panel\"><h2>メンバー</h2><ul class=\"list\">";
    h += "<li class=\"row\"><span><b>" + htmlEscape(u.name) + "</b> <span class=\"muted\">" + htmlEscape(u.job) +
         "</span></span><span><span class=\"tag\">あなた</span>Lv." + std::to_string(u.level) + "</span></li>";
    for (const auto& m : members) {
        h += std::string("<li class=\"row\"><span><b>") + m.name + "</b> <span class=\"muted\">" + m.job +
             "</span></span><span>" + (m.online ? "<span class=\"tag\">オンライン</span>" : "") + "Lv." +
             std::to_string(m.level) + "</span></li>";
    }
    h += "</ul></div>";
    return h;
}

std::string shopBody(const PageContext& ctx) {
    std::string h = "<div class=\"panel\"><div class=\"row\"><span>所持SP</span><b class=\"sp\">" +
                    groupDigits(ctx.user.service_p) +
                    " SP</b></div><p class=\"muted\">SPはガチャや回復アイテムに使えます。"
                    "お支払いはストアの決済画面で行われます。</p></div>";
    h += "<div class=\"panel\"><h2>SPを購入</h2><ul class=\"list\">";
    // Takes the place of the product list when ctx.catalogue is null, so the loop runs zero times
    // and the page still renders, with an empty purchase panel.
    static const std::vector<Product> none;
    for (const auto& p : ctx.catalogue ? ctx.catalogue->products() : none) {
        // The bonus is listed apart from the points and not added to them: 1000 points with a
        // bonus of 50 read as 1000 SP plus 50 SP, and a bonus of zero is left out.
        std::string credit = groupDigits(p.points) + " SP";
        if (p.bonus > 0) credit += " ＋ボーナス " + groupDigits(p.bonus) + " SP";
        h += "<li class=\"product\"><div class=\"gem\"></div><div class=\"info\"><b>" + htmlEscape(p.title) +
             "</b><div class=\"muted\">" + htmlEscape(credit) + "・" + groupDigits(p.price) + " 円</div></div>";
        // A tap sends only the product's id, after the effect message. Title, credit and price are
        // for reading, so whoever receives the message must find the product by that id.
        h += "<button class=\"btn small\" type=\"button\" data-se=\"1\" data-send=\"" +
             htmlEscape("product_id:" + p.product_id) + "\">購入</button></li>";
    }
    h += "</ul></div>";
    return h;
}

// Takes the context without naming it, because nothing on this page depends on the user, but keeps
// the same signature as the other body builders.
std::string otherBody(const PageContext&) {
    std::string h = "<div class=\"panel\"><h2>サポート</h2>";
    // These buttons use no form and no link: the text in data-send goes out as is, and it is up to
    // the receiver of the bridge to act on it. In a plain browser without the bridge, a tap sends
    // nothing.
    h += "<button class=\"btn sub\" type=\"button\" data-se=\"1\" "
         "data-send=\"support_mail:\">お問い合わせ（メール）</button>";
    h += "<button class=\"btn sub\" type=\"button\" data-se=\"1\" data-send=\"gp_review:\">アプリを評価する</button>";
    h += "<button class=\"btn sub\" type=\"button\" data-se=\"1\" data-send=\"open_browser:https://example.org/\">"
         "公式サイトを開く</button></div>";
    h += "<div class=\"panel\"><h2>ヘルプ</h2><ul class=\"list\">"
         "<li>クエストでHPを使い切る前に宿屋で休みましょう。</li>"
         "<li>地図を広げている間はメニューが隠れます。</li>"
         "<li>SPはショップで購入できます。</li></ul></div>";
    h += "<p class=\"muted\" style=\"text-align:center\">Quorvel サンドボックスサーバー</p>";
    return h;
}

}  // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const NamedPage> namedPages() { return kPages; }

// Walks the table from the start, which is cheap for six rows, and returns a reference into it
// that stays valid. An id without a row is a programming error and throws std::logic_error;
// pageAddress() and renderNamedPage() let that exception pass to their callers.
const NamedPage& namedPage(PageId id) {
    for (const auto& p : kPages)
        if (p.id == id) return p;
    throw std::logic_error("unknown page id");
}

// Joins host, path and session. Shop, for example, gives sites.main followed by
// "/shop_linklist.php?sess=" and the session. The table's paths begin with a slash, so the site
// addresses are expected to end without one. Debug mode is not included; href() adds it.
std::string pageAddress(const Sites& sites, PageId id, std::string_view session) {
    const auto& page = namedPage(id);
    return (page.on_main_host ? sites.main : sites.game) + std::string(page.path) + "?sess=" + std::string(session);
}

// The uid is URL-escaped because it is a query value: an ampersand or a space in it would
// otherwise cut it short or break the address.
std::string landingAddress(const Sites& sites, std::string_view webv_uid) {
    return sites.main + std::string(kLandingPath) + "?wv_app_ver=1&webv_uid=" + urlEscape(webv_uid);
}

// The user's state as "key:value" messages, sent at the start of the landing page and of every
// named page, so the app's figures are refreshed with each page load. Name and job are URL-escaped
// as free text; amounts pass through groupDigits, while the level is a plain number. A new field
// shown by the app has to be added here to reach it from both kinds of page.
std::vector<std::string> statusMessages(const User& u) {
    return {
        "gold:" + groupDigits(u.gold),       "service_p:" + groupDigits(u.service_p),
        "name:" + urlEscape(u.name),         "job:" + urlEscape(u.job),
        "lv:" + std::to_string(u.level),     "life:" + groupDigits(u.life),
        "maxlife:" + groupDigits(u.maxlife), "mana:" + groupDigits(u.mana),
        "maxmana:" + groupDigits(u.maxmana), "reqexp:" + groupDigits(u.reqexp),
        "nextex:" + groupDigits(u.nextex),
    };
}

// Landing page for a new or returning user. The message order is the order of sending: the uid
// first and only for a new user, then the session, menu, music, status and footer text. Unlike a
// named page it sends no button_highlight and no url message, as it has no row in kPages.
std::string renderLanding(const PageContext& ctx, bool new_user) {
    std::vector<std::string> messages;
    if (new_user) messages.push_back("webv_uid:" + ctx.user.webv_uid);
    messages.push_back("sess:" + std::string(ctx.session));
    messages.push_back("menu:on");
    messages.push_back("bgm:" + std::to_string(kLandingBgm));
    // The temporary vector lives until the loop ends, so its strings can be moved out instead of
    // copied.
    for (auto& m : statusMessages(ctx.user)) messages.push_back(std::move(m));
    messages.push_back("footer_news:" + urlEscape("冒険の世界へようこそ"));

    // Crest: a sword over a shield, drawn inline.
    std::string body =
        "<div class=\"title-screen\"><div class=\"logo\"><svg width=\"84\" height=\"96\" viewBox=\"0 0 84 96\" "
        "aria-hidden=\"true\">"
        "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"#f7dc8a\"/>"
        "<stop offset=\"1\" stop-color=\"#9a6a1c\"/></linearGradient></defs>"
        "<path d=\"M42 8 L74 20 V48 C74 70 58 84 42 90 C26 84 10 70 10 48 V20Z\" fill=\"#3a1420\" stroke=\"url(#g)\" "
        "stroke-width=\"4\"/>"
        "<path d=\"M42 16 V76 M30 30 H54\" stroke=\"url(#g)\" stroke-width=\"5\" stroke-linecap=\"round\"/>"
        "<circle cx=\"42\" cy=\"58\" r=\"4\" fill=\"#e8573c\"/></svg>"
        "<b>QUORVEL</b><span>〜 黄昏の王国 〜</span></div>";
    body += "<div class=\"panel\" style=\"text-align:center\">";
    if (new_user) {
        body += "<p>新たな冒険者が誕生しました。</p>";
    } else {
        body += "<p>おかえりなさい。</p>";
    }
    body += "<p><b>" + htmlEscape(ctx.user.name) + "</b> <span class=\"muted\">" + htmlEscape(ctx.user.job) + " Lv." +
            std::to_string(ctx.user.level) + "</span></p>";
    // The way into the game: it leads to the my-page address with the session already in it, so
    // the user needs no further step to be recognised there.
    body += "<a id=\"start\" class=\"btn\" data-se=\"1\" href=\"" + htmlEscape(href(ctx, PageId::MyPage)) +
            "\">ゲームをはじめる</a></div>";
    body +=
        "<p class=\"muted\" style=\"text-align:center\">タップしてスタート</p>"
        "<p class=\"muted\" style=\"text-align:center;font-size:11px;margin-top:18px\">&copy; Quorvel sandbox</p>"
        "</div>";
    return document("Quorvel", body, messages, ctx.debug);
}

// Builds one page of the table: start messages first, then the heading, the optional notice and
// the page's own body. The notice is how the result of a posted form can be shown on the page it
// came from. The id is looked up before anything else, so an unknown one throws without producing
// a partial page.
std::string renderNamedPage(PageId id, const PageContext& ctx, const Notice& notice) {
    const auto& page = namedPage(id);
    std::vector<std::string> messages = {"menu:on"};
    for (auto& m : statusMessages(ctx.user)) messages.push_back(std::move(m));
    messages.push_back("button_highlight:" + std::to_string(page.highlight));
    messages.push_back("footer_news:" + urlEscape(newsFor(id, ctx.user)));
    // Uses pageAddress() and not href(), so the reported address never contains the debug flag
    // even when the page itself is in debug mode.
    messages.push_back("url:" + pageAddress(ctx.sites, id, ctx.session));
    messages.push_back("bgm:" + std::to_string(page.bgm));

    std::string body = "<h1>" + htmlEscape(page.title) + "</h1>" + noticeHtml(notice);
    // A page without a case here would still render, but with only its heading and notice.
    switch (id) {
        case PageId::MyPage: body += myPageBody(ctx); break;
        case PageId::Field: body += fieldBody(ctx); break;
        case PageId::CharStatus: body += charStatusBody(ctx); break;
        case PageId::Guild: body += guildBody(ctx); break;
        case PageId::Shop: body += shopBody(ctx); break;
        case PageId::Other: body += otherBody(ctx); break;
    }
    // The title is handed over unescaped because document() escapes it; the heading above needed
    // its own htmlEscape since the body is inserted as it stands.
    return document(page.title, body, messages, ctx.debug);
}

// Needs no user or session, so it can answer any unknown address. It sends no start messages, but
// the shared script is still there: a tap on the button sends its effect and the inline handler
// goes back in the browser's history.
std::string renderNotFound() {
    std::string body =
        "<h1>404</h1><div class=\"panel\" style=\"text-align:center\"><p>ページが見つかりません。</p>"
        "<button class=\"btn sub\" type=\"button\" data-se=\"1\" onclick=\"history.back()\">"
        "もどる</button></div>";
    return document("404", body, {}, false);
}

// Takes no arguments and uses only fixed text, so it does not depend on the user or catalogue data
// whose handling may just have failed.
std::string renderServerError() {
    return document(
        "500",
        "<h1>500</h1><div class=\"panel\" style=\"text-align:center\"><p>サーバーエラーが発生しました。</p></div>", {},
        false);
}

}  // namespace sandbox
