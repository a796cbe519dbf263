/*
 * Checks how the Media Grabber saves response bodies with matching content types to a directory
 * while passing them on unchanged. The tests go from the inside out: first the functions that make
 * and number file names, then the settings as read, saved and reset, then whole responses sent
 * through a harness built from a configuration section. The tests that save files use a temporary
 * directory and compare what is left in it.
 */
#include "filters/media_grabber.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filtering/filter_manager.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/log.h"
#include "foundation/text/text_util.h"
#include "foundation/web/url.h"
#include "tests/foundation/runtime/log_capture.h"
#include "tests/support/filter_harness.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

std::unique_ptr<MediaGrabber> read_grabber(const std::string& lines) { return test::read_filter<MediaGrabber>(lines); }

std::string saved(const Filter& filter) { return test::saved_settings(filter); }

// The name is the last path segment after percent-decoding, so an encoded slash or backslash cuts
// it too: a%2Fb gives b. An empty segment falls back to the host without its port. Unfit bytes
// become underscores one by one, which is why the two UTF-8 bytes of the accented letter give
// caf__.png. Of the dots only a leading one is replaced, so .. becomes _. with the second dot
// kept.
TEST(GrabFileNameTest, NamesStayInsideTheDirectoryAndAreNeverHidden) {
    const std::string long_stem(300, 'n');
    const struct {
        const char* url;
        std::string name;
    } cases[] = {
        {"http://www.site.test/img/cat.jpg", "cat.jpg"},
        {"http://www.site.test/img/", "www.site.test"},
        {"http://www.site.test:8080/", "www.site.test"},
        {"http://www.site.test/..", "_."},
        {"http://www.site.test/%2e%2e", "_."},
        {"http://www.site.test/.bashrc", "_bashrc"},
        {"http://www.site.test/a%2Fb", "b"},
        {"http://www.site.test/a%5Cb", "b"},
        {"http://www.site.test/sp%20ace%3F%00.gif", "sp_ace__.gif"},
        {"http://www.site.test/caf%C3%A9.png", "caf__.png"},
        {"http://www.site.test/$(touch%20X)", "__touch_X_"},
        {"http://www.site.test/x?name=../../etc/passwd", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(grab_file_name(Url(c.url, false)), c.name) << c.url;

    // Names are limited to 200 characters, and the cut is taken from the stem so that the
    // extension survives: 195 letters plus the five characters of .jpeg.
    std::string cut = grab_file_name(Url("http://www.site.test/" + long_stem + ".jpeg", false));
    EXPECT_EQ(cut, std::string(195, 'n') + ".jpeg");
    EXPECT_EQ(grab_file_name(Url("http://www.site.test/" + long_stem, false)), std::string(200, 'n'));
    EXPECT_EQ(grab_file_name(Url("http://www.site.test/a." + long_stem, false)).size(), 200u);
    // The number goes before the last dot and counts towards the limit: the stem shrinks from 195
    // to 192 letters to make room for -12. A name without a dot gets it at the end.
    EXPECT_EQ(numbered_file_name(cut, 12), std::string(192, 'n') + "-12.jpeg");
    EXPECT_EQ(numbered_file_name("cat.jpg", 1), "cat-1.jpg");
    EXPECT_EQ(numbered_file_name("www.site.test", 2), "www.site-2.test");
    EXPECT_EQ(numbered_file_name("README", 3), "README-3");
}

TEST(MediaGrabberSettingsTest, TheSettingsAndWhatIsSaved) {
    test::TempDir dir;
    const std::string directory = dir.file("grabbed");
    // The second type uses the spelling content-type, which is read like content_type but saved
    // under the latter. Repeated lines add to the list and do not replace it.
    std::unique_ptr<MediaGrabber> filter = read_grabber("directory = " + directory +
                                                        "\r\nmin_file_size = 0x10\r\ncontent_type = image/*\r\n"
                                                        "content-type = video/mp4\r\n");
    EXPECT_TRUE(std::filesystem::is_directory(directory)) << "made when it was missing";
    EXPECT_EQ(filter->directory(), directory);
    EXPECT_EQ(filter->min_file_size(), 16u);
    EXPECT_TRUE(filter->content_types().matches("image/jpeg"));
    EXPECT_TRUE(filter->content_types().matches("video/mp4"));
    // A leading zero means octal, so 010 is 8, and a word that is no number gives 0.
    EXPECT_EQ(read_grabber("min_file_size = 010\r\n")->min_file_size(), 8u);
    EXPECT_EQ(read_grabber("min_file_size = many\r\n")->min_file_size(), 0u);

    std::string text = saved(*filter);
    EXPECT_TRUE(text_ends_with(text, "\r\ndirectory = " + directory +
                                         "\r\nmin_file_size = 16\r\ncontent_type = image/*\r\ncontent_type = video/mp4\r\n"))
        << text;
    EXPECT_EQ(saved(*read_grabber(text)), text);
    EXPECT_EQ(saved(*filter->clone()), text);

    std::string form = filter->render_settings_form();
    for (const char* part : {"Content-Type values", "name=\"content_type_list\"", "Save in directory:",
                             "name=\"directory\"", "Minimum file size:", "value=\"16\" size=10"})
        EXPECT_TRUE(text_contains(form, part)) << part << "\n" << form;

    filter->reset_settings();
    EXPECT_EQ(filter->directory(), "");
    EXPECT_EQ(filter->min_file_size(), 0u);
    EXPECT_FALSE(filter->content_types().matches("image/jpeg"));
}

TEST(MediaGrabberSettingsTest, WithoutADirectoryItWarnsOnceAndGrabsNothing) {
    // The capture has to exist before the harness, since the warning is logged while the harness
    // loads its configuration and is counted before a response runs.
    test::LogCapture log;
    test::FilterHarness harness(
        "type = Media Grabber\r\nname = Pictures\r\nenabled = true\r\ninclude = *\r\ncontent_type = image/*\r\n\r\n");
    int warnings = 0;
    for (const auto& [level, line] : log.lines())
        if (level == kLogWarning && line == "Media Grabber \"Pictures\" has no directory and saves nothing") ++warnings;
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(harness.run_raw_body("http://www.site.test/cat.jpg", "image/jpeg", "jpeg bytes").body, "jpeg bytes");
}

// A grabber for the directory with the content types and minimum size given.
std::string grabber_section(const std::string& directory, const std::string& types, uint32_t min_size = 0) {
    return "type = Media Grabber\r\nname = Grab\r\nenabled = true\r\nlogging = true\r\ninclude = *\r\ndirectory = " +
           directory + "\r\ncontent_type = " + types + "\r\nmin_file_size = " + std::to_string(min_size) + "\r\n\r\n";
}

// One response and what it leaves on disk; an empty set means that it was not selected. The body
// is a std::string because the picture data holds NUL bytes.
struct GrabCase {
    const char* what;
    const char* types;
    uint32_t min_size;
    const char* url;
    const char* content_type;
    std::string body;
    // The files in the directory afterwards.
    std::set<std::string> files;
};

class MediaGrabberTest : public testing::TestWithParam<GrabCase> {};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GrabCase. Failures then show the description and not a dump of the fields.
void PrintTo(const GrabCase& c, std::ostream* out) { *out << c.what; }

// A selected response is saved byte for byte while the body passes unchanged; no temporary file
// stays behind.
TEST_P(MediaGrabberTest, SelectedResponsesAreSavedAsTheyPass) {
    const GrabCase& c = GetParam();
    test::TempDir dir;
    test::FilterHarness harness(grabber_section(dir.path(), c.types, c.min_size));
    EXPECT_EQ(harness.run_raw_body(c.url, c.content_type, c.body).body, c.body);
    // The whole set of names is compared, so an extra file fails the test as much as a missing
    // one. When the set is empty, the loop below checks nothing and this line carries the case.
    EXPECT_EQ(test::names_in(dir.path()), c.files);
    for (const std::string& name : c.files) EXPECT_EQ(test::read_file(dir.file(name)), c.body) << name;
}

// The length is passed because the data contains NUL bytes; without it the string would end after
// four. The minimum-size cases below rely on the 21 bytes.
const std::string kJpeg("\xff\xd8\xff\xe0\0\x10JFIF\0binary\r\n\x7f\xff", 21);

// The minimum is inclusive: the 21 bytes of kJpeg are saved at 21 and passed over at 22. With a
// minimum of 0 even an empty body leaves a file.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaGrabberTest,
    testing::Values(
        GrabCase{"a picture under image/*", "image/*", 0, "http://www.site.test/img/cat.jpg", "image/jpeg", kJpeg,
                 {"cat.jpg"}},
        GrabCase{"a type with parameters", "image/*", 0, "http://www.site.test/cat.jpg", "image/jpeg; q=1", kJpeg,
                 {"cat.jpg"}},
        GrabCase{"a picture under video/* only", "video/*", 0, "http://www.site.test/cat.jpg", "image/jpeg", kJpeg,
                 {}},
        GrabCase{"a path ending in a slash", "image/*", 0, "http://www.site.test/img/", "image/jpeg", kJpeg,
                 {"www.site.test"}},
        GrabCase{"a body below the minimum size", "image/*", 22, "http://www.site.test/cat.jpg", "image/jpeg", kJpeg,
                 {}},
        GrabCase{"a body of the minimum size", "image/*", 21, "http://www.site.test/cat.jpg", "image/jpeg", kJpeg,
                 {"cat.jpg"}},
        GrabCase{"an empty body", "image/*", 0, "http://www.site.test/empty.gif", "image/gif", "", {"empty.gif"}},
        GrabCase{"a hidden name", "image/*", 0, "http://www.site.test/.bashrc", "image/png", kJpeg, {"_bashrc"}}));

// No file is ever replaced, also not through a link: each further copy takes the next free
// numbered name.
TEST(MediaGrabberFiles, ACopyNeverReplacesAFile) {
    test::TempDir dir;
    test::TempDir elsewhere;
    ASSERT_TRUE(test::write_file(elsewhere.file("target"), "keep"));
    // The link occupies the name that the third copy would otherwise take. Writing through it
    // would change the target in the other directory.
    ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dir.file("cat-2.jpg").c_str()), 0);
    test::FilterHarness harness(grabber_section(dir.path(), "image/*"));
    // The third body finds cat.jpg, cat-1.jpg and the link taken, so it goes on to cat-3.jpg.
    for (const char* body : {"first", "second", "third"})
        harness.run_raw_body("http://www.site.test/cat.jpg", "image/jpeg", body);
    EXPECT_EQ(test::names_in(dir.path()), (std::set<std::string>{"cat.jpg", "cat-1.jpg", "cat-2.jpg", "cat-3.jpg"}));
    EXPECT_EQ(test::read_file(dir.file("cat.jpg")), "first");
    EXPECT_EQ(test::read_file(dir.file("cat-1.jpg")), "second");
    EXPECT_EQ(test::read_file(dir.file("cat-3.jpg")), "third");
    EXPECT_EQ(test::read_file(elsewhere.file("target")), "keep");
}

