/*
 * Checks the random words, addresses, URLs and agent names of RandomValues by their form and by
 * how long each is kept. The regular expressions describe the allowed forms, and regex_match
 * requires the whole text to fit. Seeds are fixed, so a run can be repeated. The kept values
 * depend on the number of earlier calls on the same object, so an added call shifts the counts.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "foundation/text/random_values.h"

namespace vesk {
namespace {

// Three alternatives cover 250 to 255, 200 to 249 and 0 to 199, so 256 does not fit.
const std::regex kDottedQuad(R"((25[0-5]|2[0-4]\d|1?\d?\d)(\.(25[0-5]|2[0-4]\d|1?\d?\d)){3})");
// The host is a name or four groups of digits. The path is optional, has one or two parts, and may
// carry an extension only after a part.
const std::regex kRandomUrl(
    R"(http://(((www\.)?[a-z]{5,8}(\.[a-z]{5,8})?\.(org|net|com))|\d+\.\d+\.\d+\.\d+)(/[a-z]{3,8}(/[a-z]{3,8})?(\.html|\.htm|\.asp|\.php)?)?)");
const std::regex kUserAgent(R"(([A-Y][a-z]{2,7}|[A-Y][A-Z]{2,3})/[1-4]\.[1-8])");

TEST(RandomValuesTest, WordsHaveTheirLengthAndNoLetterTwiceInARow) {
    RandomValues values(7);
    for (int i = 0; i < 500; ++i) {
        std::string word = values.word(3, 16);
        ASSERT_GE(word.size(), 3u) << word;
        ASSERT_LE(word.size(), 16u) << word;
        for (size_t at = 0; at < word.size(); ++at) {
            ASSERT_TRUE(word[at] >= 'a' && word[at] <= 'z') << word;
            if (at > 0) {
                ASSERT_NE(word[at], word[at - 1]) << word;
            }
        }
    }
    // Equal bounds fix the length exactly.
    EXPECT_EQ(values.word(5, 5).size(), 5u);
}

// Each kept value is made anew only at its count of calls, so that a site sees one plausible
// sender for a while.
TEST(RandomValuesTest, KeptValuesChangeAtTheirCounts) {
    RandomValues values(12345);
    std::string address = values.ip();
    EXPECT_TRUE(std::regex_match(address, kDottedQuad)) << address;
    // The first address serves calls 1 to 32, and call 33 makes the next one.
    for (int call = 2; call <= 32; ++call) ASSERT_EQ(values.ip(), address) << call;
    std::string next_address = values.ip();
    EXPECT_TRUE(std::regex_match(next_address, kDottedQuad)) << next_address;
    EXPECT_NE(next_address, address);

    // The initial URL is given once. The URL made on call 2 then lasts 64 calls, through call 65,
    // and call 66 replaces it.
    EXPECT_EQ(values.url(), RandomValues::kInitialUrl);
    std::string url = values.url();
    EXPECT_NE(url, RandomValues::kInitialUrl);
    EXPECT_TRUE(std::regex_match(url, kRandomUrl)) << url;
    for (int call = 3; call <= 65; ++call) ASSERT_EQ(values.url(), url) << call;
    std::string next_url = values.url();
    EXPECT_TRUE(std::regex_match(next_url, kRandomUrl)) << next_url;
    EXPECT_NE(next_url, url);

    std::string first_agent = values.user_agent();
    EXPECT_TRUE(std::regex_match(first_agent, kUserAgent)) << first_agent;
    std::string agent = values.user_agent();
    EXPECT_TRUE(std::regex_match(agent, kUserAgent)) << agent;
    // The agent from call 2 is kept for 256 calls, through call 257; call 258 makes a new one.
    for (int call = 3; call <= 257; ++call) ASSERT_EQ(values.user_agent(), agent) << call;
    std::string next_agent = values.user_agent();
    EXPECT_TRUE(std::regex_match(next_agent, kUserAgent)) << next_agent;
    EXPECT_NE(next_agent, agent);
}

TEST(RandomValuesTest, UrlsTakeEveryForm) {
    bool named = false;
    bool by_address = false;
    bool with_path = false;
    for (uint32_t seed = 0; seed < 200; ++seed) {
        RandomValues values(seed);
        // Uses up the fixed initial URL, so that the next call gives a random one.
        values.url();
        std::string url = values.url();
        ASSERT_TRUE(std::regex_match(url, kRandomUrl)) << url;
        std::string host = url.substr(7, url.find('/', 7) - 7);
        (std::regex_match(host, kDottedQuad) ? by_address : named) = true;
        if (url.find('/', 7) != std::string::npos) with_path = true;
    }
    EXPECT_TRUE(named && by_address && with_path);
}

}  // namespace
}  // namespace vesk
