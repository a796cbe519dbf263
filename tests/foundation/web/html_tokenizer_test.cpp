/*
 * Reads whole documents through the tokenizer and checks two things: which tokens come out, and
 * that their texts joined together give back the input byte for byte. tokenize runs the input to
 * its end, describe spells out the parsed parts of the tokens, and joined puts their text together
 * again. Most tests compare one or both of these for the same input under different read sizes,
 * because neither token borders nor contents may depend on how the source splits its bytes. Later
 * tests change tags after reading them.
 */
#include "foundation/web/html_tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/string_stream.h"

namespace vesk {
namespace {

using Tokens = std::vector<std::unique_ptr<HtmlToken>>;

// Gives at most `limit` bytes per read, as a socket may.
class TrickleStream : public Stream {
public:
    TrickleStream(std::string text, size_t limit) : text_(std::move(text)), limit_(limit) {}
    size_t read(void* buffer, size_t count) override {
        // The smallest of the three wins, so the last read gives what is left and further reads
        // give 0, the end of the input. A limit of 0 would look like an end at once.
        size_t n = std::min({count, limit_, text_.size() - position_});
        text_.copy(static_cast<char*>(buffer), n, position_);
        position_ += n;
        return n;
    }

private:
    std::string text_;
    size_t limit_;
    size_t position_ = 0;
};

Tokens tokenize_stream(Stream& source, uint32_t* consumed = nullptr) {
    Tokens tokens;
    HtmlTokenizer tokenizer(source);
    std::unique_ptr<HtmlToken> token;
    // Every token holds at least one input byte except an empty raw text, so this bounds
    // the loop.
    for (size_t guard = 0; guard < 4 * 1024 * 1024 && tokenizer.next_token(token); ++guard) {
        tokens.push_back(std::move(token));
    }
    // Asking again after the end must give nothing and leave the pointer null. This also fails if
    // the loop stopped at its guard with input still left.
    EXPECT_FALSE(tokenizer.next_token(token));
    EXPECT_EQ(token, nullptr);
    if (consumed) *consumed = tokenizer.position();
    return tokens;
}

// chunk 0 reads from a StringStream, otherwise at most chunk bytes per read.
Tokens tokenize(const std::string& input, size_t chunk = 0, uint32_t* consumed = nullptr) {
    // The source and the tokenizer are gone by the time the caller looks at the tokens, so the
    // tokens have to own their text.
    if (chunk == 0) {
        StringStream source(input);
        return tokenize_stream(source, consumed);
    }
    TrickleStream source(input, chunk);
    return tokenize_stream(source, consumed);
}

// Goes through write_to and to_string and expects the same bytes from both, so a comparison with
// the result covers both ways out.
std::string joined(const Tokens& tokens) {
    StringStream out;
    for (const auto& token : tokens) EXPECT_TRUE(token->write_to(out));
    std::string by_text;
    for (const auto& token : tokens) by_text += token->to_string();
    EXPECT_EQ(by_text, out.text());
    return out.text();
}

// Built from the parsed parts and not from to_string, which for an unchanged tag repeats the input
// and would hide a wrongly read attribute. The casts rely on kind() naming the real type.
std::string describe(const HtmlToken& token) {
    if (token.kind() == kHtmlTextToken) {
        return "text(" + static_cast<const HtmlText&>(token).text + ")";
    }
    if (token.kind() == kHtmlCommentToken) {
        return "comment(" + static_cast<const HtmlComment&>(token).text + ")";
    }
    const auto& tag = static_cast<const HtmlTag&>(token);
    // Indexed by the tag kind, so the kinds for start, end and empty tags must keep the values 0,
    // 1 and 2.
    static const char* const kKinds[] = {"start:", "end:", "empty:"};
    std::string text = kKinds[tag.tag_kind()] + tag.name_as_read();
    for (const auto& attribute : tag.attribute_order()) {
        text += " " + attribute->name;
        // Keeps "<a href>" apart from "<a href=>", which is described with its equals sign.
        if (attribute->value == kHtmlNoValue) continue;
        text += "=";
        if (attribute->quote) text += attribute->quote;
        text += attribute->value;
        if (attribute->quote) text += attribute->quote;
    }
    return text;
}

std::string describe(const Tokens& tokens) {
    std::string text;
    for (const auto& token : tokens) {
        if (!text.empty()) text += " | ";
        text += describe(*token);
    }
    return text;
}

// The expected side is in the form that describe gives, with " | " between tokens. Some rules the
// table fixes: a repeated attribute keeps its first place and takes the last value, so b="1" c
// b='2' reads as b='2' c. A "<" that opens no tag starts a new text token. A slash ends an
// unquoted value just before ">", but belongs to it in "x/y".
struct Case {
    std::string input;
    std::string expected;
};

// What the tokenizer makes of markup, broken markup included.
const Case kCases[] = {
    {"<p class=intro>Hi</p>", "start:p class=intro | text(Hi) | end:p"},
    {"<A HREF=\"x\" Target='_blank'>", "start:A HREF=\"x\" Target='_blank'"},
    {"<input type=checkbox checked disabled>", "start:input type=checkbox checked disabled"},
    {"<img src=\"a.gif\"/>", "empty:img src=\"a.gif\""},
    {"<div/>", "empty:div"},
    {"<br/>", "empty:br"},
    {"</br>", "end:br"},
    {"<a / >", "start:a"},
    {"<a /x/>", "empty:a"},
    {"<a href = \"x\" >", "start:a href=\"x\""},
    {"<a b=\"1\" c b='2'>", "start:a b='2' c"},
    {"<a \"junk\" =x 9 y=1>", "start:a junk x y=1"},
    {"<a href=\"x>y\n'z\">", "start:a href=\"x>y\n'z\""},
    {"<a href=x/>", "empty:a href=x"},
    {"<a href=x/y>", "start:a href=x/y"},
    {"<a href=>", "start:a href="},
    {"<a href=\"\">", "start:a href=\"\""},
    {"<h1:x.y-z _q>", "start:h1:x.y-z _q"},
    {"<p>a < b</p>", "start:p | text(a ) | text(< b) | end:p"},
    {"<p>a<3 </ p>", "start:p | text(a) | text(<3 ) | text(</ p>)"},
    {"<p><", "start:p | text(<)"},
    {"<p></", "start:p | text(</)"},
    {"<!-- c -->x", "comment( c ) | text(x)"},
    {"<!---->", "comment()"},
    {"<!--->-->", "comment(->)"},
    {"<!-- open <p>", "comment( open <p>)"},
    {"<!DOCTYPE html><p>", "text(<!DOCTYPE html>) | start:p"},
    {"<?xml version=\"1.0\"?><p>", "text(<?xml version=\"1.0\"?>) | start:p"},
    {"<p><!bad", "start:p | text(<!bad)"},
    {"<a href='x", "start:a href='x'"},
    {"<a href", "start:a href"},
    {"<a", "start:a"},
    {"<", "text(<)"},
    // Raw text: only the element's own end tag ends it; script strings hide it.
    {"<script>if (a<b) x=\"</script>\";</script>",
     "start:script | text(if (a<b) x=\"</script>\";) | end:script"},
    {"<SCRIPT>s='a\\'</script>'</Script>", "start:SCRIPT | text(s='a\\'</script>') | end:Script"},
    {"<script>// it's \"</script>\n", "start:script | text(// it's \") | end:script | text(\n)"},
    {"<script>// it's\nx='</script>'</script>",
     "start:script | text(// it's\nx='</script>') | end:script"},
    {"<script>x=\"abc\n</script>", "start:script | text(x=\"abc\n) | end:script"},
    {"<script>x = a / b; y = 'c</script>'</script>",
     "start:script | text(x = a / b; y = 'c</script>') | end:script"},
    {"<script language=\"VBScript\">s=\"a\\\"</script>\"</script>",
     "start:script language=\"VBScript\" | text(s=\"a\\\") | end:script | text(\") | end:script"},
    {"<script language=JavaScript1.2>s=\"a\\\"</script>\"</script>",
     "start:script language=JavaScript1.2 | text(s=\"a\\\"</script>\") | end:script"},
    {"<script language=vb>// \"</script>\"</script>",
     "start:script language=vb | text(// \"</script>\") | end:script"},
    {"<style>a{content:\"</style>\"}</style>",
     "start:style | text(a{content:\") | end:style | text(\"}) | end:style"},
    {"<script></script><p>", "start:script | text() | end:script | start:p"},
    {"<script></script >x</script>", "start:script | text(</script >x) | end:script"},
    {"<textarea><b>not a tag</b></TEXTAREA>",
     "start:textarea | text(<b>not a tag</b>) | end:TEXTAREA"},
    {"<title>a<b</title>", "start:title | text(a<b) | end:title"},
    {"<script src=x /><p>", "empty:script src=x | start:p"},
    {"<script>never ended", "start:script | text(never ended)"},
    // Before the first tag: a document that starts with words is never parsed.
    {"Hello <b>world</b>", "text(Hello <b>world</b>)"},
    {" \r\n<p>x", "text( \r\n) | start:p | text(x)"},
    {"\xEF\xBB\xBF<p>", "text(\xEF\xBB\xBF) | start:p"},
    {"\xEF\xBB\xBF\n<p>", "text(\xEF\xBB\xBF\n) | start:p"},
    {"\xEF\xBB\xBFHi <b>", "text(\xEF\xBB\xBFHi <b>)"},
    {"x<b>y", "text(x) | start:b | text(y)"},
    {"a <b>", "text(a ) | start:b"},
};

// In script text a quoted string hides an end tag, and how far the string reaches depends on the
// language. In JavaScript a backslash escapes the next quote, a line feed ends an open string, and
// quotes in a // comment don't count. With a VBScript language attribute a backslash is an
// ordinary character and // opens no comment. So s="a\"</script> ends the element in VBScript,
// while in JavaScript the string is still open there.
TEST(HtmlTokenizer, TokenKindsNamesAndAttributes) {
    for (const Case& c : kCases) {
        EXPECT_EQ(describe(tokenize(c.input)), c.expected) << "input: " << c.input;
    }
}

TEST(HtmlTokenizer, GivesBackEveryInputUnchangedHoweverTheSourceSplitsIt) {
    std::vector<std::string> inputs;
    for (const Case& c : kCases) inputs.push_back(c.input);
    inputs.push_back("");
    // The explicit length carries the zero byte into the string.
    inputs.push_back(std::string("<p>a\0b</p>", 10));
    inputs.push_back("<A  HREF = x\tTITLE='t'\n/ junk >");
    inputs.push_back("<a href=\"x\"title=\"y\"><img src=a.gif / ><br/ >");
    inputs.push_back("<a b=1 b=2 b>");
    inputs.push_back("<p\n>\r\n</p\t>");
    inputs.push_back("<a href=\"x");
    inputs.push_back("<!DOCTYPE html");
    inputs.push_back("<p>\xEF\xBB\xBF\xff\x80</p>");
    // The same inputs again behind more than a buffer of text, so that the source's reads
    // matter.
    for (size_t i = 0, count = inputs.size(); i < count; ++i) {
        // count was taken before the loop because the list grows while it runs. The prefix also
        // changes how an input is read: "Hello <b>" alone passes unparsed, but behind "<p>" its
        // tag is found.
        inputs.push_back("<p>" + std::string(1500, 'x') + inputs[i]);
    }
    for (const std::string& input : inputs) {
        uint32_t consumed = 0;
        Tokens whole = tokenize(input, 0, &consumed);
        EXPECT_EQ(joined(whole), input);
        EXPECT_EQ(consumed, input.size()) << input;
        for (size_t chunk : {1, 2, 7, 31}) {
            Tokens split = tokenize(input, chunk);
            EXPECT_EQ(joined(split), input) << "chunk " << chunk;
            // The joined text would be equal even if the token borders had moved, so the parts are
            // compared as well.
            EXPECT_EQ(describe(split), describe(whole)) << "chunk " << chunk << ": " << input;
        }
    }
}

TEST(HtmlTokenizer, MarkupCutAtBufferBordersReadsTheSame) {
    const std::string markup =
        "<a href=\"u\" title='t t'><!--c--><SCRIPT>s='</script>'; // \"\n</script></a>";
    const std::string expected =
        " | start:a href=\"u\" title='t t' | comment(c) | start:SCRIPT | "
        "text(s='</script>'; // \"\n) | end:script | end:a";
    // The markup starts at byte 3 + offset + pad. With pad 990 and offset 10 that is 1003, so byte
    // 1024 falls 21 bytes into it, inside the quoted title. The pads crowd around 1024 and 2048 to
    // move such a cut along in small steps.
    for (size_t pad : {990, 1000, 1010, 1015, 1018, 1019, 1020, 1021, 1022, 1023, 1024, 1025,
                       1030, 1040, 2030, 2040, 2044, 2045, 2046, 2047, 2048, 2060}) {
        for (size_t offset = 0; offset < markup.size(); offset += 5) {
            std::string input = "<p>" + std::string(pad, 'x') + markup;
            // Shift the markup over the border a few bytes at a time.
            input.insert(3, std::string(offset, 'y'));
            Tokens tokens = tokenize(input);
            ASSERT_EQ(joined(tokens), input);
            EXPECT_EQ(describe(tokens),
                      "start:p | text(" + std::string(offset, 'y') + std::string(pad, 'x') + ")" +
                          expected)
                << "pad " << pad << " offset " << offset;
        }
    }
}

TEST(HtmlTokenizer, ControlBytesAtTheStartPassTheBodyUnparsedInBlocks) {
    // A single zero byte in front is enough to turn parsing off. The body grows to 20008 bytes,
    // which makes two blocks of 8192 and a last one of 3624.
    std::string body(1, '\0');
    while (body.size() < 20000) body += "<p class=x>text</p>";
    // Reads of 100 bytes must still fill whole blocks, so the sizes are the same for both.
    for (size_t chunk : {0, 100}) {
        Tokens tokens = tokenize(body, chunk);
        ASSERT_EQ(tokens.size(), 3u);
        for (const auto& token : tokens) EXPECT_EQ(token->kind(), kHtmlTextToken);
        EXPECT_EQ(tokens[0]->to_string().size(), 8192u);
        EXPECT_EQ(tokens[1]->to_string().size(), 8192u);
        EXPECT_EQ(joined(tokens), body);
    }
    // One backspace after a tag has the same effect on the whole document, while tab and line feed
    // are ordinary text.
    EXPECT_EQ(describe(tokenize("<p>\x08</p>")), "text(<p>\x08</p>)");
    EXPECT_EQ(describe(tokenize("<p>\t\n</p>")), "start:p | text(\t\n) | end:p");
}

TEST(HtmlTokenizer, ControlBytesAfterTheFirstBufferAreOrdinaryText) {
    // The 1100 letters push the two control bytes past the part that decides whether the document
    // is parsed, so the tag behind them is still found.
    std::string body = "<p>" + std::string(1100, 'x') + std::string("\0\x01", 2) + "<b>";
    Tokens tokens = tokenize(body);
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(describe(*tokens[2]), "start:b");
    EXPECT_EQ(joined(tokens), body);
}

TEST(HtmlTokenizer, PlainDocumentIsOneTokenWhateverItsLength) {
    // Opening with words leaves the whole document unparsed, and unlike the control byte case it
    // isn't cut into blocks.
    std::string body = "Not markup";
    while (body.size() < 50000) body += " <p>more</p>";
    Tokens tokens = tokenize(body, 333);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0]->to_string(), body);
}

