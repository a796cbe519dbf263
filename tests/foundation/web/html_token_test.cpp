/*
 * Checks the token objects on their own, built by hand and not read from a page. A tag keeps its
 * attributes twice over: in hash chains for lookup by lower-cased name, and in a list that fixes
 * the order of output. The tests change a tag through its setters and compare to_string with the
 * exact text, which shows the name, place, quote and spacing that each change keeps or replaces.
 * The last test sends tokens to a stream that takes too little.
 */
#include "foundation/web/html_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"

namespace vesk {
namespace {

std::vector<std::string> attribute_names(const HtmlTag& tag) {
    std::vector<std::string> names;
    for (const auto& attribute : tag.attribute_order()) names.push_back(attribute->name);
    return names;
}

TEST(HtmlAttributeKeyHash, UsesLengthAndAtMostTheFirstFourBytes) {
    EXPECT_EQ(attribute_key_hash(""), 0u);
    // One letter: 1 * 7 + 'a' = 104, 104 mod 23.
    EXPECT_EQ(attribute_key_hash("a"), 12u);
    EXPECT_EQ(attribute_key_hash("href"), 2u);
    EXPECT_EQ(attribute_key_hash("src"), 8u);
    // Bytes after the fourth do not count; the length does.
    EXPECT_EQ(attribute_key_hash("onmouseover"), attribute_key_hash("onmoxxxxxxx"));
    EXPECT_NE(attribute_key_hash("onmo"), attribute_key_hash("onmoxxxxxxx"));
    // A byte of 0x80 and above counts as negative: 7 - 23 = -16, taken unsigned.
    EXPECT_EQ(attribute_key_hash("\xe9"), 19u);
}

// Quote 0 asks for a bare value, and a blank in the value then forces quotes. A wanted quote that
// occurs in the value is swapped for the other kind: "it's" with a single quote comes out in
// double quotes.
TEST(HtmlQuoteAttributeValue, ChoosesTheQuoteWithoutEscaping) {
    struct Case {
        std::string value;
        char quote;
        std::string expected;
    };
    const Case cases[] = {
        {"x", 0, "x"},
        {"", 0, ""},
        {"a b", 0, "\"a b\""},
        {"x", '"', "\"x\""},
        {"x", '\'', "'x'"},
        {"it's", '\'', "\"it's\""},
        {"say \"hi\"", '"', "'say \"hi\"'"},
        {"a b's", 0, "\"a b's\""},
        {"a \"b\"", 0, "'a \"b\"'"},
        {"\"both'", '"', "'\"both''"},
        {"", '"', "\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote_attribute_value(c.value, c.quote), c.expected)
            << "value [" << c.value << "] quote " << int(c.quote);
    }
}

TEST(HtmlTokenText, TextAndCommentGiveTheirHtml) {
    HtmlText text("a &amp; b");
    EXPECT_EQ(text.kind(), kHtmlTextToken);
    EXPECT_EQ(object_text(text), "a &amp; b");

    HtmlComment comment(" note ");
    EXPECT_EQ(comment.kind(), kHtmlCommentToken);
    EXPECT_EQ(object_text(comment), "<!-- note -->");
    // With false the comment counts as never closed, so its text ends without "-->".
    EXPECT_EQ(HtmlComment(" cut", false).to_string(), "<!-- cut");
}

TEST(HtmlTagBuilt, KindsNamesAndImplicitEmptyTags) {
    struct Case {
        std::string name;
        bool end;
        int32_t kind;
        bool implicit;
        bool opening;
        bool closing;
        std::string text;
    };
    // An element such as img or br becomes an empty tag by its name alone, whatever the case of
    // its letters, and is written without a slash. It counts as opening and closing at once. The
    // end flag wins over the name, so "</img>" is a plain end tag, and "image" shows that the
    // whole name has to match.
    const Case cases[] = {
        {"div", false, kStartTag, false, true, false, "<div>"},
        {"Div", true, kEndTag, false, false, true, "</Div>"},
        {"IMG", false, kEmptyTag, true, true, true, "<IMG>"},
        {"hr", false, kEmptyTag, true, true, true, "<hr>"},
        {"bR", false, kEmptyTag, true, true, true, "<bR>"},
        {"link", false, kEmptyTag, true, true, true, "<link>"},
        {"img", true, kEndTag, false, false, true, "</img>"},
        {"image", false, kStartTag, false, true, false, "<image>"},
    };
    for (const Case& c : cases) {
        HtmlTag tag(c.name, c.end);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tag.kind(), kHtmlTagToken);
        EXPECT_EQ(tag.tag_kind(), c.kind);
        EXPECT_EQ(tag.implicit_empty(), c.implicit);
        EXPECT_EQ(tag.is_opening(), c.opening);
        EXPECT_EQ(tag.is_closing(), c.closing);
        EXPECT_EQ(tag.name_as_read(), c.name);
        EXPECT_EQ(tag.name(), to_lower(c.name));
        EXPECT_EQ(tag.to_string(), c.text);
    }
}

TEST(HtmlTagAttributes, LookupIsCaseInsensitiveAndKeepsTheMarker) {
    HtmlTag tag("input", false);
    tag.set_attribute("Type", "text", '"');
    tag.set_attribute("checked", kHtmlNoValue, 0);
    EXPECT_TRUE(tag.has_attribute("TYPE"));
    EXPECT_EQ(tag.get_attribute("type"), "text");
    EXPECT_EQ(tag.get_attribute("CHECKED"), std::string(kHtmlNoValue));
    EXPECT_FALSE(tag.has_attribute("value"));
    // A missing attribute reads as the empty string, just like one set to an empty value, so
    // has_attribute is needed to tell them apart.
    EXPECT_EQ(tag.get_attribute("value"), "");
    EXPECT_EQ(tag.to_string(), "<input Type=\"text\" checked>");
}

TEST(HtmlTagAttributes, SettingAnExistingAttributeKeepsItsNamePlaceAndSpacing) {
    HtmlTag tag("a", false);
    tag.set_attribute_full("HREF", "x", 0, "  ");
    tag.set_attribute("title", "t", '\'');
    tag.set_attribute("href", "a b", '\'');
    EXPECT_EQ(attribute_names(tag), (std::vector<std::string>{"HREF", "title"}));
    EXPECT_EQ(tag.get_attribute("href"), "a b");
    // The two blanks are the spacing stored with HREF, and an attribute's spacing is written after
    // it. Setting the value again through "href" replaces value and quote but leaves them alone.
    EXPECT_EQ(tag.to_string(), "<a HREF='a b'  title='t'>");
}

TEST(HtmlTagAttributes, AnEscapedValueNeverEndsItsAttribute) {
    struct Case {
        const char* value;
        const char* text;
    };
    // The value ends up in double quotes even though the old one had single quotes. A double quote
    // inside becomes &quot;, while & is left alone, so a value that already holds references is
    // not escaped twice.
    const Case cases[] = {
        {"plain", "<a href=\"plain\" id=1>"},
        {"a b", "<a href=\"a b\" id=1>"},
        {"it's", "<a href=\"it's\" id=1>"},
        {"say \"hi\"", "<a href=\"say &quot;hi&quot;\" id=1>"},
        {"both ' and \" ><script>", "<a href=\"both ' and &quot; ><script>\" id=1>"},
        {"&amp; kept", "<a href=\"&amp; kept\" id=1>"},
        {"", "<a href=\"\" id=1>"},
    };
    for (const Case& c : cases) {
        HtmlTag tag("a", false);
        tag.set_attribute("href", "old", '\'');
        tag.set_attribute("id", "1", 0);
        tag.set_attribute_escaped("HREF", c.value);
        EXPECT_EQ(tag.to_string(), c.text) << c.value;
    }
}

TEST(HtmlTagAttributes, EmptyValuesAndSpacingAreWrittenAsStored) {
    HtmlTag tag("p", false);
    tag.set_attribute("a", "", 0);
    tag.set_attribute("b", "", '"');
    tag.set_attribute_full("c", "v", 0, "\n");
    tag.set_attribute("d", kHtmlNoValue, 0);
    // "a=" and "b=\"\"" differ by the stored quote alone. The line feed stored with c takes the
    // place of the usual blank before d, and the last attribute gets no blank after it.
    EXPECT_EQ(tag.to_string(), "<p a= b=\"\" c=v\nd>");
}

TEST(HtmlTagAttributes, RemovalUnlinksFromItsChainAndTheOrder) {
    // "n", "au" and "href" share one chain; the newest stands at its head.
    ASSERT_EQ(attribute_key_hash("n"), attribute_key_hash("href"));
    ASSERT_EQ(attribute_key_hash("au"), attribute_key_hash("href"));
    HtmlTag tag("x", false);
    tag.set_attribute("href", "1", '"');
    tag.set_attribute("n", "2", '"');
    tag.set_attribute("au", "3", '"');

    // The chain now runs au, n, href, so this takes an entry out of the middle. Both neighbours
    // must still be found afterwards.
    tag.remove_attribute("N");
    EXPECT_FALSE(tag.has_attribute("n"));
    EXPECT_EQ(tag.get_attribute("href"), "1");
    EXPECT_EQ(tag.get_attribute("au"), "3");
    EXPECT_EQ(attribute_names(tag), (std::vector<std::string>{"href", "au"}));

    // This removes the head of the chain, and the unknown name after it must change nothing.
    tag.remove_attribute("au");
    tag.remove_attribute("missing");
    EXPECT_EQ(tag.get_attribute("href"), "1");
    tag.remove_attribute("href");
    EXPECT_TRUE(tag.attribute_order().empty());
    EXPECT_EQ(tag.to_string(), "<x>");

    // A tag that has lost all its attributes must take new ones in the same chain.
    tag.set_attribute("n", "again", '"');
    EXPECT_EQ(tag.to_string(), "<x n=\"again\">");
}

TEST(HtmlAttribute, QuotesOnlyAValue) {
    HtmlAttribute with_value("SRC", "a.gif");
    EXPECT_EQ(with_value.key, "src");
    EXPECT_EQ(with_value.name, "SRC");
    // The constructor picks the double quote for a value and 0 for an empty one.
    EXPECT_EQ(with_value.quote, '"');
    EXPECT_EQ(HtmlAttribute("alt", "").quote, 0);
}

// Takes at most `limit` bytes per write.
class ShortWriteStream : public Stream {
public:
    explicit ShortWriteStream(size_t limit) : limit_(limit) {}
    size_t write(const void* buffer, size_t count) override {
        size_t taken = std::min(count, limit_);
        written.append(static_cast<const char*>(buffer), taken);
        return taken;
    }
    std::string written;

private:
    size_t limit_;
};

TEST(HtmlTokenWrite, WritesTheWholeTextOrReportsFailure) {
    HtmlTag tag("b", false);
    tag.set_attribute("class", "x", '"');
    StringStream out;
    EXPECT_TRUE(tag.write_to(out));
    EXPECT_TRUE(HtmlText("text").write_to(out));
    EXPECT_TRUE(HtmlComment("c").write_to(out));
    EXPECT_EQ(out.text(), "<b class=\"x\">text<!--c-->");

    ShortWriteStream short_stream(3);
    // The stream takes 3 of the 6 bytes. A second write would have taken the rest, so the expected
    // failure shows that one short write is final and is not tried again.
    EXPECT_FALSE(HtmlText("longer").write_to(short_stream));
    // Zero bytes taken out of zero is a complete write.
    EXPECT_TRUE(HtmlText("").write_to(short_stream));
}

}  // namespace
}  // namespace vesk
