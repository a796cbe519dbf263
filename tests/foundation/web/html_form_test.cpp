/*
 * Checks the exact HTML the form helpers return, down to quotes, blanks and line ends. Labelled
 * inputs take their ids from a counter shared by the whole process, so most tests can't write an
 * id down as a constant. They call current_counter first and build the expected ids with id_after.
 * Each further draw shifts the numbers, so the order of calls within a test matters.
 */
#include "foundation/web/html_form.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vesk {
namespace {

// The counter is process-wide; tests that need to know its value read it from a fresh id.
int current_counter() {
    // Reading the counter also advances it. The result is the number of the probe id just drawn,
    // so the next id carries that number plus one. "probe_008" gives 8.
    std::string id = html_unique_id("probe");
    return std::atoi(id.c_str() + id.size() - 3);
}

TEST(HtmlEscape, ReplacesTheFiveSpecialCharactersAndStopsAtNul) {
    EXPECT_EQ(html_escape("\"&'<>"), "&quot;&amp;&apos;&lt;&gt;");
    EXPECT_EQ(html_escape("a <b> & \"c\" d's"),
              "a &lt;b&gt; &amp; &quot;c&quot; d&apos;s");
    EXPECT_EQ(html_escape("plain text, \xe9\xff;#%"), "plain text, \xe9\xff;#%");
    // The length 5 keeps the zero byte and the "<b" behind it in the string; without it the string
    // would already end there and prove nothing.
    EXPECT_EQ(html_escape(std::string("a<\0<b", 5)), "a&lt;");
    EXPECT_EQ(html_escape(""), "");
}

TEST(HtmlUniqueId, FirstIdOfTheProcessIsOne) {
    // A fresh process, so that no other test has moved the counter.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failed expectation in the child process would not reach the parent, so the child answers
    // through its exit code. The empty pattern accepts whatever it prints.
    EXPECT_EXIT(
        {
            bool first = html_unique_id("field") == "field_001";
            bool second = html_unique_id("field") == "field_002";
            std::exit(first && second ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(HtmlUniqueId, CountsModuloAThousandInThreeDigits) {
    int start = current_counter();
    for (int step = 1; step <= 1000; ++step) {
        char expected[16];
        // With start 998 the ids run n_999, n_000, n_001.
        std::snprintf(expected, sizeof expected, "n_%03d", (start + step) % 1000);
        ASSERT_EQ(html_unique_id("n"), expected) << step;
    }
    // 1000 ids later the counter stands where it started.
    EXPECT_EQ(current_counter(), (start + 1001) % 1000);
}

TEST(HtmlUniqueId, CutsTheNameTo99Bytes) {
    std::string name(150, 'n');
    std::string id = html_unique_id(name);
    // 99 bytes of name, the underscore and three digits make 103. An empty name leaves the
    // four-byte suffix.
    EXPECT_EQ(id.size(), 99u + 4u);
    EXPECT_EQ(id.substr(0, 99), std::string(99, 'n'));
    EXPECT_EQ(id[99], '_');
    EXPECT_EQ(html_unique_id("").size(), 4u);
}

TEST(HtmlLabel, EscapesTheTextAndEndsWithABlank) {
    EXPECT_EQ(html_label("Fish & <chips>", "f_001"),
              "<label for=\"f_001\">Fish &amp; &lt;chips&gt;</label> ");
    EXPECT_EQ(html_label("", "x"), "<label for=\"x\"></label> ");
}

// Gives the id of the next draw when the last one had the number counter: 999 and "opt" give
// "opt_000".
std::string id_after(int counter, const std::string& name) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "_%03d", (counter + 1) % 1000);
    return name + suffix;
}

TEST(HtmlChoiceInputs, CheckboxAndRadioWithTheirLabels) {
    int counter = current_counter();
    std::string id = id_after(counter, "opt");
    EXPECT_EQ(html_checkbox("Use <it>", "opt", "a\"b", true),
              "<input name=\"opt\" id=\"" + id + "\" type=\"checkbox\" value=\"a&quot;b\" checked>"
              "<label for=\"" + id + "\">Use &lt;it&gt;</label> ");
    // The checkbox above drew one id, so this one is two past the probe.
    id = id_after(counter + 1, "opt");
    EXPECT_EQ(html_checkbox("", "opt", "1", false),
              "<input name=\"opt\" id=\"" + id + "\" type=\"checkbox\" value=\"1\">"
              "<label for=\"" + id + "\"></label> ");
    id = id_after(counter + 2, "a&b");
    EXPECT_EQ(html_radio("Redirect", "a&b", "redirect", true),
              "<input name=\"a&b\" id=\"" + id + "\" type=\"radio\" value=\"redirect\" checked>"
              "<label for=\"" + id + "\">Redirect</label> ");
}

TEST(HtmlTextInput, LabelAndTableCells) {
    int counter = current_counter();
    std::string id = id_after(counter, "name");
    EXPECT_EQ(html_text_input("Name", "name", "O'Neil", 40, false),
              "<label for=\"" + id + "\">Name</label> &nbsp; "
              "<input type=\"text\" name=\"name\" id=\"" + id + "\" value=\"O&apos;Neil\" size=40>");
    id = id_after(counter + 1, "port");
    EXPECT_EQ(html_text_input("Port", "port", "", 16, true),
              "<td><label for=\"" + id + "\">Port</label> &nbsp; </td><td>"
              "<input type=\"text\" name=\"port\" id=\"" + id + "\" size=16></td>");
    // With no label the id attribute is left out, and an empty value drops the value attribute
    // too. The table form keeps its empty first cell.
    EXPECT_EQ(html_text_input("", "bare", "v", 40, true),
              "<td></td><td><input type=\"text\" name=\"bare\" value=\"v\" size=40></td>");
    EXPECT_EQ(html_text_input("", "bare", "", 40, false),
              "<input type=\"text\" name=\"bare\" size=40>");
    // The unlabelled inputs still drew their ids.
    EXPECT_EQ(current_counter(), (counter + 5) % 1000);
}

TEST(HtmlHiddenAndSubmit, ExactOutput) {
    EXPECT_EQ(html_hidden("id", "<x>"), "<input name=\"id\" type=\"hidden\" value=\"&lt;x&gt;\">");
    EXPECT_EQ(html_submit("go", "Save", ""), "<input name=\"go\" type=\"submit\" value=\"Save\">");
    EXPECT_EQ(html_submit("go", "Save & go", "Keep \"it\""),
              "<input name=\"go\" type=\"submit\" value=\"Save &amp; go\" "
              "title=\"Keep &quot;it&quot;\">");
}

TEST(HtmlTextarea, RowsFollowTheTextWhenNotGiven) {
    struct Case {
        std::string text;
        int rows;
        int expected_rows;
    };
    // Rows 0 means the text's lines plus one, held between 2 and 8. CR LF, a lone CR and a lone LF
    // each end one line, so "a\r\nb\rc\n" has three lines and gets 4 rows. A given number is used
    // as it is.
    const Case cases[] = {
        {"", 0, 2},
        {"one", 0, 2},
        {"a\r\nb\rc\n", 0, 4},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 0, 8},
        {"\n\n\n", 0, 4},
        {"a\nb", 20, 20},
    };
    for (const Case& c : cases) {
        std::string html = html_textarea("", "t", c.text, c.rows, 52);
        // An HTML parser drops one line break right after the opening tag, so the added CR LF
        // protects a break that starts the text itself.
        EXPECT_EQ(html, "<textarea name=\"t\" rows=" + std::to_string(c.expected_rows) +
                            " cols=52>\r\n" + c.text + "</textarea>")
            << c.text;
    }
}

TEST(HtmlTextarea, LabelledAreaEscapesItsText) {
    int counter = current_counter();
    std::string id = id_after(counter, "list");
    EXPECT_EQ(html_textarea("Sites", "list", "<a>\n&", 0, 52),
              "<label for=\"" + id + "\">Sites:</label> <br>\r\n"
              "<textarea name=\"list\" id=\"" + id + "\" rows=3 cols=52>\r\n"
              "&lt;a&gt;\n&amp;</textarea>");
}

}  // namespace
}  // namespace vesk