TEST(HtmlTokenizer, ReadTagsKeepTheirSpacingAndLowerCaseNames) {
    Tokens tokens = tokenize("<A\n HREF=\"x\"\tid=y  checked\r\n>");
    ASSERT_EQ(tokens.size(), 1u);
    const auto& tag = static_cast<const HtmlTag&>(*tokens[0]);
    EXPECT_EQ(tag.name(), "a");
    // The tag itself holds the white space between its name and the first attribute. Each
    // attribute holds what follows it, so the last one has the line end before ">".
    EXPECT_EQ(tag.spacing(), "\n ");
    ASSERT_EQ(tag.attribute_order().size(), 3u);
    EXPECT_EQ(tag.attribute_order()[0]->key, "href");
    EXPECT_EQ(tag.attribute_order()[0]->spacing, "\t");
    EXPECT_EQ(tag.attribute_order()[1]->spacing, "  ");
    EXPECT_EQ(tag.attribute_order()[2]->spacing, "\r\n");
    EXPECT_EQ(tag.get_attribute("ID"), "y");
}

// The reference points into the list, so the caller must keep the list alive while using the tag.
HtmlTag& only_tag(Tokens& tokens) {
    EXPECT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0]->kind(), kHtmlTagToken);
    return static_cast<HtmlTag&>(*tokens[0]);
}

