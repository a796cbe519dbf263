/*
 * Checks rules that strip, delete or change HTML tags by name. The first two tests feed rule lines
 * to a filter and compare the normalised text it keeps, saves, reads back and shows in its form.
 * The last one loads a set of rules into a harness and compares the page and the crunch records
 * each case produces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/tag_filter.h"
#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "tests/support/filter_harness.h"

namespace vesk {
namespace {

const char kUrl[] = "http://www.site.test/page.html";

std::string saved(const Filter& filter) {
    StringStream out;
    filter.save_settings(out);
    return out.text();
}

TEST(TagFilterTest, RulesAreReadLowerCasedAndWrittenBackQuoted) {
    // An action needn't be spelled exactly: delx is read as delete, and delall with a name after
    // it as delattr. A value may be empty but an attribute name may not, and an unclosed quote or
    // a missing argument drops the rule. A value that holds double quotes is written back in
    // single quotes, so that it can be read again.
    const struct {
        const char* line;
        // The rule as saved; "" when the line adds none.
        const char* rule;
    } cases[] = {
        {"IMG: SetAttr \"ALT\" \"Hello\"", "img: setattr \"alt\" \"hello\""},
        {"img: setattr alt 'A b'", "img: setattr \"alt\" \"a b\""},
        {"p: setattr title 'say \"hi\"'", "p: setattr \"title\" 'say \"hi\"'"},
        {"img: setattr alt \"\"", "img: setattr \"alt\" \"\""},
        {" Font :strip", "font: strip"},
        {"div: del", "div: delete"},
        {"div: delx", "div: delete"},
        {"td: delall bgcolor", "td: delattr \"bgcolor\""},
        {"a: delattr 'target'", "a: delattr \"target\""},
        {"no colon strip", ""},
        {": strip", ""},
        {"div:", ""},
        {"div: hide", ""},
        {"img: setattr alt", ""},
        {"img: setattr \"alt x", ""},
        {"img: setattr alt \"unclosed", ""},
        {"img: setattr \"\" x", ""},
        {"a: delattr", ""},
    };
    for (const auto& c : cases) {
        TagFilter filter;
        filter.reset_settings();
        // The result says that the key is known, not that a rule was added, so it is true for the
        // unusable lines too.
        EXPECT_TRUE(filter.parse_setting("tag", c.line)) << c.line;
        std::string expected = *c.rule ? std::string(c.rule) + "\r\n" : "";
        EXPECT_EQ(filter.rules().text(), expected) << c.line;
        if (!*c.rule) continue;
        // Comparing the end of the saved text also fixes the tag lines as the last ones written.
        EXPECT_TRUE(text_ends_with(saved(filter), "tag = " + expected)) << c.line;
        TagFilter again;
        StringStream section(saved(filter));
        // Reading the saved form again must give the same rule; otherwise settings would change
        // with each load and save.
        again.reset_and_load(section);
        EXPECT_EQ(again.rules().text(), expected) << c.line;
    }
}

TEST(TagFilterTest, TheListKeyAndTheForm) {
    TagFilter filter;
    filter.reset_settings();
    EXPECT_TRUE(filter.parse_setting("tag_list", "div: delete\r\n\r\n  font: strip \nnonsense\rdiv: setattr class x"));
    // The two div rules come out together although font stood between them in the input. Empty
    // lines and nonsense are skipped.
    EXPECT_EQ(filter.rules().text(), "div: delete\r\ndiv: setattr \"class\" \"x\"\r\nfont: strip\r\n");
    EXPECT_TRUE(text_contains(filter.render_settings_form(),
                              "div: delete\r\ndiv: setattr &quot;class&quot; &quot;x&quot;\r\nfont: strip\r\n</textarea>"));
    filter.reset_settings();
    EXPECT_EQ(filter.rules().size(), 0u);
}

std::string deleted(const std::string& tag) {
    return std::string("user            = alice\r\nfilter          = Tags\r\nresource        = ") + kUrl +
           "\r\ndeleted         = " + tag + "\r\n";
}

// Each rule that alters a tag writes its own record, so before is the tag as the previous rule
// left it and not always the tag on the page.
std::string changed(const std::string& before, const std::string& after) {
    return std::string("user            = alice\r\nfilter          = Tags\r\nresource        = ") + kUrl +
           "\r\nchanged         = " + before + "\r\nto              = " + after + "\r\n";
}

// Strip removes the start and end tags, each with a record, and keeps what is between. Delete
// takes the content too: a nested div adds no record, but a table inside does, having a delete
// rule of its own. In the stray case the deletion ends at the table end tag, which is passed on,
// and the later div end tag vanishes without a record.
TEST(TagFilterTest, TagsAreStrippedDeletedAndChangedByRule) {
    test::FilterHarness harness(
        "type = Tag Filter\r\nname = Tags\r\nenabled = true\r\nlogging = true\r\ninclude = *\r\n"
        "tag = font: strip\r\ntag = div: delete\r\ntag = table: delete\r\ntag = img: setattr \"ALT\" \"Hello\"\r\n"
        "tag = a: delattr target\r\ntag = p: setattr title 'say \"hi\"'\r\n"
        "tag = span: setattr data-x 1\r\ntag = span: setattr data-x 2\r\n\r\n");
    // A new attribute goes last in the tag, and quotes in its value become &quot;. Removing one
    // leaves the blank before it, hence the gap in the expected link. A tag that already has the
    // value gives no record. The two span rules run in turn, first to 1 and then to 2, which makes
    // two records.
    const struct {
        const char* what;
        std::string page;
        std::string expected;
        std::vector<std::string> records;
    } cases[] = {
        {"font stripped", "<font face=x>text <b>b</b></font>", "text <b>b</b>",
         {deleted("<font face=x>"), deleted("</font>")}},
        {"nested divs deleted", "<div>a<div>b</div>c</div>d", "d", {deleted("<div>")}},
        {"a table in a deleted div", "<div>a<table><tr><td>x</td></tr></table>b</div>z", "z",
         {deleted("<div>"), deleted("<table>")}},
        {"a stray table end tag ends the deletion", "<div>a</table>b</div>c", "</table>bc", {deleted("<div>")}},
        {"an attribute set", "<img src=a.gif>", "<img src=a.gif alt=\"hello\">",
         {changed("<img src=a.gif>", "<img src=a.gif alt=\"hello\">")}},
        {"an attribute already so", "<img src=a.gif alt=\"hello\">", "<img src=a.gif alt=\"hello\">", {}},
        {"an attribute removed", "<a href=x target=_blank>l</a>", "<a href=x >l</a>",
         {changed("<a href=x target=_blank>", "<a href=x >")}},
        {"a value with quotes", "<p>x</p>", "<p title=\"say &quot;hi&quot;\">x</p>",
         {changed("<p>", "<p title=\"say &quot;hi&quot;\">")}},
        {"two rules for one attribute, the later wins", "<span>s</span>", "<span data-x=\"2\">s</span>",
         {changed("<span>", "<span data-x=\"1\">"), changed("<span data-x=\"1\">", "<span data-x=\"2\">")}},
        {"a div never closed", "<div>a<b>b", "", {deleted("<div>")}},
        {"other tags", "<b>x</b><!-- c -->", "<b>x</b><!-- c -->", {}},
    };
    // The pages share one harness, so the case after the div that is never closed also shows that
    // a deletion ends with its page.
    for (const auto& c : cases) {
        test::FilterRun run = harness.run_html(kUrl, c.page);
        EXPECT_EQ(run.body, c.expected) << c.what;
        EXPECT_EQ(run.crunch_records, c.records) << c.what;
    }
}

}  // namespace
}  // namespace vesk
