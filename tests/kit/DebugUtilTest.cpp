// Object dumps: lines, depths, nulls, collections and failing reads.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/DebugUtil.h"
#include "net/CommonResultDto.h"
#include "pagehost/WebViewManager.h"
#include "engine/Engine.h"
#include "shop/PrimeManager.h"
#include "shop/ShopRecords.h"

using QuorvelKit::DebugUtil;

namespace dumped {

// Small types described with Boost.Describe are dumped and the text is compared exactly, line
// order and indentation included. var_dump prints a line for each described member and goes down
// into its value one depth further, starting from the depth given as the second argument. The
// later tests dump the program's own records the same way, to check that secrets show up as a size
// or not at all.
struct Player {
    std::string name = "abc";
    int level = 12;
};
// Only what is listed here can be dumped, in the listed order. The macro has to stand in the
// type's own namespace, where the description is looked up.
BOOST_DESCRIBE_STRUCT(Player, (), (name, level))

struct Party {
    std::vector<std::string> members{"ann", "bo"};
};
BOOST_DESCRIBE_STRUCT(Party, (), (members))

struct Holder {
    std::optional<std::string> title;
    std::shared_ptr<Player> leader;
    // The null sits between two real elements, so a dump that merely skipped it would still show
    // "c".
    std::vector<std::shared_ptr<std::string>> tags{std::make_shared<std::string>("a"), nullptr,
                                                   std::make_shared<std::string>("c")};
};
BOOST_DESCRIBE_STRUCT(Holder, (), (title, leader, tags))

struct Scores {
    std::map<std::string, int> byName{{"a", 1}};
};
BOOST_DESCRIBE_STRUCT(Scores, (), (byName))

struct Base {
    int id = 7;
};
BOOST_DESCRIBE_STRUCT(Base, (), (id))

class Odd : public Base {
public:
    static inline int instances = 2;
    Player nested;
    bool flag = true;
    double ratio = 0.5;
    engine::Vec3 at{1, 2.5f, -3};
    // A getter that fails: the dump must leave it out and carry on with the members after it.
    std::string Broken() const { throw std::runtime_error("no"); }
    std::string Shown() const { return "x"; }
    // Returns nothing, so there is no value to print and no line for it, though it is described.
    void Act() {}
    // Lists ratio and at after the functions, unlike the declarations above, so the expected text
    // shows that this list sets the order. The two empty lists are for protected and private
    // members.
    BOOST_DESCRIBE_CLASS(Odd, (Base), (instances, nested, flag, Broken, Shown, Act, ratio, at), (), ())
};

struct Named {
    // This text stands on the value's line where the type name would otherwise be; the members
    // still follow beneath.
    std::string ToString() const { return "Named!"; }
    int n = 1;
};
BOOST_DESCRIBE_STRUCT(Named, (), (n))

struct WithNamed {
    Named item;
};
BOOST_DESCRIBE_STRUCT(WithNamed, (), (item))

}  // namespace dumped

namespace {

// A bar, two no-break spaces and one ordinary space. Lines at the top have no prefix; a line at
// level d has this unit d - 1 times and then "|...".
const std::string U = "|\u00A0\u00A0 ";  // the indentation unit

}  // namespace

TEST(DebugUtilTest, PropertyLinesAtDepthZeroAndTwo) {
    const dumped::Player p;
    EXPECT_EQ(DebugUtil::var_dump(p, 0),
              "name = \"abc\"\n"
              "|...Length = 3\n"
              "level = 12\n");
    // Starting at depth 2 shifts each line by two levels: name gets one unit and "|...", and its
    // Length, one level further down, gets two.
    EXPECT_EQ(DebugUtil::var_dump(p, 2),
              U + "|...name = \"abc\"\n" + U + U + "|...Length = 3\n" + U + "|...level = 12\n");
}

TEST(DebugUtilTest, DepthLimitIsFour) {
    EXPECT_EQ(DebugUtil::var_dump(dumped::Player{}, 5), "");
    // At depth 4 the property and element lines are printed, nothing below them.
    EXPECT_EQ(DebugUtil::var_dump(dumped::Party{}, 4), U + U + U + "|...members = vector<string>\n" + U + U + U + U +
                                                           "|...members[0] = ann\n" + U + U + U + U +
                                                           "|...members[1] = bo\n");
}

TEST(DebugUtilTest, ListElementsThenTheListsOwnProperties) {
    // Each element is followed by its own properties one level deeper, and the list's Count comes
    // after the last element.
    EXPECT_EQ(DebugUtil::var_dump(dumped::Party{}),
              "members = vector<string>\n"
              "|...members[0] = ann\n" +
                  U + "|...Length = 3\n" + "|...members[1] = bo\n" + U + "|...Length = 2\n" + "|...Count = 2\n");
}

TEST(DebugUtilTest, NullsAndANullElementEndingTheWalk) {
    // The walk over tags stops at the null in second place: there is no line for it, none for "c",
    // and no closing Count either.
    EXPECT_EQ(DebugUtil::var_dump(dumped::Holder{}),
              "title = null\n"
              "leader = null\n"
              "tags = vector<string>\n"
              "|...tags[0] = a\n" +
                  U + "|...Length = 1\n");
}

