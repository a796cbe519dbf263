/*
 * Checks how PICS content labels in a text are turned into one category name and the URL that the
 * label applies to. The parameterised test builds a reader from a page URL and a label text, reads
 * once and then requires a second read to fail. A separate test does the same with a very long
 * text. The last test skips the reader and calls the four rating mappers directly, passing their
 * numbers through the name lookup so that the expected values can be written as names.
 */
#include "filtering/pics_label_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "foundation/web/url.h"

namespace vesk {
namespace {

// The quotes belong to these constants because a label normally quotes its service; the unquoted
// case builds its text from the bare name. kIcra3 adds a page name to kIcraService, and its cases
// use keys such as xd and xe, which the fourth mapper knows.
const std::string kSafeSurf = "\"" + std::string(kSafeSurfService) + "\"";
const std::string kIcra1 = "\"" + std::string(kIcraVersion1Service) + "\"";
const std::string kIcra2 = "\"" + std::string(kIcraVersion2Service) + "\"";
const std::string kIcra3 = "\"" + std::string(kIcraService) + "03.html\"";

// The category and target are compared only when read is true, so the empty strings in the failing
// cases check nothing.
struct LabelCase {
    const char* what;
    std::string text;
    bool read;
    const char* category;
    const char* target;
};

// GoogleTest finds this function by its name and argument type and prints the case's description
// in place of the raw bytes of the struct.
void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.what; }

class PicsLabelReaderTest : public testing::TestWithParam<LabelCase> {};

// One call reads every label of the text; the next call gives nothing.
TEST_P(PicsLabelReaderTest, ReadsTheHighestCategoryOfTheText) {
    const LabelCase& c = GetParam();
    // The page URL is the target when a label has no "for", and the base when it has a relative
    // one: "sub/q.html" becomes /dir/sub/q.html, and "/x.html" goes to the root of the site.
    PicsLabelReader reader(Url("http://www.site.test/dir/page.html", false), c.text);
    Url target;
    // A successful read must overwrite this value even if no rating counts: the SafeSurf 6 case
    // expects an empty category, not "untouched".
    std::string category = "untouched";
    EXPECT_EQ(reader.read_label(target, category), c.read);
    if (c.read) {
        EXPECT_EQ(category, c.category);
        EXPECT_EQ(target.to_string(), c.target);
    }
    // The second call must fail whether the first one succeeded or not.
    EXPECT_FALSE(reader.read_label(target, category)) << "a second call";
}

// One result stands for all ratings of the text: v 1 alone gives Hate and l 1 gives Adult, and
// together they give Adult. A fault discards what was read before it, so a closed (v 1) list
// followed by ratings without a list gives no result. Case matters for the word "labels" but not
// for "for", "ratings" or the SafeSurf key. Ratings that are well formed but unknown or too low
// still count as read, with an empty category.
INSTANTIATE_TEST_SUITE_P(
    Labels, PicsLabelReaderTest,
    testing::Values(
        LabelCase{"Adult over Hate", "(PICS-1.1 " + kIcra1 + " labels ratings (v 1) ratings (l 1))", true, "Adult",
                  "http://www.site.test/dir/page.html"},
        LabelCase{"SafeSurf 6 is below the nudity threshold", "(PICS-1.1 " + kSafeSurf + " l r (SS~~000 6))", true,
                  "", "http://www.site.test/dir/page.html"},
        LabelCase{"SafeSurf 7, key in capitals", "(PICS-1.1 " + kSafeSurf + " l r (SS~~000 7))", true, "Adult",
                  "http://www.site.test/dir/page.html"},
        LabelCase{"LABELS in capitals", "(PICS-1.1 " + kIcra1 + " LABELS ratings (n 1))", false, "", ""},
        LabelCase{"FOR and RATINGS in capitals", "(pics-1.0 " + kIcra1 + " l FOR \"/x.html\" RATINGS (n 1))", true,
                  "Adult", "http://www.site.test/x.html"},
        LabelCase{"an unclosed list", "(PICS-1.1 " + kIcra1 + " l r (l 1", false, "", ""},
        LabelCase{"a list cut after its key", "(PICS-1.1 " + kIcra1 + " l r (n", false, "", ""},
        LabelCase{"a value that closes the list", "(PICS-1.1 " + kIcra1 + " l r (s ))", true, "",
                  "http://www.site.test/dir/page.html"},
        LabelCase{"an unquoted service", "(PICS-1.1 " + std::string(kIcraVersion1Service) + " l r (s 1))", true,
                  "Adult", "http://www.site.test/dir/page.html"},
        LabelCase{"a service of another scheme", "(PICS-1.1 \"https://www.icra.org/\" l r (s 1))", false, "", ""},
        LabelCase{"an unknown vocabulary", "(PICS-1.1 \"http://ratings.test/v1\" l r (s 1))", true, "",
                  "http://www.site.test/dir/page.html"},
        LabelCase{"no list opening", "PICS-1.1 " + kIcra1 + " l r (s 1)", false, "", ""},
        LabelCase{"no version", "(" + kIcra1 + " l r (s 1))", false, "", ""},
        LabelCase{"ratings without a list", "(PICS-1.1 " + kIcra1 + " l r s 1)", false, "", ""},
        LabelCase{"ratings without a list after a closed one",
                  "(PICS-1.1 " + kIcra1 + " l r (v 1) r " + kIcra1 + " l r (l 1))", false, "", ""},
        LabelCase{"no ratings at all", "(PICS-1.1 " + kIcra1 + " l for \"http://other.test/\")", false, "", ""},
        LabelCase{"a relative for", "(PICS-1.1 " + kIcra2 + " l for \"sub/q.html\" r (oh 1))", true, "Adult",
                  "http://www.site.test/dir/sub/q.html"},
        LabelCase{"the last for wins", "(PICS-1.1 " + kIcra2 + " l f \"http://a.test/\" f \"http://b.test/\" r (of 1))",
                  true, "Hate", "http://b.test/"},
        LabelCase{"an option skipped", "(PICS-1.1 " + kIcra3 + " l gen true exp \"2030.01.01\" r (xd 1 xe 1))", true,
                  "News", "http://www.site.test/dir/page.html"},
        LabelCase{"two labels of one list", "(PICS-1.1 " + kIcra3 + " l r (oa 1) r (ob 1))", true, "Alcohol",
                  "http://www.site.test/dir/page.html"},
        LabelCase{"an empty text", "", false, "", ""}));

// The loop adds 8 bytes 100000 times, which makes 800000 before the rest of the label. Nothing
// measures time here, so a reader that went back over the text for each rating would show only as
// a very long run.
TEST(PicsLabelReaderLongTexts, AMegabyteLabelIsReadInOnePass) {
    std::string ratings;
    for (int i = 0; i < 100000; ++i) ratings += "x 0 y 1 ";
    const std::string text = "(PICS-1.1 " + kIcra1 + " l r (" + ratings + "v 1 n 1))";
    ASSERT_GT(text.size(), 800000u);
    PicsLabelReader reader(Url("http://www.site.test/", false), text);
    Url target;
    std::string category;
    EXPECT_TRUE(reader.read_label(target, category));
    EXPECT_EQ(category, "Adult");

    // The same ratings without the closing brackets must fail at the end of the text.
    const std::string unclosed_text = "(PICS-1.1 " + kIcra1 + " l r (" + ratings;
    PicsLabelReader unclosed(Url("http://www.site.test/", false), unclosed_text);
    EXPECT_FALSE(unclosed.read_label(target, category));
}

// The mappers can't stand in for one another, because the same key changes meaning: oh is Adult in
// scheme 3 but Hate in scheme 4, and od is Gambling in one and Weapons in the other. Scheme 1 has
// a threshold for each key, so ss~~000 needs 7 while ss~~00a needs only 2. Its value "10" gives no
// category although 10 is above 7.
TEST(PicsRatingMappers, EachVocabularyMapsItsKeys) {
    struct Case {
        int scheme;
        const char* key;
        const char* value;
        const char* category;
    } cases[] = {
        {1, "ss~~000", "6", ""},          {1, "ss~~000", "7", "Adult"},     {1, "ss~~001", "8", "Adult"},
        {1, "ss~~002", "5", "Adult"},     {1, "ss~~003", "4", "Adult"},     {1, "ss~~007", "5", "Hate"},
        {1, "ss~~008", "6", "Drugs"},     {1, "ss~~00a", "2", "Gambling"},  {1, "ss~~00a", "1", ""},
        {1, "ss~~00b", "9", ""},          {1, "ss~~000", "10", ""},         {1, "ss~~0000", "9", ""},
        {2, "l", "1", "Adult"},           {2, "v", "2", "Hate"},            {2, "v", "0", ""},
        {2, "x", "1", ""},                {2, "la", "1", ""},               {3, "la", "1", "Adult"},
        {3, "ni", "1", "Adult"},          {3, "nj", "1", ""},               {3, "vz", "1", ""},
        {3, "oa", "1", "Tobacco"},        {3, "od", "1", "Gambling"},       {3, "oe", "1", "Weapons"},
        {3, "oh", "1", "Adult"},          {3, "og", "1", ""},               {3, "oh", "0", ""},
        {4, "s", "1", "Adult"},           {4, "v", "1", "Hate"},            {4, "va", "1", "Hate"},
        {4, "od", "1", "Weapons"},        {4, "oe", "1", "Gambling"},       {4, "oh", "1", "Hate"},
        {4, "of", "1", ""},               {4, "xd", "1", "Sports"},         {4, "xe", "1", "News"},
        {4, "lz", "1", ""},
    };
    for (const Case& c : cases) {
        int32_t number = 0;
        switch (c.scheme) {
            case 1: number = rating_category_scheme1(c.key, c.value); break;
            case 2: number = rating_category_scheme2(c.key, c.value); break;
            case 3: number = rating_category_scheme3(c.key, c.value); break;
            default: number = rating_category_scheme4(c.key, c.value); break;
        }
        EXPECT_EQ(pics_category_name(number), c.category) << c.scheme << " " << c.key << " " << c.value;
    }
    // Numbers outside the known categories, on either side, give an empty name.
    EXPECT_EQ(pics_category_name(10), "");
    EXPECT_EQ(pics_category_name(-1), "");
}

}  // namespace
}  // namespace vesk
