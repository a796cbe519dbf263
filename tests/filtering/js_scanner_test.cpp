/*
 * Pins down the JavaScript scanner and the tests built on top of it by comparing exact results
 * from tables of short scripts. The first two tests drive a scanner object directly: one reads
 * tokens to the end, the other edits the source between reads and checks where the scan goes on.
 * The later tests hand whole scripts, names or literals to free functions and compare the answers.
 * Token kinds appear as bare numbers in the expected strings: 1 for words and numbers, 2 for
 * reserved words, 3 for string literals, 4 for single characters and 0 at the end.
 */
#include "filtering/js_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

using namespace std::string_literals;

// A token as "kind:text@start-end".
std::string describe(const JsToken& token) {
    return std::to_string(token.kind) + ":" + token.text + "@" + std::to_string(token.start) + "-" +
           std::to_string(token.end);
}

// Every token the scanner gives, then "end " + the kind and text of the read that failed.
std::vector<std::string> scan(const std::string& text, bool line_mode) {
    JsScanner scanner(text, line_mode);
    JsToken token;
    std::vector<std::string> tokens;
    // The guard stops the loop after 100 reads, so a scanner that never reports the end fails the
    // comparison and doesn't hang the run.
    for (int guard = 0; guard < 100 && scanner.next_token(token); ++guard) tokens.push_back(describe(token));
    // The failed read still writes to the token, and that is compared too. A plain end leaves kind
    // 0 and no text, while an unclosed literal such as 'abc leaves kind 3 with the text read so
    // far.
    tokens.push_back("end " + std::to_string(token.kind) + ":" + token.text);
    return tokens;
}

// Spans are byte offsets into the source, so they can be longer than the token text: 'it\'s'
// covers 0-7 but gives the four characters it's, as the quotes and the backslash are dropped. In
// line mode a // comment becomes one newline token at the place where it starts and takes its own
// line end with it: in "a // c\nb" the token is 2-3 and b follows at 7. A leading javascript: is
// skipped but still counted, which puts go at 11.
TEST(JsScannerTest, TokensAndTheirSpans) {
    struct Case {
        std::string text;
        bool line_mode;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a/b", false, {"1:a@0-1", "4:/@1-2", "1:b@2-3", "end 0:"}},
        {"a//c", false, {"1:a@0-1", "end 0:"}},
        {"a//c", true, {"1:a@0-1", "4:\n@1-2", "end 0:"}},
        {"a // c\nb", true, {"1:a@0-1", "4:\n@2-3", "1:b@7-8", "end 0:"}},
        {"a\r\nb", true, {"1:a@0-1", "4:\n@1-2", "4:\n@2-3", "1:b@3-4", "end 0:"}},
        {"a\r\nb", false, {"1:a@0-1", "1:b@3-4", "end 0:"}},
        {"3.14 a.b.c _x9", false, {"1:3.14@0-4", "1:a.b.c@5-10", "1:_x9@11-14", "end 0:"}},
        {"typeof Typeof", false, {"2:typeof@0-6", "1:Typeof@7-13", "end 0:"}},
        {"'it\\'s' \"a\\nb\"", false, {"3:it's@0-7", "3:anb@8-14", "end 0:"}},
        {"x = 'abc", false, {"1:x@0-1", "4:=@2-3", "end 3:abc"}},
        {"'ends in \\", false, {"end 3:ends in "}},
        {"a\0b"s, false, {"1:a@0-1", "end 0:"}},
        {"JavaScript:go()", false, {"1:go@11-13", "4:(@13-14", "4:)@14-15", "end 0:"}},
        {"javascript:", false, {"end 0:"}},
        {"\xC3\xA9", false, {"4:\xC3@0-1", "4:\xA9@1-2", "end 0:"}},
        {"/* a */", false, {"4:/@0-1", "4:*@1-2", "1:a@3-4", "4:*@5-6", "4:/@6-7", "end 0:"}},
    };
    for (const auto& c : cases) EXPECT_EQ(scan(c.text, c.line_mode), c.tokens) << c.text;
}

