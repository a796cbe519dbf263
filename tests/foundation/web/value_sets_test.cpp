#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "foundation/io/string_stream.h"
#include "foundation/web/content_type_set.h"
#include "foundation/web/port_set.h"
#include "foundation/web/string_set.h"

namespace vesk {
namespace {

TEST(StringSetTest, SplitListKeepsItemsAsWrittenAndLooksUpIgnoringCase) {
    StringSet set;
    set.add(" Alice ,, bob;?", true);
    ASSERT_EQ(set.items().size(), 3u);
    EXPECT_EQ(set.items()[0], "Alice");
    EXPECT_EQ(set.items()[1], "bob");
    EXPECT_EQ(set.items()[2], "");
    EXPECT_TRUE(set.contains("alice"));
    EXPECT_TRUE(set.contains("BOB"));
    EXPECT_TRUE(set.contains(""));
    EXPECT_FALSE(set.contains("carol"));
    EXPECT_FALSE(set.contains(" alice"));
    EXPECT_EQ(set.join("", ";"), "Alice;bob;?");
}

TEST(StringSetTest, StarMakesEveryNameAMemberAndEndsTheReading) {
    StringSet set;
    set.add("a, * ,b", true);
    EXPECT_TRUE(set.any());
    EXPECT_TRUE(set.items().empty());
    EXPECT_TRUE(set.contains("anything"));
    EXPECT_EQ(set.join("", ";"), "");

    set.add("c", true);
    EXPECT_TRUE(set.any());
    EXPECT_EQ(set.join("", ";"), "c");

    set.clear();
    EXPECT_FALSE(set.any());
    EXPECT_FALSE(set.contains("c"));
}

TEST(StringSetTest, SingleItemIsTakenAsItIs) {
    StringSet set;
    set.add(" Mixed *,x ", false);
    set.add("*", false);
    EXPECT_FALSE(set.any());
    EXPECT_TRUE(set.contains(" mixed *,x "));
    EXPECT_FALSE(set.contains("mixed"));
    EXPECT_TRUE(set.contains("*"));
    EXPECT_FALSE(set.contains("other"));
}

TEST(StringSetTest, JoinWithALineEndEndsEveryLine) {
    StringSet set;
    EXPECT_EQ(set.join("k = @", "\r\n"), "");
    set.add("news,Sports", true);
    EXPECT_EQ(set.join("k = @", "\r\n"), "k = @news\r\nk = @Sports\r\n");
    EXPECT_EQ(set.join("", ", "), "news, Sports");
}

TEST(StringSetTest, PairAcceptance) {
    StringSetPair pair;
    EXPECT_TRUE(pair.accepts("anyone"));

    pair.include.add("*", true);
    EXPECT_TRUE(pair.accepts("anyone"));

    pair.exclude.add("Eve", true);
    EXPECT_FALSE(pair.accepts("eve"));
    EXPECT_TRUE(pair.accepts("adam"));

    pair.include.clear();
    pair.include.add("adam", true);
    EXPECT_TRUE(pair.accepts("ADAM"));
    EXPECT_FALSE(pair.accepts("bob"));

    pair.exclude.add("*", true);
    EXPECT_FALSE(pair.accepts("adam"));
}

struct NormalizeCase {
    const char* text;
    const char* pattern;
};

void PrintTo(const NormalizeCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class NormalizeContentTypeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeContentTypeTest, GivesThePattern) {
    EXPECT_EQ(normalize_content_type(GetParam().text), GetParam().pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeContentTypeTest,
    ::testing::Values(NormalizeCase{"", ""}, NormalizeCase{" \t ", ""}, NormalizeCase{"*", "*/*"},
                      NormalizeCase{"*whatever", "*/*"}, NormalizeCase{" TEXT/HTML ", "text/html"},
                      NormalizeCase{"text/", "text/*"}, NormalizeCase{"text/*x", "text/*"},
                      NormalizeCase{"Text\\", "text/*"}, NormalizeCase{"text\\*", "text/*"},
                      NormalizeCase{"text\\html", "text\\html"}, NormalizeCase{"a/b/c", "a/b/c"},
                      NormalizeCase{"html", "text/html"}, NormalizeCase{"HTM", "text/html"},
                      NormalizeCase{"jpg", "image/jpeg"}, NormalizeCase{"jpeg", "image/jpeg"},
                      NormalizeCase{"png", "image/png"}, NormalizeCase{"gif", "image/gif"},
                      NormalizeCase{"Flash", "application/x-shockwave-flash"},
                      NormalizeCase{"swf", "application/x-shockwave-flash"},
                      NormalizeCase{"shockwave", "application/x-shockwave-flash"},
                      NormalizeCase{"js", "application/x-javascript"},
                      NormalizeCase{"script", "application/x-javascript"},
                      NormalizeCase{"javascript", "application/x-javascript"},
                      NormalizeCase{"video", "video/*"}, NormalizeCase{"pdf", "pdf/*"}));

TEST(ContentTypeSetTest, MajorTypeWildcard) {
    ContentTypeSet set;
    set.add("image");
    EXPECT_TRUE(set.matches("image/png"));
    EXPECT_TRUE(set.matches("IMAGE/PNG"));
    EXPECT_TRUE(set.matches("  image/gif  "));
    EXPECT_TRUE(set.matches("image/gif; q=1"));
    EXPECT_FALSE(set.matches("text/html"));
    EXPECT_FALSE(set.matches("image"));
    EXPECT_FALSE(set.matches(""));
    for (ContentKind kind : {2, 8, 9, 10, 11, 12}) EXPECT_TRUE(set.contains_kind(kind)) << kind;
    for (ContentKind kind : {0, 1, 3, 4, 5, 6, 7, 13, 14}) EXPECT_FALSE(set.contains_kind(kind)) << kind;
}

TEST(ContentTypeSetTest, ExactTypeDoesNotMatchWithParameters) {
    ContentTypeSet set;
    set.add("text/html");
    EXPECT_TRUE(set.matches("Text/HTML"));
    EXPECT_FALSE(set.matches("text/html; charset=utf-8"));
    EXPECT_FALSE(set.matches("text/plain"));
    EXPECT_TRUE(set.contains_kind(6));
    EXPECT_FALSE(set.contains_kind(1));
    EXPECT_FALSE(set.contains_kind(5));

    set.add("js");
    EXPECT_TRUE(set.contains_kind(7));
}

TEST(ContentTypeSetTest, AnyTypeMatchesEverything) {
    ContentTypeSet set;
    set.add("*");
    EXPECT_TRUE(set.matches(""));
    EXPECT_TRUE(set.matches("x/y; z"));
    for (ContentKind kind = 0; kind < kContentKindCount; ++kind) EXPECT_TRUE(set.contains_kind(kind));
    set.clear();
    EXPECT_FALSE(set.matches("x/y"));
    EXPECT_FALSE(set.contains_kind(0));
    EXPECT_TRUE(set.patterns().empty());
}

TEST(ContentTypeSetTest, ListTakesOnePatternPerLineAndWritesBack) {
    ContentTypeSet set;
    set.add_list("text/html, image/png\r\njpg\n\n  \rvideo/");
    ASSERT_EQ(set.patterns().size(), 3u);
    EXPECT_TRUE(set.matches("text/html, image/png"));
    EXPECT_FALSE(set.matches("image/png"));
    EXPECT_EQ(set.to_text(), "image/jpeg\r\ntext/html, image/png\r\nvideo/*\r\n");

    StringStream out;
    set.write_settings(out, "type");
    EXPECT_EQ(out.text(), "type = image/jpeg\r\ntype = text/html, image/png\r\ntype = video/*\r\n");
}

TEST(ContentTypeSetTest, EditorTextCompletesAPatternWithoutSlash) {
    ContentTypeSet set;
    set.add("text\\html");
    set.add("text/html");
    set.add("TEXT/HTML");
    EXPECT_EQ(set.to_text(), "text/html\r\ntext\\html/*\r\n");
}

TEST(PortSetTest, ParsesPortsAndTheWordAll) {
    PortSet set;
    set.parse(" 443 , 80;aLL");
    EXPECT_TRUE(set.any());
    EXPECT_EQ(set.ports().size(), 2u);
    EXPECT_EQ(set.to_text(), "*,80,443");
    EXPECT_TRUE(set.contains(12345));
}

TEST(PortSetTest, IgnoresWhatIsNoPort) {
    PortSet set;
    set.parse("65536,-1,abc,,  ,0x1bb,010,65535,0,8080x");
    EXPECT_FALSE(set.any());
    EXPECT_EQ(set.to_text(), "0,8,443,8080,65535");
    EXPECT_TRUE(set.contains(443));
    EXPECT_FALSE(set.contains(80));
}

TEST(PortSetTest, StarAndEmptyTexts) {
    PortSet set;
    EXPECT_EQ(set.to_text(), "");
    set.add(" * ");
    EXPECT_EQ(set.to_text(), "*");
    set.clear();
    EXPECT_FALSE(set.contains(443));
}

} // namespace
} // namespace vesk
