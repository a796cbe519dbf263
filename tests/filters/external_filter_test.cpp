/*
 * Checks a filter that pipes text bodies through a shell command taken from its settings. The
 * settings tests read, save, clone and reset the command and look at its form field. The body
 * tests build a harness from one or two filter sections, send a short body through it and compare
 * what comes out, so the commands really run and tr, sed and touch must be available. The last
 * test makes sure that the URL cannot add to what the shell executes.
 */
#include "filters/external_filter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "filtering/filter_manager.h"
#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "tests/support/filter_harness.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

std::unique_ptr<ExternalFilter> read_external_filter(const std::string& lines) { return test::read_filter<ExternalFilter>(lines); }

std::string saved(const Filter& filter) { return test::saved_settings(filter); }

// The lists parameter holds whole configuration lines, each with its CR LF, so a caller can add an
// exclude line. The blank line at the end lets sections be joined into one configuration.
std::string external_section(const std::string& name, const std::string& command, const std::string& lists = "include = *\r\n") {
    return "type = External Filter\r\nname = " + name + "\r\nenabled = true\r\n" + lists + "command = " + command +
           "\r\n\r\n";
}

TEST(ExternalFilterSettingsTest, TheCommandIsKeptAsWrittenAndAlwaysSaved) {
    std::unique_ptr<ExternalFilter> filter = read_external_filter("command = sed 's/a/b/' | sort -r\r\n");
    EXPECT_EQ(filter->command(), "sed 's/a/b/' | sort -r");
    EXPECT_TRUE(text_ends_with(saved(*filter), "\r\ncommand = sed 's/a/b/' | sort -r\r\n"));
    std::unique_ptr<Filter> copy = filter->clone();
    EXPECT_EQ(copy->type_name(), "External Filter");
    EXPECT_EQ(saved(*copy), saved(*filter));

    // An empty command is still written as a line of its own, and that line, with its trailing
    // space, reads back as empty.
    std::unique_ptr<ExternalFilter> empty = read_external_filter("command =\r\n");
    EXPECT_EQ(empty->command(), "");
    EXPECT_TRUE(text_ends_with(saved(*empty), "\r\ncommand = \r\n")) << saved(*empty);
    EXPECT_EQ(read_external_filter(saved(*empty))->command(), "");

    filter->reset_settings();
    EXPECT_EQ(filter->command(), "");
}

TEST(ExternalFilterSettingsTest, TheFormShowsTheCommandLine) {
    std::string form = read_external_filter("command = tr a-z A-Z\r\n")->render_settings_form();
    EXPECT_TRUE(text_contains(form, "Command line")) << form;
    EXPECT_TRUE(text_contains(form, "name=\"command\"")) << form;
    EXPECT_TRUE(text_contains(form, "value=\"tr a-z A-Z\" size=40")) << form;
    EXPECT_TRUE(text_ends_with(form, "<br>\r\n")) << form;
}

struct ExternalCase {
    const char* what;
    std::string filters_cfg;
    const char* content_type;
    const char* url;
    std::string body_out;
};

void PrintTo(const ExternalCase& c, std::ostream* out) { *out << c.what; }

class ExternalFilterBodyTest : public testing::TestWithParam<ExternalCase> {};

// The commands of the filters that take part run in list order over text bodies; any other
// body passes untouched.
TEST_P(ExternalFilterBodyTest, TextBodiesGoThroughTheCommands) {
    const ExternalCase& c = GetParam();
    test::FilterHarness harness(c.filters_cfg);
    EXPECT_EQ(harness.run_raw_body(c.url, c.content_type, "a body").body, c.body_out);
}

const std::string kUpper = external_section("Upper", "tr a-z A-Z");

// The type test is a plain prefix match on text that ignores case, so textfoo qualifies and a
// missing type does not. An exclude entry wins over include = * and covers the paths below it. The
// sed pair shows the order: a body becomes b body and then c body, while the reverse order gives a
// cody and then b cody, as each sed command replaces the first match in the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExternalFilterBodyTest,
    testing::Values(
        ExternalCase{"an HTML page", kUpper, "text/html", "http://www.site.test/", "A BODY"},
        ExternalCase{"a type in capitals", kUpper, "TEXT/plain", "http://www.site.test/", "A BODY"},
        ExternalCase{"any type beginning with text", kUpper, "textfoo", "http://www.site.test/", "A BODY"},
        ExternalCase{"a picture", kUpper, "image/gif", "http://www.site.test/", "a body"},
        ExternalCase{"no type", kUpper, "", "http://www.site.test/", "a body"},
        ExternalCase{"an empty command", external_section("None", ""), "text/html", "http://www.site.test/",
                     "a body"},
        ExternalCase{"a URL the lists exclude",
                     external_section("Upper", "tr a-z A-Z", "include = *\r\nexclude = www.site.test/raw\r\n"),
                     "text/html", "http://www.site.test/raw/page.html", "a body"},
        ExternalCase{"two filters in list order",
                     external_section("First", "sed s/a/b/") + external_section("Second", "sed s/b/c/"), "text/plain",
                     "http://www.site.test/", "c body"},
        ExternalCase{"two filters in the other order",
                     external_section("Second", "sed s/b/c/") + external_section("First", "sed s/a/b/"), "text/plain",
                     "http://www.site.test/", "b cody"}));

// Nothing of the request or the response enters the command line: a URL holding shell syntax
// runs nothing.
TEST(ExternalFilterBodyTest, TheRequestNeverReachesTheShell) {
    test::TempDir dir;
    test::FilterHarness harness(kUpper);
    const std::string marker = dir.file("X");
    // The three URLs try command substitution in both its forms and a second command after a
    // semicolon. The upper-case body shows that the configured command did run each time, so a
    // missing marker file afterwards is not just the result of a skipped filter.
    for (const std::string& evil : {"$(touch " + marker + ")", "`touch " + marker + "`", ";touch " + marker})
        EXPECT_EQ(harness.run_raw_body("http://www.site.test/" + evil, "text/plain", "body").body, "BODY") << evil;
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace vesk
