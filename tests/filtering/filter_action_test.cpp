/*
 * Checks the text form of a filter action, a kind word with an optional target after a colon, and
 * the HTML chooser that edits it. Parsing is lenient and writing is strict, so many spellings end
 * in one normal text. The parameterized test covers both directions; the others cover replacing an
 * existing action, the fallbacks and the form.
 */
#include <gtest/gtest.h>

#include <string>

#include "filtering/filter_action.h"

namespace vesk {
namespace {

struct ActionCase {
    const char* input;
    int kind;
    const char* target;
    const char* text;
};

class FilterActionTextTest : public testing::TestWithParam<ActionCase> {};

// Only the first colon splits, and blanks around both parts go: "  Redirect : my target : 8080  "
// gives the target "my target : 8080". Case is ignored, short words such as "REDIR" and "drop"
// work, and empty text means disconnect. An empty target is written without its colon.
TEST_P(FilterActionTextTest, ParsesAndWritesBack) {
    const ActionCase& c = GetParam();
    FilterAction action = FilterAction::parse(c.input);
    EXPECT_EQ(action.kind, c.kind) << c.input;
    EXPECT_EQ(action.target, c.target) << c.input;
    EXPECT_EQ(action.text(), c.text) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FilterActionTextTest,
    testing::Values(
        ActionCase{"  Redirect : my target : 8080  ", kActionRedirect, "my target : 8080", "redirect:my target : 8080"},
        ActionCase{"disconnect:null.gif", kActionDisconnect, "null.gif", "disconnect:null.gif"},
        ActionCase{"REDIR", kActionRedirect, "", "redirect"},
        ActionCase{"drop", kActionDisconnect, "", "disconnect"},
        ActionCase{"", kActionDisconnect, "", "disconnect"},
        ActionCase{"redirect:", kActionRedirect, "", "redirect"},
        ActionCase{"redirect:http://a.example/x.gif", kActionRedirect, "http://a.example/x.gif",
                   "redirect:http://a.example/x.gif"}));

TEST(FilterAction, SetTextWithoutColonDropsTheTarget) {
    FilterAction action(kActionRedirect, "null.gif");
    // The old target must not survive a text that names none.
    action.set_text("redirect");
    EXPECT_EQ(action.kind, kActionRedirect);
    EXPECT_EQ(action.target, "");
    EXPECT_EQ(action_kind_text(7), "");
    // An unknown word yields the caller's fallback, whereas an unknown kind number has empty text.
    EXPECT_EQ(action_kind_from_text("whatever", kActionRedirect), kActionRedirect);
}

TEST(FilterAction, ChooserTicksTheKindAndShowsTheTarget) {
    std::string html = render_action_chooser("Block mode", "action", FilterAction(kActionRedirect, "null.gif"));
    EXPECT_NE(html.find("Block mode:</label>"), std::string::npos) << html;
    EXPECT_NE(html.find("value=\"redirect\" checked>"), std::string::npos) << html;
    EXPECT_EQ(html.find("value=\"disconnect\" checked"), std::string::npos) << html;
    EXPECT_NE(html.find("name=\"redirect_to\" value=\"null.gif\" size=25>"), std::string::npos) << html;
    // Labels are compared by position, which fixes the order of the two choices.
    EXPECT_LT(html.find("Disconnect"), html.find("Redirect to"));
}

}  // namespace
}  // namespace vesk
