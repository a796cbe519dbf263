/*
 * Checks the routines that find an image's size in its bytes, its URL or a text, those that
 * recognise images by name or content type, and the one that stops a GIF from looping. Small
 * helpers turn each answer into text, with "none" for no size, so that one table can hold cases
 * for different routines. Bodies cut at exact lengths then probe the ends of the data. The last
 * two tests cover MapPageCache, a bounded set of page addresses that several threads may fill at
 * once.
 */
#include "filtering/image_routines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "filtering/map_page_cache.h"
#include "foundation/web/url.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace std::string_literals;

std::string fixture(const std::string& name) {
    return test::read_file(std::string(VESK_SOURCE_DIR) + "/tests/fixtures/images/" + name);
}

// Takes the size by reference on purpose: callers fill it in the call that gives the first
// argument, and it is read only after both arguments are ready, whichever is evaluated first.
std::string text_of(bool found, const Size& size) { return found ? size.text() : "none"; }

std::string parsed(const std::string& text) {
    // Starts at 7 by 7, so a side that parse failed to set would show up as a 7. A text without
    // digits must give 0x0, and a lone number always goes to the width, as in "x60".
    Size size{7, 7};
    size.parse(text);
    return size.text();
}

std::string frame_size(const std::string& data) {
    Size size;
    return text_of(jpeg_frame_size(data, size), size);
}

std::string screen_size(const std::string& data) {
    Size size;
    return text_of(gif_screen_size(data, size), size);
}

std::string data_size(const std::string& data) {
    Size size;
    return text_of(image_size_from_data(data, size), size);
}

std::string url_size(const std::string& text) {
    Size size;
    return text_of(image_size_from_url(text, size), size);
}

std::string valid(Size size) { return size.is_valid() ? "valid" : "invalid"; }

std::string yes_no(bool value) { return value ? "yes" : "no"; }

