/*
 * Checks the settings of an AnimationFilter and what it does to a response body. The settings test
 * moves one filter through reading, saving, cloning, resetting and the settings form, comparing
 * the saved text at the main steps. The body test builds a harness from a filters.cfg section,
 * sets the Referer, runs one body as a given content type and compares the result with the row's
 * expected body. The same run also yields the verdict and the log records, so each row covers both
 * the change and its logging.
 */
#include "filters/animation_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/text/text_util.h"
#include "tests/support/filter_harness.h"
#include "tests/support/image_fixtures.h"

namespace vesk {
namespace {

using test::read_filter;
using test::saved_settings;

// The reference for the round trip is the text saved first, not the input, because the saved text
// holds more than the lines given here. Reading that text again and cloning the filter must both
// give it back unchanged.
TEST(AnimationFilterSettings, WhatIsReadIsSavedAndReadBack) {
    std::unique_ptr<AnimationFilter> filter = read_filter<AnimationFilter>(
        "name = Once\r\nsrc_include = *.site.test/anim\r\nsrc_exclude = img.site.test/keep\r\n");
    std::string text = saved_settings(*filter);
    EXPECT_TRUE(text_ends_with(text, "\r\nsrc_include = *.site.test/anim\r\nsrc_exclude = img.site.test/keep\r\n"))
        << text;
    EXPECT_EQ(saved_settings(*read_filter<AnimationFilter>(text)), text);
    EXPECT_EQ(saved_settings(*filter->clone()), text);

    // The key ending in _list is the name of the form field and takes a whole list at once. Its
    // value replaces the earlier list: *.site.test/anim is gone afterwards.
    filter->parse_setting("src_include_list", "a.test\r\nb.test\r\n");
    EXPECT_EQ(filter->src_lists().include_text(), "a.test\r\nb.test\r\n");
    filter->reset_settings();
    EXPECT_EQ(filter->src_lists().include_text(), "");
    // A reset leaves the include list empty, while a newly constructed filter has "*". A section
    // read without src lines therefore takes no image, which a body case below relies on.
    EXPECT_EQ(AnimationFilter().src_lists().include_text(), "*\r\n") << "a new filter takes every image";
    EXPECT_FALSE(filter->parse_setting("src", "x"));

    std::string form = filter->render_settings_form();
    size_t pages = form.find("URL exclude");
    size_t images = form.find("Image URL include");
    // A missing label gives npos, the largest size_t, and would pass the comparison below, so it
    // is ruled out first.
    ASSERT_NE(images, std::string::npos) << form;
    EXPECT_LT(pages, images);
    EXPECT_TRUE(text_contains(form, "name=\"src_include_list\"") && text_contains(form, "name=\"src_exclude_list\""))
        << form;
}

// The given lines come after the common ones, so a later "logging = false" overrides the "logging
// = true" written here. The empty line at the end closes the section.
std::string section(const std::string& lines, const std::string& include = "*") {
    return "type = Animation Filter\r\nname = Once\r\nenabled = true\r\nlogging = true\r\ninclude = " + include +
           "\r\n" + lines + "\r\n";
}

const char kEveryImage[] = "src_include = *\r\n";

// The rows are filled by position, so a new field without a default has to go before the referrer
// and into each row.
struct BodyCase {
    const char* what;
    std::string filters_cfg;
    std::string content_type;
    std::string body;
    // The body as it leaves the chain.
    std::string expected;
    // Whether the filter logged its one record.
    bool logged;
    // The filter's include list is matched against this page, not against the image's address. An
    // empty string stands for a request without a Referer.
    std::string referrer = "http://www.site.test/page.html";
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of BodyCase. A
// failure then shows the name of the row instead of its raw contents.
void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.what; }

class AnimationBodyTest : public testing::TestWithParam<BodyCase> {};

// Within its first 8192 bytes an animated GIF loses the "S" of its looping block and nothing
// else, so the answer keeps its length; every other answer passes byte for byte.
TEST_P(AnimationBodyTest, OnlyTheLoopBlockChanges) {
    const BodyCase& c = GetParam();
    test::FilterHarness harness(c.filters_cfg);
    harness.set_referrer(c.referrer);
    test::FilterRun run = harness.run_raw_body("http://img.site.test/anim.gif", c.content_type, c.body);
    EXPECT_EQ(run.verdict, FilterVerdict::go_on());
    EXPECT_EQ(run.body, c.expected);
    EXPECT_FALSE(run.changes_length);
    EXPECT_TRUE(run.block_entries.empty());
    // The list stays empty for a row that does not log, so one comparison at the end covers both a
    // missing and an unwanted record.
    std::vector<std::string> expected_records;
    if (c.logged) {
        std::string record = "user            = alice\r\nfilter          = Once\r\n"
                             "resource        = http://img.site.test/anim.gif\r\n";
        // Without a Referer the record has no referrer line at all, rather than one with an empty
        // value.
        if (!c.referrer.empty()) record += "referrer        = " + c.referrer + "\r\n";
        expected_records.push_back(record);
    }
    EXPECT_EQ(run.crunch_records, expected_records);
}

using test::animated_gif;
using test::gif_with_loop_block_at;
using test::image_fixture;
using test::without_loop;

// The three placed blocks test the border of 8192. A block starting at 8176 has 16 bytes before
// it, which is enough to be found; one starting at 8180 has only 12 and is left alone, as is one
// at 9000. The content type decides too: application/gif is handled like image/gif, but the same
// bytes sent as text/html or IMAGE/GIF pass unchanged. The last row changes the body and still
// expects no record, since logging does not affect the filtering.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AnimationBodyTest,
    testing::Values(
        BodyCase{"the animated GIF", section(kEveryImage), "image/gif", animated_gif(), without_loop(animated_gif()),
                 true},
        BodyCase{"the still GIF", section(kEveryImage), "image/gif", image_fixture("still.gif"),
                 image_fixture("still.gif"), false},
        BodyCase{"a block that ends at byte 8192", section(kEveryImage), "image/gif", gif_with_loop_block_at(8176),
                 without_loop(gif_with_loop_block_at(8176)), true},
        BodyCase{"a block across the 8192-byte border", section(kEveryImage), "image/gif",
                 gif_with_loop_block_at(8180), gif_with_loop_block_at(8180), false},
        BodyCase{"a block past byte 8192", section(kEveryImage), "image/gif", gif_with_loop_block_at(9000),
                 gif_with_loop_block_at(9000), false},
        BodyCase{"a PNG", section(kEveryImage), "image/png", image_fixture("picture.png"),
                 image_fixture("picture.png"), false},
        BodyCase{"application/gif", section(kEveryImage), "application/gif", animated_gif(),
                 without_loop(animated_gif()), true},
        BodyCase{"a GIF answered as text/html", section(kEveryImage), "text/html", animated_gif(), animated_gif(),
                 false},
        BodyCase{"IMAGE/GIF in capitals", section(kEveryImage), "IMAGE/GIF", animated_gif(), animated_gif(), false},
        BodyCase{"a section without src lists", section(""), "image/gif", animated_gif(), animated_gif(), false},
        BodyCase{"an image the src lists exclude", section("src_include = *\r\nsrc_exclude = img.site.test/anim.gif\r\n"),
                 "image/gif", animated_gif(), animated_gif(), false},
        BodyCase{"a page the lists do not take", section(kEveryImage, "www.site.test/other/"), "image/gif",
                 animated_gif(), animated_gif(), false},
        BodyCase{"without a Referer, the lists taking every page", section(kEveryImage), "image/gif", animated_gif(),
                 without_loop(animated_gif()), true, ""},
        BodyCase{"a filter that does not log", section(kEveryImage + std::string("logging = false\r\n")), "image/gif",
                 animated_gif(), without_loop(animated_gif()), false}));

}  // namespace
}  // namespace vesk
