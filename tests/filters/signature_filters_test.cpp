/*
 * Checks three filters that cut content out of HTML pages when a signature matches: in scripts, in
 * the text of tables and divs, and in marker comments. The page tests build a settings section,
 * run pages through a harness and compare the resulting body, the crunch records and the verdict.
 * The functions that recognise markers are also called directly. The last test drives large and
 * broken pages through the filter chain itself, with the three filters loaded together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filtering/filter_manager.h"
#include "filtering/html_filter_chain.h"
#include "filtering/signature_list.h"
#include "filters/comment_signature_filter.h"
#include "filters/registration.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/html_tokenizer.h"
#include "tests/support/filter_test_support.h"
#include "tests/support/filter_harness.h"

namespace vesk {
namespace {

const char kUrl[] = "http://www.site.test/page.html";

// A section of filters.cfg for a logging filter of the type on every URL, with these
// signature lines.
std::string section(const std::string& type, const std::string& lines) {
    // Each signature line passed in must bring its own line end. The empty line at the end closes
    // the section, which lets the last test join three sections into one settings text.
    return "type = " + type + "\r\nname = Signatures\r\nenabled = true\r\nlogging = true\r\ninclude = *\r\n" + lines +
           "\r\n";
}

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

// The crunch record of a removal for alice's request of kUrl.
std::string removal_record(const std::string& deleted, const std::string& match) {
    // The deleted field keeps the page's spelling, while match holds the signature as configured:
    // a page with SPONSORED is recorded as Sponsored. Records are compared as whole strings, so
    // the padding before each equals sign counts.
    return std::string("user            = alice\r\nfilter          = Signatures\r\nresource        = ") + kUrl +
           "\r\ndeleted         = " + deleted + "\r\nmatch           = " + match + "\r\n";
}

// One page and what must come out of it. A page that has to pass untouched repeats itself in
// expected and has no records.
struct PageCase {
    const char* what;
    std::string page;
    std::string expected;
    // The crunch records of the run; the removal of the first page part only.
    std::vector<std::string> records;
};

void expect_pages(const std::string& filters_cfg, const std::vector<PageCase>& cases) {
    // One harness serves the whole list, so a page that ends inside an open element must not
    // affect the page after it.
    test::FilterHarness harness(filters_cfg);
    for (const PageCase& c : cases) {
        test::FilterRun run = harness.run_html(kUrl, c.page);
        EXPECT_EQ(run.body, c.expected) << c.what;
        EXPECT_EQ(run.crunch_records, c.records) << c.what;
        // Removing content edits the page but doesn't block it, so the verdict stays go_on even
        // when the body comes out empty.
        EXPECT_EQ(run.verdict, FilterVerdict::go_on()) << c.what;
    }
}

// The script's tags stay and its content goes. A noscript is removed with it when it follows
// directly or after a single text, and that text goes too. If a tag comes between, or the noscript
// is never closed, the text and the noscript must come out unchanged. Signatures match whole
// words, so ad isn't found in adnetwork.
TEST(ScriptSignatureFilterTest, ScriptsWithASignatureAreEmptied) {
    const std::string removed = removal_record("<script type=\"text/javascript\">", "ad");
    // With two signatures loaded, the last case shows that the record names the one that matched,
    // banner, and that a script without a signature before it stays whole.
    expect_pages(section("Script Signature Filter", "string = ad\r\nstring = banner\r\n"),
                 {
                     {"emptied", "<p>x</p><script type=\"text/javascript\">show(\"ad\");</script><p>y</p>",
                      "<p>x</p><script type=\"text/javascript\"></script><p>y</p>", {removed}},
                     {"its noscript after one text goes too",
                      "<script type=\"text/javascript\">ad()</script>\n<noscript><img src=a.gif></noscript><p>y</p>",
                      "<script type=\"text/javascript\"></script><p>y</p>", {removed}},
                     {"a noscript right after goes too",
                      "<script type=\"text/javascript\">ad()</script><noscript>x</noscript>z",
                      "<script type=\"text/javascript\"></script>z", {removed}},
                     {"a noscript after a tag stays",
                      "<script type=\"text/javascript\">ad()</script>a<b>x</b><noscript>x</noscript>",
                      "<script type=\"text/javascript\"></script>a<b>x</b><noscript>x</noscript>", {removed}},
                     {"a noscript never closed stays",
                      "<script type=\"text/javascript\">ad()</script> <noscript>x<p>y",
                      "<script type=\"text/javascript\"></script> <noscript>x<p>y", {removed}},
                     {"the page ends after the script and one text",
                      "<script type=\"text/javascript\">ad()</script>\n",
                      "<script type=\"text/javascript\"></script>\n", {removed}},
                     {"a longer word is no signature", "<script>adnetwork();</script>",
                      "<script>adnetwork();</script>", {}},
                     {"a script never closed stays", "<script>ad()", "<script>ad()", {}},
                     {"the second script", "<script>a()</script><script>banner()</script>",
                      "<script>a()</script><script></script>", {removal_record("<script>", "banner")}},
                 });
}

// A signature removes the innermost div or table around it, provided it comes early enough and the
// element is closed. Elements nested after the signature go along with the outer one. Matching
// ignores case.
TEST(TextSignatureFilterTest, TablesAndDivsWithASignatureEarlyOnAreRemoved) {
    const std::string removed = removal_record("<div class=\"box\">", "Sponsored");
    // Each repeat holds one text between two tags, and the limit counts texts, not tags. After 49
    // repeats Sponsored is the 50th text and is found; after these 50 it is the 51st and the div
    // stays.
    const std::string fifty_texts = repeated("<i>t</i>", 50);
    // One character over the limit for a text ahead of the signature: 81 characters end the
    // search, while the 80 left by substr(1) don't.
    const std::string long_text(81, 'x');
    expect_pages(section("Text Signature Filter", "string = Sponsored\r\n"),
                 {
                     {"a div", "<div class=\"box\">a <b>SPONSORED</b> link</div><p>after</p>", "<p>after</p>",
                      {removed}},
                     {"a table", "<table><tr><td>Sponsored</td></tr></table>x", "x",
                      {removal_record("<table>", "Sponsored")}},
                     {"a nested div after the signature goes with it",
                      "<div class=\"box\">Sponsored<div>x</div><table><tr><td>y</td></tr></table></div>z", "z",
                      {removed}},
                     {"the 50th text token", "<div class=\"box\">" + repeated("<i>t</i>", 49) + "Sponsored</div>z",
                      "z", {removed}},
                     {"past 50 text tokens", "<div>" + fifty_texts + "Sponsored</div>z",
                      "<div>" + fifty_texts + "Sponsored</div>z", {}},
                     {"a text of 80 characters before", "<div class=\"box\">" + long_text.substr(1) + "<b>Sponsored</b></div>",
                      "", {removed}},
                     {"a text of 81 characters before", "<div>" + long_text + "<b>Sponsored</b></div>",
                      "<div>" + long_text + "<b>Sponsored</b></div>", {}},
                     {"in a nested div only the nested div goes", "<div><div class=\"box\">Sponsored</div></div>",
                      "<div></div>", {removed}},
                     {"never closed", "<div>Sponsored<p>x", "<div>Sponsored<p>x", {}},
                     {"no signature", "<div>nothing</div>", "<div>nothing</div>", {}},
                 });
}

// The marker itself stays on the page. What goes is the next element with any text before it, or
// everything up to the end marker if one is found near enough and outside an open element. In the
// case that is too far, 27 repeats put 81 tokens in between, so just the first div goes. Unlike in
// the other two filters, an element that is never closed is removed up to the end of the page.
TEST(CommentSignatureFilterTest, TheElementAfterAStartMarkerIsRemoved) {
    // The deleted field names the marker's text, without its leading blank, and not the removed
    // element. The record is written even if nothing could be removed, as when an end tag follows
    // the marker.
    const std::string armed = removal_record("adnet ", "adnet");
    expect_pages(
        section("Comment Signature Filter", "string = adnet\r\n"),
        {
            {"the div after the marker", "<!-- adnet --><div>ad <b>x</b></div><p>after</p>",
             "<!-- adnet --><p>after</p>", {armed}},
            {"text before the element goes too", "<!-- adnet -->\n<div>x</div>y", "<!-- adnet -->y", {armed}},
            {"all up to the end marker", "<!-- adnet --><div>x</div><p>between</p><!-- end adnet --><p>after</p>",
             "<!-- adnet --><!-- end adnet --><p>after</p>", {armed}},
            {"a slash end marker", "<!-- adnet --><div>x</div>y<!-- /adnet -->z", "<!-- adnet --><!-- /adnet -->z",
             {armed}},
            {"an end marker inside an open element", "<!-- adnet --><div>x</div><div>y<!-- end adnet --></div>z",
             "<!-- adnet --><div>y<!-- end adnet --></div>z", {armed}},
            {"an end marker too far", "<!-- adnet --><div>x</div>" + repeated("<i>t</i>", 27) + "<!-- end adnet -->",
             "<!-- adnet -->" + repeated("<i>t</i>", 27) + "<!-- end adnet -->", {armed}},
            {"a begin marker", "<!-- Begin of ADNET block --><table><tr><td>x</td></tr></table>y",
             "<!-- Begin of ADNET block -->y", {removal_record("Begin of ADNET block ", "adnet")}},
            {"a script and its noscript", "<!-- adnet --><script>x()</script><noscript><img src=a></noscript>z",
             "<!-- adnet -->z", {armed}},
            {"an empty tag is a whole element", "<!-- adnet --><img src=a.gif>z", "<!-- adnet -->z", {armed}},
            {"a marker before the body's end", "<body><!-- adnet -->\n</body></html>",
             "<body><!-- adnet --></body></html>", {armed}},
            {"an element never closed", "<!-- adnet --><div>x<p>y", "<!-- adnet -->", {armed}},
            {"a comment that holds end", "<!-- adnet friend --><div>x</div>", "<!-- adnet friend --><div>x</div>",
             {}},
            {"an end tag first", "<!-- adnet --></td><td>x</td>", "<!-- adnet --></td><td>x</td>", {armed}},
        });
}

// A start marker is the signature alone, give or take blanks and dashes, or begin or start
// followed by it with at most one word between: begin big adnet counts, begin very big adnet
// doesn't. An end marker has a slash or end before the signature, or the letters end somewhere
// after it, so adnet friend is one. In both kinds the signature must be a whole word.
TEST(CommentSignatureFilterTest, MarkerComments) {
    SignatureList list;
    list.add("adnet");
    const struct {
        const char* comment;
        bool start;
        bool end;
    } cases[] = {
        {" adnet ", true, false},
        {"--- ADNET ---", true, false},
        {"adnet friend", false, true},
        {"adnets", false, false},
        {"start of adnet", true, false},
        {"BEGIN: adnet", true, false},
        {"begin big adnet", true, false},
        {"begin very big adnet", false, false},
        {"starting adnet", false, false},
        {"/adnet", false, true},
        {" / adnet", false, true},
        {"/adnets", false, false},
        {"end adnet", false, true},
        {"End of adnet", false, true},
        {"adnet end", false, true},
        {"adnet-end", false, true},
        {"adnetend", false, false},
        {"end of other", false, false},
        {"nothing", false, false},
    };
    for (const auto& c : cases) {
        std::string match;
        // The start check searches the whole list and takes match to report its hit; the end check
        // is given one signature.
        EXPECT_EQ(is_start_marker(list, c.comment, match), c.start) << c.comment;
        EXPECT_EQ(is_end_marker(c.comment, "adnet"), c.end) << c.comment;
    }
}

// The page through the HTML chain of the filters, every token of it (the harness stops at a
// few thousand).
std::string page_through(const std::string& filters_cfg, const std::string& page) {
    FilterManager manager;
    // The types are registered before the settings are read, because the sections name their
    // filters by type.
    register_all_filter_types(manager);
    {
        // The manager's lock is held for the read alone; the block releases it before the chain is
        // built.
        ScopedLock guard(manager.lock());
        StringStream text(filters_cfg);
        manager.read(text);
    }
    test::FakeContext context(kUrl);
    context.content_type = "text/html";
    // The chain is given a pointer to the tokenizer, and the tokenizer reads from this stream.
    // Both are declared before the chain so that they are destroyed after it.
    StringStream source(page);
    HtmlTokenizer tokenizer(source);
    HtmlFilterChain chain;
    manager.build_html_chain(&context, chain);
    chain.set_source(&tokenizer);
    std::string out;
    std::unique_ptr<HtmlToken> token;
    while (chain.token_side().next_token(token)) out += token->to_string();
    return out;
}

// Bad input gets an answer and no stall: the filters read ahead at most what the page holds.
TEST(SignatureFiltersTest, LargeAndBrokenPagesGetTheirAnswer) {
    std::string signatures;
    // These 200 signatures occur in none of the pages. They make each search longer without
    // changing a result.
    for (int i = 0; i < 200; ++i) signatures += "string = sig" + std::to_string(i) + "x\r\n";
    // The signature a is there for the last case, where a script that consists of just that letter
    // still passes unchanged.
    signatures += "string = ad\r\nstring = a\r\n";
    const std::string filters_cfg = section("Script Signature Filter", signatures) +
                                    section("Text Signature Filter", signatures) +
                                    section("Comment Signature Filter", signatures);
    // This is 1,048,576 letters without a break, so neither ad nor a occurs in it as a word. In a
    // script the ad after it is still found; in a div the text is far over the length limit and
    // the page passes.
    const std::string huge_text(1 << 20, 'a');
    // The div holds tags but no text, so the limit on texts can't end the search early. Without a
    // marker the page must come out complete, which means that whatever was read ahead is handed
    // on in order.
    const std::string many_tags = "<div>" + repeated("<br>", 100000) + "</div>";
    const struct {
        const char* what;
        std::string page;
        std::string expected;
    } cases[] = {
        {"a 1 MiB script", "<script>" + huge_text + " ad</script>", "<script></script>"},
        {"a 1 MiB text in a div", "<div>" + huge_text + " ad</div>", "<div>" + huge_text + " ad</div>"},
        {"100,000 tags in a div", many_tags, many_tags},
        {"100,000 tags after a marker", "<!-- ad -->" + many_tags + "z", "<!-- ad -->z"},
        {"a marker never ended", "<!-- ad --><div>" + huge_text, "<!-- ad -->"},
        {"a one-byte signature", "<script>a</script>", "<script>a</script>"},
    };
    // EXPECT_EQ would print both pages on a failure, and some of them are over a mebibyte long.
    for (const auto& c : cases) EXPECT_TRUE(page_through(filters_cfg, c.page) == c.expected) << c.what;
}

}  // namespace
}  // namespace vesk
