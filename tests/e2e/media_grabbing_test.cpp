#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "tests/support/net.h"
#include "tests/support/site_origin.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

const std::string kPicture("\xff\xd8\xff\xe0\0\x10JFIF\0\r\n\x7f binary picture bytes", 34);

// The directory's names once they are `expected` (a copy is moved into place just after the
// last byte went out), or what it holds after a bounded wait.
std::set<std::string> listing_when(const std::string& directory, const std::set<std::string>& expected) {
    std::set<std::string> names;
    for (int i = 0; i < 100 && (names = names_in(directory)) != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return names;
}

// A proxy with a grabber for pictures (at least 10 bytes) and one for videos only, in front of
// a site that answers every path with the picture as image/jpeg.
class MediaGrabbing : public ::testing::Test {
protected:
    MediaGrabbing() : sites_([](const SiteRequest&) { return ok_response("image/jpeg", kPicture); }) {}

    void SetUp() override {
        ASSERT_TRUE(route_to_sites(proxy_, sites_,
                                   "type = Media Grabber\r\nname = Pictures\r\nenabled = true\r\ninclude = www.site.test/img/\r\n"
            "directory = " + pictures_ + "\r\ncontent_type = image/*\r\nmin_file_size = 10\r\n\r\n"
            "type = Media Grabber\r\nname = Videos\r\nenabled = true\r\ninclude = *\r\n"
            "directory = " + videos_ + "\r\ncontent_type = video/*\r\n\r\n"));
        ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
    }

    std::string get(const std::string& url) {
        Connection c;
        EXPECT_TRUE(c.connect(proxy_.port()));
        EXPECT_TRUE(c.send("GET " + url + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        return c.receive_response(20000);
    }

    TempDir dir_;
    std::string pictures_ = dir_.file("pictures");
    std::string videos_ = dir_.file("videos");
    SiteOrigin sites_;
    VeskInstance proxy_;
};

TEST_F(MediaGrabbing, PicturesAreSavedByteForByteUnderFreeNames) {
    for (const char* url : {"http://www.site.test/img/cat.jpg", "http://www.site.test/img/cat.jpg",
                            "http://www.site.test/img/", "http://www.site.test/other/dog.jpg"}) {
        std::string response = get(url);
        EXPECT_EQ(message_body(response), kPicture) << url;
        EXPECT_EQ(header_value(response, "Content-Length"), std::to_string(kPicture.size())) << url;
    }
    EXPECT_EQ(listing_when(pictures_, {"cat.jpg", "cat-1.jpg", "www.site.test"}),
              (std::set<std::string>{"cat.jpg", "cat-1.jpg", "www.site.test"}));
    for (const char* name : {"cat.jpg", "cat-1.jpg", "www.site.test"})
        EXPECT_EQ(read_file(pictures_ + "/" + name), kPicture) << name;
    EXPECT_TRUE(names_in(videos_).empty()) << "a picture is not a video";
}

}  // namespace
}  // namespace vesk::test