TEST(HtmlTokenizer, ATagIsWrittenFromItsPartsOnceChanged) {
    struct Change {
        std::string input;
        std::string name;
        std::string value;
        std::string expected;
    };
    // A changed tag loses what its parts don't hold: blanks around "=", quotes around a junk name,
    // and the slash of an element like img that is empty by name. div keeps its slash, since
    // nothing else marks it as empty. Attributes that touched get a blank between them, and a tag
    // cut off by the end of input gains its closing quote and bracket.
    const Change changes[] = {
        {"<img src=\"a.gif\"/>", "alt", "x", "<img src=\"a.gif\" alt=\"x\">"},
        {"<div/>", "class", "c", "<div class=\"c\"/>"},
        {"<a href = \"x\" title=y>", "title", "z", "<a href=\"x\" title=\"z\">"},
        {"<a  href=x title>", "href", "a b", "<a  href=\"a b\" title>"},
        {"<a href=\"x\"title=y>", "title", "z", "<a href=\"x\" title=\"z\">"},
        {"<a \"junk\" x=1 >", "x", "2", "<a junk x=\"2\" >"},
        {"<a href=\"cut", "href", "y", "<a href=\"y\">"},
    };
    for (const Change& c : changes) {
        Tokens tokens = tokenize(c.input);
        HtmlTag& tag = only_tag(tokens);
        tag.set_attribute(c.name, c.value, '"');
        EXPECT_EQ(tag.to_string(), c.expected) << c.input;
    }

    Tokens tokens = tokenize("<br/>");
    HtmlTag& br = only_tag(tokens);
    br.set_attribute("x", "1", '"');
    // Taking the attribute out again doesn't bring back the text as read: the tag stays changed,
    // so the slash is gone.
    br.remove_attribute("x");
    EXPECT_EQ(br.to_string(), "<br>");
}