// Three bytes of introducer, the eleven letters of the name that 0x0B announces, and two bytes
// after it make 16. The length is given so that the literal's closing NUL stays out.
constexpr std::string_view kLoopBlock{"\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16};

// The loop block at the offset in a run of 'z' bytes, and what gif_disable_loop left of it.
std::string loop_block_at(size_t offset) {
    // The offset matters: the table expects a block at offsets 0 to 2 to be left alone and one at
    // 3 to be changed.
    std::string data = std::string(offset, 'z') + std::string(kLoopBlock) + "zzzz";
    return gif_disable_loop(data) ? data.substr(offset, 16) : "unchanged";
}

// A start of frame of 0xC1 with the given high bytes of height and width at the offset of a
// run of zero bytes, then a second one of 48 by 32.
std::string two_frames(unsigned char height_high, unsigned char width_high) {
    // The low bytes are fixed at 0x10 for the height and 0x20 for the width. High bytes of 50 thus
    // give 50 * 256 + 32 = 12832 by 50 * 256 + 16 = 12816, while a 51 in either makes the search
    // go on to the second frame. The s suffix keeps the zero bytes, at which a plain literal would
    // end.
    return "\x00\x00\xFF\xC1\x00\x11\x08"s + char(height_high) + "\x10"s + char(width_high) + "\x20"s +
           "\x00\x00\xFF\xC3\x00\x11\x08\x00\x20\x00\x30\x00\x00\x00"s;
}

// A GIF head of the given length: "GIF89a", then a screen of 513 by 258, then zero bytes.
std::string gif_head(size_t length) {
    // The bytes 01 02 are 0x0201 = 513 and 02 01 are 0x0102 = 258 with the low byte first; read
    // the other way round, the sides would be swapped.
    std::string head = "GIF89a\x01\x02\x02\x01"s + std::string(40, '\0');
    return head.substr(0, length);
}

// The URL rows show an order of preference: a valid "size=", then the named sides, then a run in
// the path. An invalid find does not end the search: in "1x0x100x100" the pairs 1x0 and 0x100 fail
// on their zero and 100x100 is taken. Numbers too long for an int stop at 2147483647, which is far
// above the largest valid side of 4000, so such sizes are refused and do not wrap round to a
// plausible one.
TEST(ImageRoutines, SizesFromTextsBytesAndNames) {
    struct Case {
        const char* what;
        // A closure per row lets rows call different helpers with different arguments, yet all be
        // compared as text.
        std::function<std::string()> run;
        std::string expected;
    } cases[] = {
        {"parse 120x60", [] { return parsed("120x60"); }, "120x60"},
        {"parse 120*60", [] { return parsed("120*60"); }, "120x60"},
        {"parse w=120 h=60", [] { return parsed("w=120 h=60"); }, "120x60"},
        {"parse x60", [] { return parsed("x60"); }, "60x0"},
        {"parse a text without digits", [] { return parsed("wide"); }, "0x0"},
        {"parse a 20-digit run saturates", [] { return parsed("12345678901234567890x5"); }, "2147483647x5"},
        {"a saturated width is never valid", [] { Size s; s.parse("99999999999999999999x9"); return valid(s); },
         "invalid"},
        {"4000x4000", [] { return valid(Size{4000, 4000}); }, "valid"},
        {"4001x1", [] { return valid(Size{4001, 1}); }, "invalid"},
        {"0x10", [] { return valid(Size{0, 10}); }, "invalid"},
        {"the baseline JPEG", [] { return frame_size(fixture("baseline.jpg")); }, "100x100"},
        {"the progressive JPEG", [] { return frame_size(fixture("progressive.jpg")); }, "100x100"},
        {"15 bytes of the JPEG", [] { return frame_size(fixture("baseline.jpg").substr(0, 15)); }, "none"},
        {"a width high byte of 51 is skipped", [] { return frame_size(two_frames(0, 51)); }, "48x32"},
        {"a height high byte of 51 is skipped", [] { return frame_size(two_frames(51, 0)); }, "48x32"},
        {"high bytes of 50", [] { return frame_size(two_frames(50, 50)); }, "12832x12816"},
        {"no JPEG size in a PNG", [] { return frame_size(fixture("picture.png")); }, "none"},
        {"the still GIF", [] { return screen_size(fixture("still.gif")); }, "20x10"},
        {"the animated GIF", [] { return screen_size(fixture("animated.gif")); }, "20x10"},
        {"the GIF's screen is little-endian", [] { return screen_size(gif_head(16)); }, "513x258"},
        {"15 bytes of a GIF", [] { return screen_size(gif_head(15)); }, "none"},
        {"a JPEG is no GIF", [] { return screen_size(fixture("baseline.jpg")); }, "none"},
        {"data: a JPEG first", [] { return data_size(fixture("progressive.jpg")); }, "100x100"},
        {"data: then a GIF", [] { return data_size(fixture("still.gif")); }, "20x10"},
        {"data: a PNG has none", [] { return data_size(fixture("picture.png")); }, "none"},
        {"loop block at 0", [] { return loop_block_at(0); }, "unchanged"},
        {"loop block at 1", [] { return loop_block_at(1); }, "unchanged"},
        {"loop block at 2", [] { return loop_block_at(2); }, "unchanged"},
        {"loop block at 3", [] { return loop_block_at(3); }, "\x21\xFF\x0BNET-CAPE2.0\x03\x01"},
        {"a.JPG", [] { return yes_no(has_image_extension("a.JPG")); }, "yes"},
        {"jpg", [] { return yes_no(has_image_extension("jpg")); }, "no"},
        {"a_jpg", [] { return yes_no(has_image_extension("a_jpg")); }, "no"},
        {"/ads/banner.swf", [] { return yes_no(has_image_extension("/ads/banner.swf")); }, "yes"},
        {"a.png is no image name", [] { return yes_no(has_image_extension("a.png")); }, "no"},
        {"an image URL", [] { return yes_no(is_image_url(Url("http://img.site.test/b.bmp?x=1", false))); }, "yes"},
        {"an image name in the query", [] { return yes_no(is_image_url(Url("http://site.test/a?b.gif", false))); },
         "no"},
        {"image/png", [] { return yes_no(is_image_content_type("image/png")); }, "yes"},
        {"application/gif", [] { return yes_no(is_image_content_type("application/gif")); }, "yes"},
        {"IMAGE/PNG", [] { return yes_no(is_image_content_type("IMAGE/PNG")); }, "no"},
        {"text/html", [] { return yes_no(is_image_content_type("text/html")); }, "no"},
        {"url size=", [] { return url_size("/ad.gif?size=468x60&w=1"); }, "468x60"},
        {"url size= in capitals X", [] { return url_size("/ad.gif?size=468X60"); }, "468x60"},
        {"url width= and height=", [] { return url_size("/ad?height=60&width=468"); }, "468x60"},
        {"url w= and h=", [] { return url_size("/ad?w=120&h=600"); }, "120x600"},
        {"url an invalid size= goes on", [] { return url_size("/ad?size=0x60&w=5&h=6"); }, "5x6"},
        {"url a run in the path", [] { return url_size("/banners/ad_728x90.gif"); }, "728x90"},
        {"url runs after an invalid one", [] { return url_size("/a/1x0x100x100.gif"); }, "100x100"},
        {"url names are case-sensitive", [] { return url_size("/ad?WIDTH=4&HEIGHT=5"); }, "none"},
        {"url a 20-digit width", [] { return url_size("/ad?width=12345678901234567890&height=5"); }, "none"},
        {"url 20 digits, x and 20 digits", [] { return url_size("/12345678901234567890x12345678901234567890"); },
         "none"},
        {"url without digits", [] { return url_size("/ad.gif"); }, "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

// Short and cut-off bodies give an answer, never a read past their end: every length from 0 to
// 16 of a GIF and a JPEG start, a frame marker in the last nine bytes, a loop block cut short.
TEST(ImageRoutines, ShortAndCutOffBodies) {
    const std::string gif = fixture("animated.gif");
    const std::string jpeg = fixture("baseline.jpg");
    for (size_t length = 0; length <= 16; ++length) {
        // A copy of exactly the length, so that a read past it is a fault the sanitizers see.
        std::vector<char> gif_start(gif.begin(), gif.begin() + static_cast<long>(length));
        std::vector<char> jpeg_start(jpeg.begin(), jpeg.begin() + static_cast<long>(length));
        Size size;
        // The GIF's size is found only once all 16 bytes are there, although the screen size
        // itself ends at the tenth.
        EXPECT_EQ(image_size_from_data(std::string_view(gif_start.data(), length), size), length == 16) << length;
        // Sixteen bytes of this JPEG are not enough to reach its frame.
        EXPECT_FALSE(image_size_from_data(std::string_view(jpeg_start.data(), length), size)) << length;
        EXPECT_FALSE(gif_disable_loop(gif_start)) << length;
    }
    // The scan stops ten bytes before the end: a frame needs one byte after it.
    std::string late_frame = std::string(16, '\0') + "\xFF\xC0\x00\x11\x08\x00\x10\x00"s;
    // So far the body has 24 bytes: the marker starts at 16, and a frame of nine bytes would need
    // the one at 24 for the low half of its width.
    Size size;
    EXPECT_FALSE(jpeg_frame_size(late_frame, size)) << "the frame's width runs past the end";
    // Completes the frame at 25 bytes, but the marker is now nine bytes from the end, one short of
    // what the scan asks for.
    late_frame += '\x10';
    EXPECT_FALSE(jpeg_frame_size(late_frame, size)) << "the frame's last byte is the body's last";
    // The value of this byte does not matter, only that it follows the frame and puts the marker
    // ten bytes from the end.
    late_frame += '\x00';
    EXPECT_TRUE(jpeg_frame_size(late_frame, size));
    EXPECT_EQ(size, (Size{16, 16}));

    // The block starts three bytes before the name, with its introducer.
    size_t block = gif.find("NETSCAPE2.0") - 3;
    std::string cut = gif.substr(0, block + 15);
    EXPECT_FALSE(gif_disable_loop(cut)) << "a block without its last byte";
    // When the answer is false the data must be untouched.
    EXPECT_EQ(cut, gif.substr(0, block + 15));
    std::string whole = gif.substr(0, block + 16);
    EXPECT_TRUE(gif_disable_loop(whole));
    std::string expected = gif.substr(0, block + 16);
    // Three introducer bytes and "NET" come first, so offset 6 is the "S". One byte is overwritten
    // in place and the length stays the same, so nothing after it in the file moves.
    expected[block + 6] = '-';
    EXPECT_EQ(whole, expected);
}

TEST(ImageRoutines, OnlyTheFirstLoopBlockChanges) {
    std::string data = "GIF89a" + std::string(kLoopBlock) + std::string(kLoopBlock);
    ASSERT_TRUE(gif_disable_loop(data));
    EXPECT_EQ(data, "GIF89a\x21\xFF\x0BNET-CAPE2.0\x03\x01" + std::string(kLoopBlock));
    // The first block no longer matches once its name is changed, so the search passes over it.
    // With both changed, the third call finds nothing.
    ASSERT_TRUE(gif_disable_loop(data)) << "the second block is found by a second call";
    EXPECT_FALSE(gif_disable_loop(data));
}

TEST(MapPageCache, KeepsTheNewestPagesUpToItsBound) {
    MapPageCache pages(3);
    // Page 1 is added again after page 2, which neither counts twice nor makes it newer: it is
    // still the first to go when page 4 arrives.
    for (const char* url : {"http://a.test/1", "http://a.test/2", "http://a.test/1", "http://a.test/3"}) pages.add(url);
    EXPECT_EQ(pages.size(), 3u) << "a page noted twice counts once";
    pages.add("http://a.test/4");
    EXPECT_FALSE(pages.contains("http://a.test/1")) << "the oldest page goes first";
    for (const char* url : {"http://a.test/2", "http://a.test/3", "http://a.test/4"}) EXPECT_TRUE(pages.contains(url));
    EXPECT_EQ(pages.size(), 3u);
}

TEST(MapPageCache, ThousandsOfPagesFromManyThreadsStayWithinTheBound) {
    MapPageCache pages;
    std::vector<std::thread> threads;
    // Four threads with 5000 addresses each, all different because the thread's number is in the
    // host, make 20000 additions. The number is captured by value, as the loop changes it while
    // the threads run.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pages, t] {
            for (int i = 0; i < 5000; ++i) pages.add("http://site" + std::to_string(t) + ".test/" + std::to_string(i));
        });
    }
    // The size is read only after all threads have finished, so it is final.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(pages.size(), MapPageCache::kDefaultCapacity);
    // The cache is full by now, so the new page must push out an old one and leave the size as it
    // was.
    pages.add("http://last.test/");
    EXPECT_TRUE(pages.contains("http://last.test/"));
    EXPECT_EQ(pages.size(), MapPageCache::kDefaultCapacity);
}

}  // namespace
}  // namespace vesk
