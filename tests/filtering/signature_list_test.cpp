/*
 * Checks a list of text signatures and the filter settings that own such a list. The first tests
 * fill a list and search short texts, fixing what counts as a whole word and which signature wins
 * when several fit. The others go through a minimal filter type: signatures arrive as settings,
 * are saved and loaded again, and are handed out as a shared list that later changes to the filter
 * must not touch.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filtering/signature_filter.h"
#include "filtering/signature_list.h"
#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"

namespace vesk {
namespace {

// Adding can drop a signature without any error, so the list may end up shorter than the input.
SignatureList list_of(const std::vector<std::string>& signatures) {
    SignatureList list;
    for (const std::string& signature : signatures) list.add(signature);
    return list;
}

struct MatchCase {
    const char* what;
    std::vector<std::string> signatures;
    const char* text;
    // The signature found; "" for none.
    const char* match;
};

// A word boundary is needed only where the signature itself begins or ends with a letter or digit.
// So "ad:" matches in "ad:vert" and "[ad" matches in "foo[ad]", but "[ad" fails in "foo[adnet"
// because a letter follows its d. In "ad-x" both ad and ad-x fit, as the hyphen ends a word; they
// share a bucket, so the one added last is found.
TEST(SignatureListTest, SignaturesMatchAsWholeWords) {
    const MatchCase cases[] = {
        {"a word in the middle", {"ad"}, "Read ad now", "ad"},
        {"at the start", {"ad"}, "ad now", "ad"},
        {"at the end", {"Banner"}, "the banner", "Banner"},
        {"inside a word", {"ad"}, "shadow", ""},
        {"the start of a word", {"ad"}, "adverts", ""},
        {"followed by a digit", {"ad"}, "ad2 here", ""},
        {"case ignored, a colon after", {"ad"}, "AD: here", "ad"},
        {"ending in a colon, a letter after", {"ad:"}, "see ad:vert", "ad:"},
        {"a bracket in the middle of a word", {"[ad"}, "see foo[ad] here", "[ad"},
        {"a bracket, no boundary after", {"[ad"}, "foo[adnet", ""},
        {"more words", {"sponsored by"}, "A line Sponsored by them", "sponsored by"},
        {"one letter is never stored", {"a", "x"}, "a x", ""},
        {"a text of one byte", {"ad"}, "a", ""},
        {"the newest of one bucket first", {"ad", "ad-x"}, "an ad-x now", "ad-x"},
        {"the newest of one bucket first, the other way", {"ad-x", "ad"}, "an ad-x now", "ad"},
        {"another bucket", {"ad", "banner"}, "big banner", "banner"},
    };
    for (const MatchCase& c : cases) {
        SignatureList list = list_of(c.signatures);
        std::string match;
        EXPECT_EQ(list.find_in_string(c.text, match), *c.match != '\0') << c.what;
        // The match starts empty and must stay so when nothing is found.
        EXPECT_EQ(match, c.match) << c.what;
    }
    EXPECT_EQ(list_of({"a", "x"}).size(), 0u);
}

// Here ad was added last, yet "adnet block" gives adnet, because the n after ad rules out the
// shorter signature. The match holds the signature as it was added, so the text AD gives "ad".
TEST(SignatureListTest, MatchAtStartTriesTheFirstPositionOnly) {
    SignatureList list = list_of({"adnet", "ad"});
    std::string match;
    EXPECT_TRUE(list.match_at_start("adnet block", match));
    EXPECT_EQ(match, "adnet");
    EXPECT_TRUE(list.match_at_start("AD", match));
    EXPECT_EQ(match, "ad");
    EXPECT_FALSE(list.match_at_start("an adnet", match));
    EXPECT_FALSE(list.match_at_start("adnets", match));
    EXPECT_FALSE(list.match_at_start("a", match));
}

// The smallest signature type: the shared settings and nothing of its own.
class PlainSignatureFilter : public SignatureFilter {
public:
    std::string type_name() const override { return "Plain Signature Filter"; }
    // The clone is a plain copy, which must keep its own view of the signatures when the original
    // changes later.
    std::unique_ptr<Filter> clone() const override { return std::make_unique<PlainSignatureFilter>(*this); }
};

std::vector<std::string> entries(const SignatureList& list) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < list.size(); ++i) texts.push_back(list.entry_text(i));
    return texts;
}

std::string saved(const Filter& filter) {
    StringStream out;
    filter.save_settings(out);
    return out.text();
}

TEST(SignatureFilterTest, AListSavedAndReadBackKeepsOrderAndDuplicates) {
    PlainSignatureFilter filter;
    StringStream section("string = ad\r\nstring = Banner\r\nstring = ad\r\nstring = x\r\n");
    filter.reset_and_load(section);
    // The value is split at line ends and added to the entries already loaded. Spaces around
    // sponsor are trimmed, the empty line is skipped and the one-letter q is dropped, just as x
    // was in the section above.
    EXPECT_TRUE(filter.parse_setting("string_list", "  sponsor \r\n\nq\nadnet\r"));
    const std::vector<std::string> expected{"ad", "Banner", "ad", "sponsor", "adnet"};
    EXPECT_EQ(entries(filter.signatures()), expected);

    std::string text = saved(filter);
    // Only the end of the text is compared, because the settings shared by all filters are written
    // before the signatures.
    EXPECT_TRUE(text_ends_with(text, "string = ad\r\nstring = Banner\r\nstring = ad\r\nstring = sponsor\r\n"
                                     "string = adnet\r\n"))
        << text;
    PlainSignatureFilter again;
    StringStream saved_section(text);
    again.reset_and_load(saved_section);
    EXPECT_EQ(entries(again.signatures()), expected);
    EXPECT_TRUE(text_contains(filter.render_settings_form(), "ad\r\nBanner\r\nad\r\nsponsor\r\nadnet\r\n</textarea>"));

    filter.reset_settings();
    EXPECT_TRUE(filter.signatures().empty());
}

// A page filter holds the list it was made with: neither a later change nor a reset of the
// filter reaches it, and making it copies nothing.
TEST(SignatureFilterTest, ASharedListStaysAsItWasHandedOut) {
    PlainSignatureFilter filter;
    filter.parse_setting("string", "ad");
    std::shared_ptr<const SignatureList> handed_out = filter.share_signatures();
    // Comparing the pointers shows that a second request gives the same list object and not an
    // equal copy.
    EXPECT_EQ(filter.share_signatures(), handed_out);
    std::unique_ptr<Filter> copy = filter.clone();

    filter.parse_setting("string", "banner");
    EXPECT_EQ(entries(*handed_out), std::vector<std::string>{"ad"});
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(entries(filter.signatures()), (std::vector<std::string>{"ad", "banner"}));
    EXPECT_EQ(entries(static_cast<PlainSignatureFilter&>(*copy).signatures()), std::vector<std::string>{"ad"});
    // The reset has to let go of the list and not empty it in place, as the holder of the shared
    // pointer would otherwise lose its entries.
    filter.reset_settings();
    EXPECT_EQ(entries(*handed_out), std::vector<std::string>{"ad"});
}

}  // namespace
}  // namespace vesk
