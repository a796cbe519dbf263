/*
 * Checks that character references decode to UTF-8 in a single pass, with malformed and unknown
 * ones left as written.
 */
#include "foundation/web/html_references.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

// Some names work without their semicolon, even as a prefix: "&ampersand;" gives "&ersand;", while
// "&colon " stays. Zero, surrogates and numbers too large become U+FFFD.
TEST(HtmlReferencesTest, ReferencesReadAsTheBrowserReadsThem) {
    struct Case {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"plain text", "plain text"},
        {"&#106;avascript&colon;x", "javascript:x"},
        {"&#x6A;&#X61;&#118", "jav"},
        {"a&#39;b&apos;c&quot;d&QUOT;e", "a'b'c\"d\"e"},
        {"&lt;&LT;&bsol;&NewLine;&Tab;", "<<\\\n\t"},
        {"&quotx &ampersand; &lt3", "\"x &ersand; <3"},
        {"&amp;#39;", "&#39;"},
        {"&colon &unknown; & &# &#x;", "&colon &unknown; & &# &#x;"},
        {"&#0;&#xD800;&#99999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"&#233;&#x20AC;&#x1F600;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"&", "&"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_character_references(c.text), c.decoded) << c.text;
}

}  // namespace
}  // namespace vesk