TEST(JsScannerTest, ReplacementsKeepTheScanOnTheChangedText) {
    // The start and count of the replaced span are offsets into the source as it stands after
    // tokens_read reads. An empty list of later tokens means that only the final source is
    // checked.
    struct Case {
        const char* what;
        const char* text;
        int tokens_read;
        size_t start;
        size_t count;
        const char* with;
        // The tokens read after the replacement, and the source at the end.
        std::vector<std::string> then;
        const char* source;
    } cases[] = {
        {"a longer name behind the scan",
         "foo(1); bar(2)",
         2,
         0,
         3,
         "window.foo",
         {"1:1@11-12", "4:)@12-13", "4:;@13-14", "1:bar@15-18"},
         "window.foo(1); bar(2)"},
        {"a shorter name behind the scan", "foo(1); bar(2)", 2, 0, 3, "f", {"1:1@2-3", "4:)@3-4"}, "f(1); bar(2)"},
        {"an insertion just before the byte under the scan", "ab cd", 1, 2, 0, "++", {"1:cd@5-7"}, "ab++ cd"},
        {"a span over the byte under the scan", "ab cd ef", 1, 2, 2, "--", {"1:d@4-5", "1:ef@6-8"}, "ab--d ef"},
        {"a span ahead of the scan", "ab cd ef", 1, 3, 2, "XY", {"1:XY@3-5", "1:ef@6-8"}, "ab XY ef"},
        {"a span past the end, cut", "ab cd", 2, 3, 100, "zz", {}, "ab zz"},
        {"a start past the end appends", "ab", 0, 5, 1, "!", {"1:ab@0-2", "4:!@2-3"}, "ab!"},
    };
    // The read position has to move with the text. In the first case two reads leave it at 4;
    // replacing the 3 bytes of foo with the 10 of window.foo moves it by 7, so the next token is
    // the 1 at 11-12. Text put in at or over the read position counts as already read, as with
    // "++" and "--", while text put in ahead of it is scanned, as with XY.
    for (const auto& c : cases) {
        JsScanner scanner(c.text, false);
        JsToken token;
        for (int i = 0; i < c.tokens_read; ++i) ASSERT_TRUE(scanner.next_token(token)) << c.what;
        scanner.replace(c.start, c.count, c.with);
        std::vector<std::string> then;
        // Reading stops after as many tokens as are expected, so a case may leave the rest of its
        // source unread.
        for (size_t i = 0; i < c.then.size() && scanner.next_token(token); ++i) then.push_back(describe(token));
        EXPECT_EQ(then, c.then) << c.what;
        EXPECT_EQ(scanner.source(), c.source) << c.what;
    }
}

