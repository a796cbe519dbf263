/*
 * Checks a filter that blocks downloads by kind: first its settings text and form, then its
 * verdict at three moments of a transfer. Settings go in as configuration lines and come out as
 * saved text, which must read back to itself. Each verdict case carries its own configuration
 * section; the test builds a fresh harness from it, sends one request head, response head or raw
 * body through, and compares the verdict, the block list and the log. No state passes from one
 * case to the next.
 */
#include "filters/file_type_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "tests/support/filter_harness.h"

namespace vesk {
namespace {

using test::read_filter;
using test::saved_settings;

TEST(FileTypeFilterSettings, WhatIsReadIsSavedAndReadBack) {
    std::unique_ptr<FileTypeFilter> filter = read_filter<FileTypeFilter>(
        "name = Downloads\r\nblock_javascript = true\r\ncontent_type = application/pdf\r\n"
        "content-type = video\r\ncontent_type_list = image/png\r\nkeep_same_domain = yes\r\n"
        "action = redirect:null.html\r\n");
    EXPECT_TRUE(filter->file_types().javascript);
    EXPECT_TRUE(filter->keep_same_domain());
    std::string text = saved_settings(*filter);
    EXPECT_TRUE(text_ends_with(text,
                               "\r\nkeep_same_domain = true\r\nblock_executables = false\r\nblock_archives = false\r\n"
                               "block_java = false\r\nblock_javascript = true\r\nblock_audio = false\r\n"
                               "block_video = false\r\nblock_animations = false\r\nblock_images = false\r\n"
                               "content_type = application/pdf\r\ncontent_type = image/png\r\n"
                               "content_type = video/*\r\naction = redirect:null.html\r\n"))
        << text;
    // Saving must be stable: reading the saved text and saving it again may change nothing, and a
    // clone must carry every setting that is saved.
    EXPECT_EQ(saved_settings(*read_filter<FileTypeFilter>(text)), text);
    EXPECT_EQ(saved_settings(*filter->clone()), text);
    EXPECT_NE(filter->content_hash(), 0u);

    // The redirect read above must give way to disconnect, so a reset covers the action as well as
    // the switches and types.
    filter->reset_settings();
    EXPECT_FALSE(filter->file_types().javascript || filter->keep_same_domain());
    EXPECT_TRUE(filter->content_types().patterns().empty());
    EXPECT_EQ(filter->action().text(), "disconnect");

    std::string form = read_filter<FileTypeFilter>("block_archives = true\r\n")->render_settings_form();
    size_t switches = form.find("File types to block:");
    size_t types = form.find("Also block downloads with these Content-Type values");
    // The label is searched for in its escaped form, because the apostrophe reaches the form as an
    // entity.
    size_t keep = form.find("Don&apos;t block references from the same domain");
    size_t action = form.find("Block mode:");
    ASSERT_NE(switches, std::string::npos) << form;
    EXPECT_LT(switches, types);
    EXPECT_LT(types, keep);
    EXPECT_LT(keep, action);
    EXPECT_TRUE(text_contains(form, "name=\"keep_same_domain\"")) << form;
}

const char kArchives[] = "block_archives = true\r\n";
const char kImages[] = "block_images = true\r\n";
const char kImageTypes[] = "content_type = image/*\r\n";

// The blank line at the end closes the section. Logging is on because blocked cases count their
// records, and include = * takes every URL, so the lines passed in decide the verdict.
std::string section(const std::string& lines) {
    return "type = File Type Filter\r\nname = Downloads\r\nenabled = true\r\nlogging = true\r\ninclude = *\r\n" + lines +
           "\r\n";
}

// A gzip stream of 40 bytes.
std::string gzip_bytes() { return "\x1f\x8b\x08\x00" + std::string(36, '\x01'); }

// One step of one transfer. Fields that the chosen step does not use stay empty, such as the body
// of a request.
struct StepCase {
    const char* what;
    std::string filters_cfg;
    // "request" (its Referer when referrer is set), "response" (Content-Type content_type) or
    // "body" (of that content type).
    std::string step;
    std::string url;
    std::string content_type;
    std::string body;
    std::string referrer;
    FilterVerdict verdict;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StepCase; failures then show the case's name instead of its raw bytes.
void PrintTo(const StepCase& c, std::ostream* out) { *out << c.what; }

class FileTypeFilterTest : public testing::TestWithParam<StepCase> {};

// Each step blocks by what it can know: the request head by the URL's class, the response head
// by the type the URL names or the Content-Type, the body by the sniffed type.
TEST_P(FileTypeFilterTest, DownloadsAreBlockedByWhatTheyAre) {
    const StepCase& c = GetParam();
    test::FilterHarness harness(c.filters_cfg);
    test::FilterRun run;
    if (c.step == "request") {
        std::string head = "GET " + c.url + " HTTP/1.1\r\n";
        if (!c.referrer.empty()) head += "Referer: " + c.referrer + "\r\n";
        run = harness.run_request(head + "\r\n");
    } else if (c.step == "response") {
        run = harness.run_response(c.url, "HTTP/1.1 200 OK\r\nContent-Type: " + c.content_type + "\r\n\r\n");
    } else {
        run = harness.run_raw_body(c.url, c.content_type, c.body);
    }
    EXPECT_EQ(run.verdict, c.verdict);
    if (c.verdict == FilterVerdict::go_on()) {
        EXPECT_TRUE(run.block_entries.empty());
        if (c.step == "body") {
            EXPECT_EQ(run.body, c.body);
        }
        return;
    }
    // The count is asserted rather than expected, since the next line reads element 0.
    ASSERT_EQ(run.block_entries.size(), 1u);
    EXPECT_TRUE(run.block_entries[0].exact);
    EXPECT_EQ(run.crunch_records.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FileTypeFilterTest,
    testing::Values(
        StepCase{"an archive sniffed from the body", section(kArchives), "body", "http://dl.test/get", "text/plain",
                 gzip_bytes(), "", FilterVerdict::abort()},
        StepCase{"an archive redirected", section(std::string(kArchives) + "action = redirect\r\n"), "body",
                 "http://dl.test/get", "text/plain", gzip_bytes(), "", FilterVerdict::redirect("null.html")},
        StepCase{"a text body", section(kArchives), "body", "http://dl.test/get", "text/plain",
                 "just words\nof a text file", "", FilterVerdict::go_on()},
        StepCase{"a .gif blocked at the response head", section(kImages), "response", "http://img.test/a.gif",
                 "application/octet-stream", "", "", FilterVerdict::abort()},
        StepCase{"a .gif is not blocked at the request head", section(kImages), "request", "http://img.test/a.gif",
                 "", "", "", FilterVerdict::go_on()},
        StepCase{"a GIF body named .txt", section(kImages), "body", "http://img.test/a.txt", "text/plain",
                 "GIF89a" + std::string(40, '\x01'), "", FilterVerdict::abort()},
        StepCase{"a listed type blocks the request", section(kImageTypes), "request", "http://img.test/a.png", "", "",
                 "", FilterVerdict::abort()},
        StepCase{"a listed type blocks the response", section(kImageTypes), "response", "http://img.test/picture",
                 "image/png", "", "", FilterVerdict::abort()},
        StepCase{"a page of a listed type's other class", section(kImageTypes), "response", "http://img.test/",
                 "text/html", "", "", FilterVerdict::go_on()},
        StepCase{"a type the proxy has no class for", section("content_type = application/pdf\r\n"), "response",
                 "http://docs.test/paper", "Application/PDF; q=1", "", "", FilterVerdict::abort()},
        StepCase{"HTML, PDF and text pass every switch",
                 section("block_executables = 1\r\nblock_archives = 1\r\nblock_java = 1\r\nblock_javascript = 1\r\n"
                         "block_audio = 1\r\nblock_video = 1\r\nblock_animations = 1\r\n"),
                 "body", "http://docs.test/paper", "", "%PDF-1.4\n" + std::string(40, 'x'), "",
                 FilterVerdict::go_on()},
        StepCase{"keep_same_domain: a page of the same site", section(std::string(kImageTypes) + "keep_same_domain = true\r\n"),
                 "request", "http://img.site.test/a.png", "", "", "http://www.site.test/page.html",
                 FilterVerdict::go_on()},
        StepCase{"keep_same_domain: no referrer", section(std::string(kImageTypes) + "keep_same_domain = true\r\n"),
                 "request", "http://img.site.test/a.png", "", "", "", FilterVerdict::go_on()},
        StepCase{"keep_same_domain: a page of another site",
                 section(std::string(kImageTypes) + "keep_same_domain = true\r\n"), "request",
                 "http://img.site.test/a.png", "", "", "http://other.test/page.html", FilterVerdict::abort()},
        StepCase{"outside the lists",
                 "type = File Type Filter\r\nname = Downloads\r\nenabled = true\r\ninclude = dl.test\r\n" +
                     std::string(kArchives) + "\r\n",
                 "body", "http://other.test/get", "", gzip_bytes(), "", FilterVerdict::go_on()}));

}  // namespace
}  // namespace vesk
