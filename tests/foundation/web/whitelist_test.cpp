#include "foundation/web/whitelist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/url.h"

namespace vesk {
namespace {

class WhitelistTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        directory_ = std::filesystem::temp_directory_path() /
                     ("vesk_whitelist_" + std::to_string(std::random_device{}()) + "_" + info->name());
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::string path(const char* name) const { return (directory_ / name).string(); }

    static std::string file_text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static bool applies(const Whitelist& whitelist, const char* url, const char* category = "") {
        return whitelist.applies(Url(url, false), category);
    }

    std::filesystem::path directory_;
};

TEST_F(WhitelistTest, NewWhitelistTakesEverything) {
    Whitelist whitelist;
    EXPECT_TRUE(applies(whitelist, "http://any.example/"));
    EXPECT_FALSE(whitelist.is_modified());
    EXPECT_EQ(whitelist.content_hash(), 0u);
}

TEST_F(WhitelistTest, ReadsIncludeAndExcludeLinesAndFingerprintsEveryAcceptedLine) {
    StringStream file(
        "# trusted sites\r\n"
        "include = example.com\r\n"
        "  EXCLUDE =  example.com/ads  \n"
        "include=@News\n"
        "include = a.example, b.example\n"
        "other = 1\n"
        "no equals sign\n"
        "\n");
    Whitelist whitelist;
    whitelist.read(file);

    EXPECT_TRUE(applies(whitelist, "http://www.example.com/page"));
    EXPECT_FALSE(applies(whitelist, "http://example.com/ads/1.gif"));
    EXPECT_FALSE(applies(whitelist, "http://a.example/"));
    EXPECT_FALSE(applies(whitelist, "http://unknown.example/"));
    // A category line decides only when the caller gives the category.
    EXPECT_TRUE(applies(whitelist, "http://unknown.example/", "news"));
    EXPECT_FALSE(applies(whitelist, "http://example.com/ads/1.gif", "news"));

    uint32_t hash = 0;
    for (const auto& [key, value] : {std::pair{"include", "example.com"}, {"exclude", "example.com/ads"},
                                     {"include", "@News"}, {"include", "a.example, b.example"},
                                     {"other", "1"}})
        hash = crc32_of_string(crc32_of_string(hash, key), value);
    EXPECT_EQ(whitelist.content_hash(), hash);
    EXPECT_EQ(whitelist.include_text(), "@News\r\nexample.com\r\na.example, b.example\r\n");
    EXPECT_EQ(whitelist.exclude_text(), "example.com/ads\r\n");
}

TEST_F(WhitelistTest, ReadingStartsFromEmptyLists) {
    Whitelist whitelist;
    whitelist.set_include_text("example.com");
    EXPECT_TRUE(whitelist.is_modified());
    StringStream empty;
    whitelist.read(empty);
    EXPECT_FALSE(whitelist.is_modified());
    EXPECT_FALSE(applies(whitelist, "http://example.com/"));
    EXPECT_FALSE(applies(whitelist, "http://other.example/"));
    EXPECT_EQ(whitelist.content_hash(), 0u);
}

TEST_F(WhitelistTest, MissingFileWhitelistsNothing) {
    Whitelist whitelist;
    whitelist.load_file(path("missing.cfg"));
    EXPECT_FALSE(applies(whitelist, "http://example.com/"));
    EXPECT_EQ(whitelist.content_hash(), 0u);
}

TEST_F(WhitelistTest, SavedFileLoadsBackTheSameLists) {
    Whitelist whitelist;
    whitelist.set_include_text("example.com\r\n@news\r\n");
    whitelist.set_exclude_text("example.com/ads\n");
    ASSERT_TRUE(whitelist.is_modified());

    const std::string file = path("whitelist.cfg");
    ASSERT_TRUE(whitelist.save_file(file));
    EXPECT_FALSE(whitelist.is_modified());
    EXPECT_EQ(file_text(file), "include = @news\r\ninclude = example.com\r\nexclude = example.com/ads\r\n");
    EXPECT_FALSE(std::filesystem::exists(file + ".new"));

    Whitelist loaded;
    loaded.load_file(file);
    EXPECT_EQ(loaded.include_text(), whitelist.include_text());
    EXPECT_EQ(loaded.exclude_text(), whitelist.exclude_text());
    uint32_t hash = crc32_of_string(crc32_of_string(0, "include"), "@news");
    hash = crc32_of_string(crc32_of_string(hash, "include"), "example.com");
    hash = crc32_of_string(crc32_of_string(hash, "exclude"), "example.com/ads");
    EXPECT_EQ(loaded.content_hash(), hash);
    EXPECT_TRUE(applies(loaded, "http://example.com/"));
    EXPECT_FALSE(applies(loaded, "http://example.com/ads"));
}

// Escapes in an editor line decode to bytes that, saved plainly, would end the line and add
// one that whitelists every site, or be trimmed away: saved, the lists load back as they were.
TEST_F(WhitelistTest, EscapesInTemplatesSurviveTheSavedFile) {
    Whitelist whitelist;
    whitelist.set_include_text("a.example/%0d%0ainclude%20=%20*\r\n+.b.example\r\n");
    const std::string file = path("whitelist.cfg");
    ASSERT_TRUE(whitelist.save_file(file));
    EXPECT_EQ(file_text(file), "include = a.example/%0D%0Ainclude = *\r\ninclude = %20.b.example\r\n");

    Whitelist loaded;
    loaded.load_file(file);
    EXPECT_EQ(loaded.include_text(), whitelist.include_text());
    EXPECT_FALSE(applies(loaded, "http://unknown.example/"));
    EXPECT_FALSE(applies(loaded, "http://x.b.example/")) << "the blank that '+' reads as is kept";
    EXPECT_TRUE(applies(loaded, "http://+.b.example/"));
}

TEST_F(WhitelistTest, FailedSaveReportsItAndKeepsTheOldFile) {
    Whitelist whitelist;
    EXPECT_FALSE(whitelist.save_file(path("no/such/dir/whitelist.cfg")));

    const std::string file = path("whitelist.cfg");
    ASSERT_TRUE(whitelist.save_file(file));
    std::filesystem::create_directory(file + ".new");  // the temporary file cannot be made
    whitelist.set_include_text("other.example");
    EXPECT_FALSE(whitelist.save_file(file));
    EXPECT_EQ(file_text(file), "include = *\r\n");
}

TEST_F(WhitelistTest, ProcessWideWhitelistIsOneObject) {
    EXPECT_EQ(&global_whitelist(), &global_whitelist());
}

} // namespace
} // namespace vesk
