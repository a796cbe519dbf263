#include "foundation/web/url.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "foundation/web/query_params.h"
#include "foundation/web/url_coding.h"

namespace vesk {
namespace {

struct ParseCase {
    const char* text;
    bool host_first;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    int32_t port;
    const char* path;
    const char* params;
    const char* query;
    const char* fragment;
};

void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << '"' << c.text << '"' << (c.host_first ? " host first" : "");
}

class UrlParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParseTest, GivesPartsAndWritesTheInputBack) {
    const ParseCase& c = GetParam();
    const Url url(c.text, c.host_first);
    EXPECT_EQ(url.scheme(), c.scheme);
    EXPECT_EQ(url.user(), c.user);
    EXPECT_EQ(url.password(), c.password);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.path(), c.path);
    EXPECT_EQ(url.params(), c.params);
    EXPECT_EQ(url.query_text(), c.query);
    EXPECT_EQ(url.fragment(), c.fragment);
    EXPECT_EQ(url.to_string(), c.text);
    EXPECT_EQ(url.text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlParseTest,
    ::testing::Values(
        ParseCase{"http://joe:se%3Acret@www.Example.com:8080/a%20b/c.html;type=a?x=1&y=two+words#To%70",
                  false, "http", "joe", "se:cret", "www.example.com", 8080, "/a b/c.html", "type=a",
                  "x=1&y=two+words", "Top"},
        ParseCase{"http://www.example.com", false, "http", "", "", "www.example.com", 80, "/", "", "", ""},
        ParseCase{"HTTP://WWW.EXAMPLE.COM/Path", false, "http", "", "", "www.example.com", 80, "/Path", "",
                  "", ""},
        ParseCase{"ftp://ftp.example.org/pub/", false, "ftp", "", "", "ftp.example.org", 21, "/pub/", "", "",
                  ""},
        ParseCase{"https://example.net/", false, "https", "", "", "example.net", 0, "/", "", "", ""},
        ParseCase{"http://user@host/", false, "http", "user", "", "host", 80, "/", "", "", ""},
        ParseCase{"http://host:abc/", false, "http", "", "", "host", 80, "/", "", "", ""},
        ParseCase{"http://host:81x/", false, "http", "", "", "host", 81, "/", "", "", ""},
        ParseCase{"/index.html?q=a", false, "", "", "", "", 0, "/index.html", "", "q=a", ""},
        ParseCase{"www.example.com/news", false, "", "", "", "", 0, "www.example.com/news", "", "", ""},
        ParseCase{"www.example.com/news", true, "", "", "", "www.example.com", 0, "/news", "", "", ""},
        ParseCase{"www.example.com:443", true, "", "", "", "www.example.com", 443, "/", "", "", ""},
        // A CONNECT target without dots reads as a scheme and a path.
        ParseCase{"intranet:443", false, "intranet", "", "", "", 0, "443", "", "", ""},
        ParseCase{"*.example.com/ads", true, "", "", "", "*.example.com", 0, "/ads", "", "", ""},
        ParseCase{"http://h/%41%4", false, "http", "", "", "h", 80, "/A_", "", "", ""},
        ParseCase{"http://h/p?a=1&a=2&b", false, "http", "", "", "h", 80, "/p", "", "a=2&b=", ""},
        ParseCase{"http://h/p#x?y;z", false, "http", "", "", "h", 80, "/p", "", "", "x?y;z"},
        ParseCase{"http://h:99999999999999/", false, "http", "", "", "h", 2147483647, "/", "", "", ""},
        ParseCase{"", false, "", "", "", "", 0, "", "", "", ""}));

TEST(UrlTest, ChangedPartRebuildsTheText) {
    Url url("http://joe:secret@www.example.com:8080/a/b.html;type=a?x=1#top", false);
    url.set_path("/other page");
    EXPECT_EQ(url.text(), "");
    EXPECT_EQ(url.to_string(), "http://joe:secret@www.example.com:8080/other%20page;type=a?x=1#top");
}

TEST(UrlTest, UnchangedSetterKeepsTheTextAsItCame) {
    Url url("HTTP://Host.Example/%7Euser/", false);
    url.set_scheme("HTTP");
    url.set_host("HOST.example");
    url.set_port(80);
    url.set_path("/~user/");
    url.set_fragment("");
    EXPECT_EQ(url.to_string(), "HTTP://Host.Example/%7Euser/");
}

struct PrintCase {
    const char* text;
    const char* new_path;
    const char* printed;
};

void PrintTo(const PrintCase& c, std::ostream* out) {
    *out << '"' << c.text << "\" with path \"" << c.new_path << '"';
}

class UrlPrintTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(UrlPrintTest, BuildsTheTextFromTheParts) {
    Url url(GetParam().text, false);
    url.set_path(GetParam().new_path);
    EXPECT_EQ(url.to_string(), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlPrintTest,
    ::testing::Values(PrintCase{"http://www.example.com:80/x", "/y", "http://www.example.com/y"},
                      PrintCase{"ftp://h:21/x", "/y", "ftp://h/y"},
                      PrintCase{"ftp://h:2121/x", "/y", "ftp://h:2121/y"},
                      PrintCase{"http://h:21/x", "/y", "http://h:21/y"},
                      PrintCase{"https://h/x", "/y", "https://h/y"},
                      PrintCase{"http://h/x", "/a&b=c/~d", "http://h/a&b=c/%7Ed"},
                      PrintCase{"/x;p?q=1", "/y", "/y;p?q=1"},
                      PrintCase{"http://h/x;p", "", "http://h"},
                      PrintCase{"mailto:joe", "jim", "mailto:jim"}));

TEST(UrlTest, QueryAndFragmentSettersRebuildTheText) {
    Url url("http://h/p?x=1&e=", false);
    url.set_query_param("y", "a/b c");
    EXPECT_EQ(url.to_string(), "http://h/p?x=1&e=&y=a%2Fb+c");
    url.drop_empty_params();
    EXPECT_EQ(url.to_string(), "http://h/p?x=1&y=a%2Fb+c");
    url.set_fragment("a b");
    EXPECT_EQ(url.to_string(), "http://h/p?x=1&y=a%2Fb+c#a+b");
    EXPECT_EQ(url.query_value("y", "none"), "a/b c");
    EXPECT_EQ(url.query_value("z", "none"), "none");

    Url same("http://h/p?x=1", false);
    same.set_query_param("x", "1");
    EXPECT_EQ(same.text(), "");
}

TEST(UrlTest, HostAndSchemeSettersLowerCase) {
    Url url;
    url.set_scheme("HTTP");
    url.set_host("WWW.Example.COM");
    url.set_path("/");
    EXPECT_EQ(url.to_string(), "http://www.example.com/");
}

TEST(UrlTest, ClearEmptiesEveryPart) {
    Url url("http://u:p@h:81/x;y?z=1#f", false);
    url.clear();
    EXPECT_EQ(url.to_string(), "");
    EXPECT_EQ(url.port(), 0);
    EXPECT_TRUE(url.query().empty());
}

struct ResolveCase {
    const char* relative;
    const char* resolved;
};

void PrintTo(const ResolveCase& c, std::ostream* out) {
    *out << '"' << c.relative << '"';
}

class UrlResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(UrlResolveTest, CompletesFromTheBase) {
    const Url base("http://www.example.com:8080/dir/page.html?q=1", false);
    Url url(GetParam().relative, false);
    url.resolve(base);
    EXPECT_EQ(url.to_string(), GetParam().resolved);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlResolveTest,
    ::testing::Values(ResolveCase{"./img/a.gif", "http://www.example.com:8080/dir/img/a.gif"},
                      ResolveCase{"img/a.gif", "http://www.example.com:8080/dir/img/a.gif"},
                      ResolveCase{"././x", "http://www.example.com:8080/dir/./x"},
                      ResolveCase{"../up.html", "http://www.example.com:8080/dir/../up.html"},
                      ResolveCase{"/top.html", "http://www.example.com:8080/top.html"},
                      ResolveCase{"", "http://www.example.com:8080/dir/page.html"},
                      ResolveCase{"?x=2#f", "http://www.example.com:8080/dir/page.html?x=2#f"},
                      ResolveCase{"//cdn.example.net/lib.js", "http://cdn.example.net/lib.js"},
                      ResolveCase{"https://secure.example.com/a", "https://secure.example.com/a"}));

TEST(UrlTest, ResolvedProtocolRelativeLinkGetsTheImpliedPort) {
    Url url("//cdn.example.net/lib.js", false);
    url.resolve(Url("http://www.example.com/", false));
    EXPECT_EQ(url.port(), 80);
}

TEST(UrlTest, ResolveAgainstABaseWithoutPathUsesTheRoot) {
    Url base;
    base.set_scheme("http");
    base.set_host("h");
    Url url("a.html", false);
    url.resolve(base);
    EXPECT_EQ(url.to_string(), "http://h/a.html");
}

struct OriginCase {
    const char* text;
    const char* origin;
};

void PrintTo(const OriginCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class UrlOriginFormTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(UrlOriginFormTest, KeepsThePathOn) {
    Url url(GetParam().text, false);
    url.to_origin_form();
    EXPECT_EQ(url.scheme(), "");
    EXPECT_EQ(url.host(), "");
    EXPECT_EQ(url.to_string(), GetParam().origin);
}

INSTANTIATE_TEST_SUITE_P(Table, UrlOriginFormTest,
                         ::testing::Values(OriginCase{"http://www.example.com/a/b?c=1", "/a/b?c=1"},
                                           OriginCase{"http://u:p@h:8080/x", "/x"},
                                           OriginCase{"http://www.example.com", "/"},
                                           OriginCase{"http://www.example.com?x=1", "/?x=1"},
                                           OriginCase{"http://www.example.com#f", "/"},
                                           OriginCase{"/go?to=http://x/y", "/go?to=http://x/y"},
                                           OriginCase{"/a//b", "/a//b"},
                                           // parse ends the authority at a ';' or '?' too: the
                                           // server must be asked for the path that was read.
                                           OriginCase{"http://h:81;/rec/secret", "/;/rec/secret"},
                                           OriginCase{"http://h?q=/rec/secret", "/?q=/rec/secret"}));

struct DotCase {
    const char* target;
    const char* cleaned;  // the text afterwards
    const char* path;     // the decoded path afterwards
};

void PrintTo(const DotCase& c, std::ostream* out) {
    *out << '"' << c.target << '"';
}

class UrlDotSegmentsTest : public ::testing::TestWithParam<DotCase> {};

TEST_P(UrlDotSegmentsTest, LeaveThePathAsWrittenAndTheRestAlone) {
    Url url(GetParam().target, false);
    EXPECT_EQ(url.remove_dot_segments(), std::string(GetParam().target) != GetParam().cleaned);
    EXPECT_EQ(url.to_string(), GetParam().cleaned);
    EXPECT_EQ(url.path(), GetParam().path);
    // Every part agrees with the new text, as if it had been read from it.
    Url reread(GetParam().cleaned, false);
    EXPECT_EQ(url.host(), reread.host());
    EXPECT_EQ(url.port(), reread.port());
    EXPECT_EQ(url.query_text(), reread.query_text());
    EXPECT_EQ(url.params(), reread.params());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlDotSegmentsTest,
    ::testing::Values(DotCase{"/rec/./secret", "/rec/secret", "/rec/secret"},
                      DotCase{"/rec/x/../secret", "/rec/secret", "/rec/secret"},
                      DotCase{"/rec/%2e/secret", "/rec/secret", "/rec/secret"},
                      DotCase{"/rec//secret", "/rec//secret", "/rec//secret"},
                      DotCase{"http://H:81/a/%2E%2E/b%20c?q=/../x&r=%2e#/../f", "http://H:81/b%20c?q=/../x&r=%2e#/../f",
                              "/b c"},
                      DotCase{"http://h/a;p/../b", "http://h/b", "/b"},
                      DotCase{"http://h/..", "http://h/", "/"}, DotCase{"http://h", "http://h", "/"},
                      DotCase{"/a/b?c", "/a/b?c", "/a/b"}, DotCase{"*", "*", "*"},
                      // Resolved, these would read as a host or a scheme.
                      DotCase{"/.//evil/x", "/.//evil/x", "/.//evil/x"}, DotCase{"./a:b", "./a:b", "./a:b"},
                      // Resolved, the leading ':' would read as the end of an empty scheme.
                      DotCase{"./:./:", "./:./:", "./:./:"}));

TEST(UrlTest, DotSegmentsOfARebuiltUrlLeaveItsDecodedPath) {
    Url url("http://h/a", false);
    url.set_path("/a/./b/../c");
    EXPECT_TRUE(url.remove_dot_segments());
    EXPECT_EQ(url.path(), "/a/c");
    EXPECT_EQ(url.to_string(), "http://h/a/c");
    EXPECT_FALSE(url.remove_dot_segments());
}

TEST(UrlTest, OriginFormOfARebuiltUrlDropsSchemeAndHost) {
    Url url("http://u:p@h:8080/a", false);
    url.set_path("/b");
    url.to_origin_form();
    EXPECT_EQ(url.to_string(), "/b");
}

struct CodingCase {
    const char* input;
    const char* output;
};

void PrintTo(const CodingCase& c, std::ostream* out) {
    *out << '"' << c.input << '"';
}

class UrlDecodeTest : public ::testing::TestWithParam<CodingCase> {};

TEST_P(UrlDecodeTest, Decodes) {
    EXPECT_EQ(url_decode(GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Table, UrlDecodeTest,
                         ::testing::Values(CodingCase{"a+b", "a b"}, CodingCase{"%41%62", "Ab"},
                                           CodingCase{"%2f%2F", "//"}, CodingCase{"%4", "_"},
                                           CodingCase{"%", "_"}, CodingCase{"100%", "100_"},
                                           CodingCase{"%4g", "_"}, CodingCase{"%4gz", "_z"},
                                           CodingCase{"%zz1", "_1"}, CodingCase{"%%41", "_1"},
                                           CodingCase{"plain", "plain"}, CodingCase{"", ""}));

TEST(UrlCodingTest, DecodesAnEscapedZeroByte) {
    EXPECT_EQ(url_decode("a%00b"), std::string("a\0b", 3));
}

TEST(UrlCodingTest, FormEncode) {
    EXPECT_EQ(form_encode("a b"), "a+b");
    EXPECT_EQ(form_encode("/"), "%2F");
    EXPECT_EQ(form_encode("~"), "%7E");
    EXPECT_EQ(form_encode("+"), "%2B") << "a '+' left as it is would read back as a blank";
    EXPECT_EQ(form_encode("a&b=c"), "a%26b%3Dc");
    EXPECT_EQ(form_encode("!\"$'()*,-._"), "!\"$'()*,-._");
    EXPECT_EQ(form_encode("\x01\x7f\x80\xff"), "%01%7F%80%FF");
    EXPECT_EQ(url_decode(form_encode("x y/z~\xe9+")), "x y/z~\xe9+");
}

// A URL written from its parts keeps an escaped '+' of its query escaped: the origin would read
// a bare '+' as a blank, so a search for "c++" would become one for "c  ".
TEST(UrlTest, RebuiltQueryKeepsAnEscapedPlus) {
    Url url("http://h.example/search?q=c%2B%2B&r=a+b", false);
    EXPECT_EQ(url.query_value("q", ""), "c++");
    url.set_path("/find");
    EXPECT_EQ(url.to_string(), "http://h.example/find?q=c%2B%2B&r=a+b");
    EXPECT_EQ(Url(url.to_string(), false).query_value("q", ""), "c++");
}

TEST(UrlCodingTest, PathEncode) {
    EXPECT_EQ(path_encode("/a&b=c"), "/a&b=c");
    EXPECT_EQ(path_encode("a b"), "a%20b");
    EXPECT_EQ(path_encode("~+?#%"), "%7E+%3F%23%25");
}

TEST(UrlCodingTest, CharacterClasses) {
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    EXPECT_EQ(hex_digit_value('g'), -1);
    EXPECT_EQ(hex_digit_value('\xc1'), -1);
    int safe = 0;
    for (int c = 0; c < 256; ++c) safe += is_url_safe_char(static_cast<char>(c));
    EXPECT_EQ(safe, 26 + 26 + 10 + 12);
    EXPECT_FALSE(is_url_safe_char(' '));
    EXPECT_FALSE(is_url_safe_char('~'));
    EXPECT_FALSE(is_url_safe_char('/'));
    EXPECT_TRUE(is_path_safe_char('/'));
    EXPECT_TRUE(is_path_safe_char('&'));
    EXPECT_TRUE(is_path_safe_char('='));
    EXPECT_FALSE(is_path_safe_char('?'));
}

TEST(QueryParamsTest, RepeatedNameKeepsItsFirstPlaceAndLastValue) {
    QueryParams query;
    query.parse("a=1&b=2&a=3");
    ASSERT_EQ(query.pairs().size(), 2u);
    EXPECT_EQ(query.pairs()[0].name, "a");
    EXPECT_EQ(query.pairs()[0].value, "3");
    EXPECT_EQ(query.to_string(), "a=3&b=2");
}

TEST(QueryParamsTest, EmptyPiecesNameTheEmptyParameterButATrailingSeparatorAddsNothing) {
    QueryParams query;
    query.parse("&x=1&&y&");
    EXPECT_EQ(query.to_string(), "=&x=1&y=");
    ASSERT_NE(query.find(""), nullptr);
    EXPECT_EQ(query.find("")->value, "");

    query.parse("");
    EXPECT_TRUE(query.empty());
}

TEST(QueryParamsTest, DecodesAndEncodesNamesAndValues) {
    QueryParams query;
    query.parse("n%20m=v+w&k=a=b&bad=%zz");
    EXPECT_EQ(query.get("n m", ""), "v w");
    EXPECT_EQ(query.get("k", ""), "a=b");
    EXPECT_EQ(query.get("bad", ""), "_");
    EXPECT_EQ(query.get("N M", "none"), "none");
    EXPECT_EQ(query.find("missing"), nullptr);
    EXPECT_EQ(query.to_string(), "n+m=v+w&k=a%3Db&bad=_");
}

TEST(QueryParamsTest, SetReplacesOrAppendsAndDropEmptyKeepsOrder) {
    QueryParams query;
    query.set("a", "");
    query.set("b", "2");
    query.set("c", "");
    query.set("d", "4");
    query.set("a", "1");
    EXPECT_EQ(query.to_string(), "a=1&b=2&c=&d=4");
    query.drop_empty();
    EXPECT_EQ(query.to_string(), "a=1&b=2&d=4");
}

} // namespace
} // namespace vesk
