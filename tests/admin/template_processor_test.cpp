/*
 * Checks the template processor: how lines are read and written, how variables are replaced, and
 * how loops repeat, nest and are skipped. TwoRowProcessor supplies the loop and its values through
 * the virtual methods that process calls: begin_loop places it on the first row, expand_variable
 * reads the current row, and next_item moves on. The table of cases runs whole templates through
 * it, while the last two tests call the static parsing functions directly.
 */
#include "admin/template_processor.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "foundation/io/string_stream.h"

namespace vesk {
namespace {

// The hour has one digit on purpose: the expected time " 9:05" shows that it is padded with a
// blank.
DateTime fixed_clock() { return DateTime(2024, 3, 7, 9, 5, 30); }

// A processor with one loop, "rows", over two rows whose "name" and "note" are variables. The
// rows are shared: a loop nested in another one starts them again. The note of the first row
// holds a variable itself, which must never be replaced.
class TwoRowProcessor : public TemplateProcessor {
public:
    TwoRowProcessor() : TemplateProcessor(fixed_clock) {}

    // The names passed to begin_loop, in order of the calls, including those for loops that are
    // not run.
    std::vector<std::string> begun;

protected:
    // Returning true replaces the variable, even with an empty value: the second row's note turns
    // "[@note@]" into "[]". For other names, and once the rows are used up, the base class
    // decides, and a name it does not know stays in the text.
    bool expand_variable(const std::string& name, std::string& value) override {
        if (name == "name" && row_ < 2) {
            value = row_ == 0 ? "first" : "second";
            return true;
        }
        if (name == "note" && row_ < 2) {
            value = row_ == 0 ? "see @date@" : "";
            return true;
        }
        return TemplateProcessor::expand_variable(name, value);
    }
    bool begin_loop(const std::string& name) override {
        begun.push_back(name);
        // False means a loop without items, whose body is skipped. The rows are left where they
        // were.
        if (name != "rows") return false;
        row_ = 0;
        return true;
    }
    // Asked at the end of the body, after the first row has been written: row_ goes from 0 to 1
    // and the body runs again, then to 2 and the loop ends. An inner loop leaves row_ at 2, so the
    // outer one gets 3 and ends after a single pass.
    bool next_item(LoopFrame&) override { return ++row_ < 2; }

private:
    // Starts on the first row, so @name@ is "first" even before any loop, as the "@@1 @name@" case
    // expects.
    int row_ = 0;
};

struct TemplateCase {
    const char* what;
    std::string in;
    std::string out;
};

// GoogleTest finds this function through the namespace of the type and prints the title of a
// failing case in place of the raw bytes of the struct.
void PrintTo(const TemplateCase& c, std::ostream* out) { *out << c.what; }

class TemplateProcessorTest : public testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateProcessorTest, WritesTheTemplateWithItsVariablesAndLoops) {
    const TemplateCase& c = GetParam();
    // Each case gets a new processor, because row_ keeps its value from one template to the next.
    TwoRowProcessor processor;
    StringStream in(c.in);
    StringStream out;
    EXPECT_TRUE(processor.process(in, out));
    EXPECT_EQ(out.text(), c.out);
}

// CR LF, LF and a lone CR each end a line on input, while output lines end with CR LF, the last
// one too even if the template leaves it open. Directive lines write nothing themselves. After a
// replaced variable the scan goes on behind its closing at-sign, so "@date@date@" gives the date
// and then the plain text "date@".
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateProcessorTest,
    testing::Values(
        TemplateCase{"plain lines, each written with CR LF", "a\r\nb\nc\rd", "a\r\nb\r\nc\r\nd\r\n"},
        TemplateCase{"an empty line stays", "a\n\nb\n", "a\r\n\r\nb\r\n"},
        TemplateCase{"an indented directive in capitals with its argument and more",
                     "<ul>\n  @@LOOP rows extra\n<li>@name@</li>\n\t@@End\n</ul>\n",
                     "<ul>\r\n<li>first</li>\r\n<li>second</li>\r\n</ul>\r\n"},
        TemplateCase{"@@ and a digit or a blank make a text line, with its variables",
                     "@@1 @name@\n@@ loop rows\n@@\n", "@@1 first\r\n@@ loop rows\r\n@@\r\n"},
        TemplateCase{"date and time in any case and both spellings",
                     "@DATE@ @date-ymd@ @Time@|@time-hm@", "2024-03-07 2024-03-07  9:05| 9:05\r\n"},
        TemplateCase{"an unknown name stays and a later one is replaced", "@nosuch@ @date@ @x-y_1@",
                     "@nosuch@ 2024-03-07 @x-y_1@\r\n"},
        TemplateCase{"a value holding a variable is not scanned again", "@@loop rows\n[@note@]\n@@end\n",
                     "[see @date@]\r\n[]\r\n"},
        TemplateCase{"the closing at-sign never opens the next variable", "@date@date@", "2024-03-07date@\r\n"},
        TemplateCase{"a name that is not closed, or broken by another character, is text",
                     "@a@b@ @@date@ @da te@ @date", "@a@b@ @@date@ @da te@ @date\r\n"},
        TemplateCase{"an at-sign before a variable", "x@ @date@ 1@2", "x@ 2024-03-07 1@2\r\n"},
        TemplateCase{"a loop without items writes nothing, also of its nested loops",
                     "a\n@@loop nothing\nb\n@@loop rows\nc\n@@end\nd\n@@end\ne\n", "a\r\ne\r\n"},
        TemplateCase{"nested loops share the rows: the inner one uses them up",
                     "@@loop rows\nout @name@\n@@loop rows\nin @name@\n@@end\nafter @name@\n@@end\nend\n",
                     "out first\r\nin first\r\nin second\r\nafter @name@\r\nend\r\n"},
        TemplateCase{"an end inside no loop is ignored", "a\n@@end\nb\n@@end\n", "a\r\nb\r\n"},
        TemplateCase{"a template ending inside a loop runs its body once", "a\n@@loop rows\n@name@",
                     "a\r\nfirst\r\n"},
        TemplateCase{"include and unknown directives are ignored", "@@include header\n@@frobnicate\nz\n", "z\r\n"},
        TemplateCase{"the loop body runs again from the line after the directive, whatever the line ends",
                     "@@loop rows\r\n1 @name@\r2 @name@\n@@end\r\n", "1 first\r\n2 first\r\n1 second\r\n2 second\r\n"},
        TemplateCase{"the empty template", "", ""}));