TEST(HtmlTokenizer, AChangeThatChangesNothingKeepsTheTagAsRead) {
    const std::string input = "<A  HREF = x\tchecked />";
    Tokens tokens = tokenize(input);
    HtmlTag& tag = only_tag(tokens);
    // The same value with the same quote, here none, is no change. Nor is the empty spacing in the
    // next call, since an attribute already present keeps its own.
    tag.set_attribute("href", "x", 0);
    tag.set_attribute_full("CHECKED", kHtmlNoValue, 0, "");
    tag.remove_attribute("missing");
    EXPECT_EQ(tag.to_string(), input);
    // The value is the same but the quote is new, so the tag is now written from its parts and the
    // blanks around "=" disappear.
    tag.set_attribute("href", "x", '"');
    EXPECT_EQ(tag.to_string(), "<A  HREF=\"x\"\tchecked />");
}

// Builds documents from fragments that are likely to trip the tokenizer up.
TEST(HtmlTokenizer, MixedFragmentsRoundTrip) {
    const char* const kFragments[] = {
        "<", ">", "/", "</", "/>", "<!--", "-->", "-", "<!", "<?", "\"", "'", "=", " ", "\n",
        "\r", "\t", "a", "B", "1", "\\", "<script>", "</script>", "//", "<style>", "</style>",
        "<title>", "</title>", "<textarea>", "<img", " src=", "\xEF\xBB\xBF", "<p>", "x y",
        "language=vb", "\x7f", "\xff",
    };
    const size_t kCount = sizeof kFragments / sizeof kFragments[0];
    // A fixed seed gives the same documents on each run, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition.
    uint32_t seed = 12345;
    for (int doc = 0; doc < 3000; ++doc) {
        // Every second document starts with a tag, because one that starts with words might never
        // be parsed. Each gets between 1 and 37 fragments.
        std::string input = doc % 2 ? "<p>" : "";
        for (int piece = doc % 37; piece >= 0; --piece) {
            seed = seed * 1103515245u + 12345u;
            input += kFragments[(seed >> 16) % kCount];
        }
        Tokens whole = tokenize(input);
        ASSERT_EQ(joined(whole), input);
        Tokens split = tokenize(input, 3);
        ASSERT_EQ(describe(split), describe(whole)) << input;
    }
}

TEST(HtmlTokenSource, TheBaseGivesNothing) {
    HtmlTokenSource source;
    // The pointer starts out filled, to show that a source with nothing to give also clears it.
    auto token = std::make_unique<HtmlText>("left over");
    std::unique_ptr<HtmlToken> out = std::move(token);
    EXPECT_FALSE(source.next_token(out));
    EXPECT_EQ(out, nullptr);
}

TEST(HtmlRawTextElement, NamesTheFourElements) {
    for (const char* name : {"script", "style", "textarea", "title"}) {
        EXPECT_TRUE(is_raw_text_element(name)) << name;
    }
    // Names are compared whole and in lower case, so a tag written <SCRIPT> has to be looked up by
    // its lower-cased name.
    for (const char* name : {"SCRIPT", "scripts", "pre", "xmp", ""}) {
        EXPECT_FALSE(is_raw_text_element(name)) << name;
    }
}

}  // namespace
}  // namespace vesk