// A handler passes only if the whole script fits the accepted form: a harmless call followed by
// evil() or by a returned expression fails, and so does an empty script. The cases with 10000
// parentheses require that depth alone neither breaks the check nor changes the answer. The s
// suffix on the last case keeps the NUL and the bytes after it, which a plain literal would lose
// when turned into a std::string.
TEST(JsScannerTest, HarmlessHandlers) {
    struct Case {
        std::string text;
        bool harmless;
    } cases[] = {
        {"alert('x')", true},
        {"void alert('x')", true},
        {"history.back()", true},
        {"window.close(); return false;", true},
        {"javascript:history.go(-1)", true},
        {"self.focus();", true},
        {"alert(" + std::string(10000, '(') + "x" + std::string(10000, ')') + ")", true},
        {"alert(a, b)", false},
        {"print(1)", false},
        {"foo()", false},
        {"alert('x'); evil()", false},
        {"window.focus(); return a + b", false},
        {"alert('x') evil()", false},
        {"alert(" + std::string(10000, '(') + "x", false},
        {"void", false},
        {"javascript:", false},
        {"", false},
        {"alert('x\0y')"s, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_harmless_handler(c.text), c.harmless) << c.text.substr(0, 40);
}

// An open name accepts a plain word such as 'page' as the address and also gives the window name.
// Other calls and assignments need a literal that looks like a URL, and popup leaves the window
// name empty. Script addresses are refused even for window.open, also when character references
// hide the scheme.
TEST(JsScannerTest, OpenCalls) {
    struct Case {
        const char* script;
        bool found;
        OpenCall call;
    } cases[] = {
        {"javascript:window.open('a.html','w')", true, {"window.open", "a.html", "w"}},
        {"x = 'page.html'", true, {"", "page.html", ""}},
        {"open('page.html'); return false", true, {"open", "page.html", ""}},
        {"window.open('page', 'w', 'width=10')", true, {"window.open", "page", "w"}},
        {"popup('win.html', 'x')", true, {"popup", "win.html", ""}},
        {"location = 'http://www.site.test/a'", true, {"", "http://www.site.test/a", ""}},
        {"doit('hello')", false, {"doit", "", ""}},
        {"window.open('javascript:alert(1)', 'w')", false, {"window.open", "", ""}},
        {"window.open(' &#106;ava&#x0A;script&colon;alert(1)')", false, {"window.open", "", ""}},
        {"go('vbscript:x.html')", false, {"go", "", ""}},
        {"window.open('DATA:text/html,x.htm')", false, {"window.open", "", ""}},
        {"window.open('unterminated", false, {"", "", ""}},
        {"", false, {"", "", ""}},
    };
    for (const Case& c : cases) {
        // The fields start out as "stale" to show that each call overwrites all three, even when
        // it returns false. After a failure the function name may still be set, as for
        // doit('hello').
        OpenCall call{"stale", "stale", "stale"};
        EXPECT_EQ(find_open_call(c.script, call), c.found) << c.script;
        EXPECT_EQ(call.function_name, c.call.function_name) << c.script;
        EXPECT_EQ(call.url, c.call.url) << c.script;
        EXPECT_EQ(call.window_name, c.call.window_name) << c.script;
    }
    // This variant needs the javascript: prefix, in either case, and refuses the same call without
    // it.
    OpenCall call;
    EXPECT_FALSE(find_open_call_in_javascript_url("window.open('a.html')", call));
    EXPECT_TRUE(find_open_call_in_javascript_url("JAVASCRIPT:window.open('a.html')", call));
    EXPECT_EQ(call.url, "a.html");
}

TEST(JsScannerTest, NameAndLiteralTests) {
    EXPECT_TRUE(js_is_open_name("open"));
    EXPECT_TRUE(js_is_open_name("top.window.open"));
    EXPECT_FALSE(js_is_open_name("reopen"));
    EXPECT_FALSE(js_is_open_name("Open"));
    EXPECT_TRUE(js_is_show_modeless_dialog_name("window.showModelessDialog"));
    EXPECT_FALSE(js_is_show_modeless_dialog_name("showmodelessdialog"));

    // The ending counts only at the end of the literal or before a query, so s.asp?a=1 passes,
    // while "a.pl " with its trailing space and a.php3 do not.
    for (const char* literal :
         {"http://x.test", "HTTPS://a.b", "a.HTM", "x.pl", "s.asp?a=1", "page.php?id=2", "a.b.html"}) {
        EXPECT_TRUE(is_url_like_literal(literal)) << literal;
    }
    for (const char* literal : {"a.pl ", "my page.html", "http:/", "index", "x.js", ".pl", "a.php3"}) {
        EXPECT_FALSE(is_url_like_literal(literal)) << literal;
    }

    // Spaces and control bytes before the scheme are skipped, and a tab or newline inside it is
    // ignored. A space or \x01 inside the scheme breaks it, and without the colon there is no
    // scheme.
    for (const char* url :
         {"javascript:x", " \x01JavaScript:x", "java\tscr\nipt:x", "vbscript:x", "data:,x", "&#x6A;avascript:x"}) {
        EXPECT_TRUE(is_script_url(url)) << url;
    }
    for (const char* url : {"page.html", "http://x/javascript:", "java script:x", "java\x01script:x", "javascript"}) {
        EXPECT_FALSE(is_script_url(url)) << url;
    }

    EXPECT_TRUE(js_reserved_word("abstract"));
    EXPECT_TRUE(js_reserved_word("with"));
    EXPECT_TRUE(js_reserved_word("synchronized"));
    EXPECT_FALSE(js_reserved_word("Typeof"));
    EXPECT_FALSE(js_reserved_word("let"));
    EXPECT_FALSE(js_reserved_word(""));
}

}  // namespace
}  // namespace vesk