TEST(MediaGrabberFiles, TheCrunchLogNamesTheSavedFileOrTheFailure) {
    test::TempDir dir;
    test::FilterHarness harness(grabber_section(dir.path(), "image/*"));
    test::FilterRun first = harness.run_raw_body("http://www.site.test/cat.jpg", "image/jpeg", "x");
    test::FilterRun second = harness.run_raw_body("http://www.site.test/cat.jpg", "image/jpeg", "y");
    ASSERT_EQ(first.crunch_records.size(), 1u);
    EXPECT_TRUE(text_contains(first.crunch_records[0], "saving as       = " + dir.file("cat.jpg") + "\r\n"))
        << first.crunch_records[0];
    ASSERT_EQ(second.crunch_records.size(), 1u);
    EXPECT_TRUE(text_contains(second.crunch_records[0], "saving as       = " + dir.file("cat-1.jpg") + "\r\n"))
        << second.crunch_records[0];

    // The directory went away after the filter was loaded: the body still passes.
    std::filesystem::remove_all(dir.path());
    // A missing directory is made when the settings are read, not again for each response, so this
    // save fails.
    test::FilterRun failed = harness.run_raw_body("http://www.site.test/cat.jpg", "image/jpeg", "z");
    EXPECT_EQ(failed.body, "z");
    ASSERT_EQ(failed.crunch_records.size(), 1u);
    // The expected text stops after the dot, which leaves the rest of the name open.
    EXPECT_TRUE(text_contains(failed.crunch_records[0], "error           = Error creating " + dir.path() + "/."))
        << failed.crunch_records[0];
}

}  // namespace
}  // namespace vesk