TEST(DebugUtilTest, MapElementsAreKeyValuePairs) {
    // An element of a map is dumped as a pair with Key and Value. The key is text and so has a
    // Length below it, while the number has nothing further to show.
    EXPECT_EQ(DebugUtil::var_dump(dumped::Scores{}),
              "byName = map<string, int32>\n"
              "|...byName[0] = [a, 1]\n" +
                  U + "|...Key = \"a\"\n" + U + U + "|...Length = 1\n" + U + "|...Value = 1\n" + "|...Count = 1\n");
}

TEST(DebugUtilTest, InheritedStaticAndGetterPropertiesInOrderAndFailingReadsSkipped) {
    // The base's id comes before the class's own members. Broken leaves no trace in the text,
    // Shown prints like a data member, and the vector takes a single line with no parts below it.
    EXPECT_EQ(DebugUtil::var_dump(dumped::Odd{}),
              "id = 7\n"
              "instances = 2\n"
              "nested = dumped::Player\n"
              "|...name = \"abc\"\n" +
                  U + "|...Length = 3\n" +
                  "|...level = 12\n"
                  "flag = True\n"
                  "Shown = \"x\"\n" +
                  "|...Length = 1\n"
                  "ratio = 0.5\n"
                  "at = (1, 2.5, -3)\n");
    // A value's own text form wins over its type name.
    EXPECT_EQ(DebugUtil::var_dump(dumped::WithNamed{}), "item = Named!\n|...n = 1\n");
}

TEST(DebugUtilTest, NullObjectAtTheTopIsAnError) {
    const dumped::Player* none = nullptr;
    EXPECT_THROW(DebugUtil::var_dump(none), std::invalid_argument);
    // Past the depth limit the result is empty even for a null object, so no exception is thrown
    // here.
    EXPECT_EQ(DebugUtil::var_dump(none, 5), "");
    const dumped::Player p;
    // A pointer is dumped as the object it points to, with no line or level of its own.
    EXPECT_EQ(DebugUtil::var_dump(&p), DebugUtil::var_dump(p));
}

TEST(DebugUtilTest, TheSystemsRecordsAreDescribed) {
    ShopData shop;
    shop.product_id = "gem_100";
    shop.num = 100;
    EXPECT_EQ(DebugUtil::var_dump(shop),
              "product_id = \"gem_100\"\n"
              "|...Length = 7\n"
              "num = 100\n"
              "price = 0\n"
              "bonus = 0\n");
    // The pending receipt shows its product and whether it holds a receipt, never the secret texts.
    EXPECT_EQ(DebugUtil::var_dump(PrimeManager::ReceiptData("p", "pay", "rcpt", "signed", "sig")),
              "product_id = \"p\"\n"
              "|...Length = 1\n"
              "HasReceipt = True\n");
    EXPECT_NE(DebugUtil::var_dump(ServicePointDto{}).find("service_id = null\n"), std::string::npos);
    EXPECT_NE(DebugUtil::var_dump(ReceiptDataDto{}).find("receipt_status = 0\n"), std::string::npos);
    ReceiptDataDto withPayload;
    withPayload.payload = "secret-payload";
    // The value is replaced by its size, but Length still counts the real text: "secret-payload"
    // has 14 characters, while the shown "<14 bytes>" has only 10.
    EXPECT_NE(DebugUtil::var_dump(withPayload).find("payload = \"<14 bytes>\"\n|...Length = 14\n"), std::string::npos)
        << DebugUtil::var_dump(withPayload);

    WWWKit::CommonResultDto common;
    common.errorCode = -1;
    EXPECT_EQ(DebugUtil::var_dump(common),
              "errorCode = -1\n"
              "app_ver = null\n"
              "now_time = null\n"
              "is_app_update = False\n"
              "is_contents_update = False\n");
}

TEST(DebugUtilTest, ThePageHostsStatusValuesAreDescribedWithoutTheSessionKeyOrAddress) {
    engine::Engine e;
    e.log().setStderr(false);
    auto& host = e.scene().createObject("WebViewManager").addComponent<WebViewManager>();
    host.charname = "カイル";
    host.session_id = "secret-session";
    // Gives the host an address that contains the session key, so the key could leak into the dump
    // from two places: the field set above and this address.
    host.OnPageMessage("url:http://127.0.0.1:8181/menu.php?sess=secret-session");
    const std::string dump = DebugUtil::var_dump(host);
    // Length counts characters and not bytes: the three characters of this name take nine bytes in
    // UTF-8.
    EXPECT_NE(dump.find("charname = \"カイル\"\n|...Length = 3\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("char_life = 1\n"), std::string::npos);
    EXPECT_EQ(dump.find("secret-session"), std::string::npos) << dump;
    // Looks for the page's name as well, because an address with only its key masked would pass
    // the check before this one.
    EXPECT_EQ(dump.find("menu.php"), std::string::npos) << dump;
}