// An override of begin_loop cannot take a call to mean that the body will run: "rows" and "inner"
// are reported here although the loop around them has no items.
TEST(TemplateProcessor, CallsBeginLoopAlsoWhileSkipping) {
    TwoRowProcessor processor;
    StringStream in("@@loop none\n@@loop rows\n@@loop inner\n@@end\n@@end\n@@end\n");
    StringStream out;
    processor.process(in, out);
    EXPECT_EQ(processor.begun, (std::vector<std::string>{"none", "rows", "inner"}));
    EXPECT_EQ(out.text(), "");
}

struct DirectiveCase {
    std::string line;
    bool directive;
    std::string name;
    std::string argument;
};

TEST(TemplateProcessor, ParsesDirectiveLines) {
    // A name starts with a letter, is made lower case and ends at the first character that is no
    // letter, digit or underscore. The argument is the next word and needs no blank before it, so
    // "@@loop_2x-y z" splits into "loop_2x" and "-y".
    const DirectiveCase cases[] = {
        {"@@loop rows", true, "loop", "rows"},
        {"  @@LOOP rows extra", true, "loop", "rows"},
        {"@@End", true, "end", ""},
        {"@@loop_2x-y z", true, "loop_2x", "-y"},
        {"@@a", true, "a", ""},
        {"\t@@include\tfile.txt  ", true, "include", "file.txt"},
        {"@@", false, "", ""},
        {"  @@", false, "", ""},
        {"@@1", false, "", ""},
        {"@@ loop", false, "", ""},
        {"@loop", false, "", ""},
        {"x @@loop", false, "", ""},
    };
    for (const DirectiveCase& c : cases) {
        // The filler shows that an empty argument, as for "@@End", is really written and not just
        // left over.
        std::string name = "untouched";
        std::string argument = "untouched";
        EXPECT_EQ(TemplateProcessor::parse_directive(c.line, name, argument), c.directive) << c.line;
        // For a line that is no directive, what the two strings hold is left open.
        if (!c.directive) continue;
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(argument, c.argument) << c.line;
    }
}

TEST(TemplateProcessor, FindsTheNextVariableWithItsPlaceAndLength) {
    std::string name;
    size_t length = 0;
    size_t position = 0;
    // "@@x@" is passed over because of its doubled at-sign. The hit starts at 8 and its length of
    // 9 counts both at-signs; the name comes back in lower case.
    ASSERT_TRUE(TemplateProcessor::find_variable("ab @@x@ @Day-1_x@ tail", position, name, length));
    EXPECT_EQ(position, 8u);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(name, "day-1_x");
    // Position plus length is 17, just behind the closing at-sign, which therefore cannot open
    // another variable.
    position += length;
    EXPECT_FALSE(TemplateProcessor::find_variable("ab @@x@ @Day-1_x@ tail", position, name, length));
}

}  // namespace
}  // namespace vesk
