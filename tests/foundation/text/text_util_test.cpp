/*
 * Pins down the text helpers: comparing, searching, trimming, parsing and formatting numbers,
 * splitting lines and pairs, escaping, hashing, CRC-32 and Base64. Most tests are tables of input
 * and expected result, with the input added to the failure message. They stress the edges that
 * callers depend on: empty input, bytes of 0x80 and above, embedded zero bytes, and numbers too
 * large for their type. Apart from all_lines, which collects the results of next_line, the tests
 * share no helper or state.
 */
#include "foundation/text/text_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

using namespace std::string_literals;

TEST(TextTests, CaseSensitiveTests) {
    EXPECT_TRUE(text_starts_with("Content-Type", "Content"));
    EXPECT_FALSE(text_starts_with("Content-Type", "content"));
    EXPECT_TRUE(text_ends_with("index.html", ".html"));
    EXPECT_FALSE(text_ends_with("html", ".html"));  // shorter than the suffix
    EXPECT_FALSE(text_ends_with("index.HTML", ".html"));
    EXPECT_TRUE(text_contains("a=b=c", "=c"));
    EXPECT_FALSE(text_contains("abc", "C"));
}

TEST(TextTests, NocaseTestsFoldOnlyAsciiLetters) {
    EXPECT_TRUE(text_starts_with_nocase("TEXT/html; charset=x", "text/HTML"));
    // A text shorter than the prefix does not match, even though it agrees as far as it goes.
    EXPECT_FALSE(text_starts_with_nocase("tex", "text"));
    EXPECT_TRUE(text_contains_nocase("Accept: GZIP, deflate", "gzip"));
    EXPECT_TRUE(text_equals_nocase("Keep-Alive", "keep-alive"));
    EXPECT_FALSE(text_equals_nocase("Keep-Alive", "keep-alive "));
    // Bytes of 0x80 and above have no case: 0xC9 is not the upper case of 0xE9.
    EXPECT_FALSE(text_equals_nocase("\xC9", "\xE9"));
    EXPECT_TRUE(text_equals_nocase("\xC9x", "\xC9X"));
    // '@' (0x40) and '`' (0x60) differ from letters only in bit 5, yet have no case.
    EXPECT_FALSE(text_equals_nocase("@[", "`{"));
    // A zero byte inside the texts is compared like any other byte.
    EXPECT_FALSE(text_equals_nocase("a\0x"s, "a\0y"s));
}

TEST(TextTests, EqualNocaseNStopsAtZeroByteLikeStrncasecmp) {
    EXPECT_TRUE(equal_nocase_n("abc", "xyz", 0));
    EXPECT_TRUE(equal_nocase_n("HeLLo", "hello", 5));
    EXPECT_TRUE(equal_nocase_n("Hello world", "hello there", 5));
    EXPECT_FALSE(equal_nocase_n("hello", "help", 4));
    // Both texts end at the zero byte at index 2, so the differing bytes at index 3 are not
    // compared.
    EXPECT_TRUE(equal_nocase_n("ab\0x", "AB\0y", 4));
    EXPECT_FALSE(equal_nocase_n("ab", "abc", 3));  // the zero byte of "ab" meets 'c'
}

TEST(TextTests, FindAndContainsNocaseFromStart) {
    const std::string text = "one Two three two";
    // The text has 17 characters, with "Two" at 4 and "two" at 14. A search from 5 must skip the
    // first, and one from 15 has just two characters left, too few for a match.
    EXPECT_EQ(find_nocase(text, 0, "TWO", 3), 4);
    EXPECT_EQ(find_nocase(text, 5, "TWO", 3), 14);
    EXPECT_EQ(find_nocase(text, 15, "TWO", 3), -1);
    EXPECT_EQ(find_nocase(text, 0, "four", 4), -1);
    // An empty needle is found at the start position, as long as that is not beyond the length: 17
    // works, 100 does not.
    EXPECT_EQ(find_nocase(text, 100, "", 0), -1);
    EXPECT_EQ(find_nocase(text, 17, "", 0), 17);
    EXPECT_TRUE(contains_nocase(text, 14, "two", 3));
    EXPECT_FALSE(contains_nocase(text, 15, "two", 3));  // start + n beyond the length
    EXPECT_FALSE(contains_nocase("ab", 0, "abc", 3));
    EXPECT_TRUE(starts_with_nocase("GET / HTTP/1.0", "get ", 4));
    EXPECT_FALSE(starts_with_nocase("GE", "get", 3));
}

TEST(TextTests, TrimAndCaseConversionLeaveHighBytes) {
    // The six ASCII white space characters go from both ends, while the blank between x and y
    // stays.
    EXPECT_EQ(trim(" \t\r\n\v\f x y \r\n"), "x y");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
    // 0xA0 (a no-break blank in Latin-1) and 0x85 are not white space.
    EXPECT_EQ(trim("\xA0x\x85"), "\xA0x\x85");
    EXPECT_EQ(to_lower("MiXeD 123 \xC4\xD6"), "mixed 123 \xC4\xD6");
    EXPECT_EQ(to_upper("MiXeD 123 \xE4\xF6"), "MIXED 123 \xE4\xF6");
    // These four bytes sit directly beside the letter ranges, so a range check that is off by one
    // would change them.
    EXPECT_EQ(to_lower("@[`{"), "@[`{");
    EXPECT_FALSE(is_ascii_space('\xA0'));
    EXPECT_FALSE(is_ascii_space('\x85'));
    EXPECT_FALSE(is_ascii_space('\0'));
}

TEST(TextTests, SeparatePairsLeavesNoPairBehind) {
    EXPECT_EQ(separate_pairs("a--b", '-', '-'), "a- -b");
    // A byte can end one pair and begin the next. In "--->" the middle '-' does both, so two
    // blanks are needed; stepping over whole pairs would leave "--" behind.
    EXPECT_EQ(separate_pairs("--->", '-', '-'), "- - ->");
    EXPECT_EQ(separate_pairs("x*/y/*", '*', '/'), "x* /y/*");
    EXPECT_EQ(separate_pairs("-a-", '-', '-'), "-a-");
    EXPECT_EQ(separate_pairs("", '-', '-'), "");
}

TEST(TextTests, ToIntReadsLikeStrtolWithBaseZero) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    // The prefix picks the base, 0 for octal and 0x for hexadecimal. Leading blanks are skipped,
    // and reading stops at the first byte that does not fit, so "12abc" is 12 and "x" is 0.
    const Case cases[] = {
        {"", 77},                 // only an empty text gives the default
        {"0", 0},
        {"010", 8},
        {"0x1F", 31},
        {"0X1f", 31},
        {"-5", -5},
        {"  +42", 42},
        {"12abc", 12},
        {"x", 0},
        {"abc", 0},
        {" ", 0},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"4294967296", INT32_MAX},     // beyond 32 bits: clamped, not wrapped to 0
        {"0xFFFFFFFF", INT32_MAX},
        {"-99999999999", INT32_MIN},
    };
    for (const Case& c : cases) {
        // The default 77 appears nowhere else in the table, so it cannot be mistaken for a parsed
        // 0.
        EXPECT_EQ(to_int(c.text, 77), c.expected) << "'" << c.text << "'";
    }
}

TEST(TextTests, ToDoubleAndParseHex) {
    EXPECT_DOUBLE_EQ(to_double("", 1.5), 1.5);
    EXPECT_DOUBLE_EQ(to_double("2.25", 0), 2.25);
    // As with to_int, only the empty text gives the default; a text without a number gives 0.
    EXPECT_DOUBLE_EQ(to_double("abc", 9), 0);
    EXPECT_DOUBLE_EQ(to_double(" -1e3x", 0), -1000);

    EXPECT_EQ(parse_hex("1A2b"), 0x1A2Bu);
    // Leading blanks are skipped and the digits end at ';', so a chunk size may be followed by an
    // extension.
    EXPECT_EQ(parse_hex("  ff;name=value"), 0xFFu);
    EXPECT_EQ(parse_hex("0"), 0u);
    EXPECT_EQ(parse_hex("xyz"), 0u);
    EXPECT_EQ(parse_hex(""), 0u);
    EXPECT_EQ(parse_hex("FFFFFFFF"), 0xFFFFFFFFu);
    // A size beyond 32 bits must not wrap round to a small one (here 0, which would
    // read as the last chunk).
    EXPECT_EQ(parse_hex("100000000"), 0xFFFFFFFFu);
    // 17 digits overflow even 64 bits, so the limit has to hold while digits are being read, not
    // just at the end.
    EXPECT_EQ(parse_hex("10000000000000001"), 0xFFFFFFFFu);
}

TEST(TextTests, ParseBoolWords) {
    struct Case {
        const char* text;
        bool default_value;
        bool expected;
    };
    // Words are trimmed and compared whole, without regard to case. Blank or unknown text gives
    // the default, which is why "maybe" and "2" appear with both defaults: a fixed answer would
    // fail one of the two.
    const Case cases[] = {
        {"", true, true},       {"", false, false},      {"   ", true, true},
        {"maybe", true, true},  {"maybe", false, false}, {" TRUE ", false, true},
        {"N", true, false},     {"2", true, true},       {"2", false, false},
        {"1", false, true},     {"0", true, false},      {"t", false, true},
        {"F", true, false},     {"y", false, true},      {"yes", false, true},
        {"On", false, true},    {"no", true, false},     {"OFF", true, false},
        {"false", true, false}, {"yess", false, false},  {"tru", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_bool(c.text, c.default_value), c.expected)
            << "'" << c.text << "' default " << c.default_value;
    }
}

TEST(TextTests, FormatNumbers) {
    EXPECT_EQ(format_bool(true), "true");
    EXPECT_EQ(format_bool(false), "false");
    EXPECT_EQ(format_int(-12), "-12");
    EXPECT_EQ(format_uint(4294967295u), "4294967295");
    EXPECT_EQ(format_long(INT32_MIN), "-2147483648");
    // Hexadecimal output has upper case digits, no prefix and no leading zeros, but zero still
    // gives one digit.
    EXPECT_EQ(format_hex(0), "0");
    EXPECT_EQ(format_hex(0xABCDEF01u), "ABCDEF01");
    EXPECT_EQ(format_hex(0x1fu), "1F");
}

TEST(TextTests, FormatDoubleWidthAndPrecision) {
    struct Case {
        double value;
        int width;
        int precision;
        const char* expected;
    };
    // A precision of -1 drops trailing zeros after the point and ignores the width: 2.5 with width
    // 6 stays "2.5", while precision 1 pads it to "   2.5". Rounding comes first, so 1.0000004
    // ends as "1". Zeros before the point stay, as in "100".
    const Case cases[] = {
        {2.5, 0, -1, "2.5"},       {2.5, 0, 2, "2.50"},        {3.0, 0, -1, "3"},
        {100.0, 0, -1, "100"},     {0.0, 0, -1, "0"},          {-0.25, 0, -1, "-0.25"},
        {1.0000004, 0, -1, "1"},   {0.1234567, 0, -1, "0.123457"},
        {2.5, 6, 1, "   2.5"},     {7.0, 0, 0, "7"},           {2.5, 6, -1, "2.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_double(c.value, c.width, c.precision), c.expected)
            << c.value << " width " << c.width << " precision " << c.precision;
    }
}

TEST(TextTests, FormatThousandsGroupsFromTheRight) {
    struct Case {
        int32_t value;
        const char* expected;
    };
    // The sign does not count as a digit, so -123 must not become "-,123". Groups are counted from
    // the right: 1234567 splits into 1, 234 and 567.
    const Case cases[] = {
        {0, "0"},           {999, "999"},           {1000, "1,000"},
        {1234, "1,234"},    {123456, "123,456"},    {1234567, "1,234,567"},
        {INT32_MAX, "2,147,483,647"},               {-1234, "-1,234"},
        {-123, "-123"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_thousands(c.value), c.expected) << c.value;
    }
}

std::vector<std::string> all_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    // next_line moves position past the line it returns, so the same variable has to be passed on
    // each turn. Resetting it would read the first line again without end.
    std::size_t position = 0;
    while (next_line(text, line, position)) lines.push_back(line);
    return lines;
}

TEST(TextTests, NextLineEndsAtCrLfLfOrLoneCr) {
    using Lines = std::vector<std::string>;
    // Covers the three line ends in one text. CR LF counts once, while two LF in a row enclose an
    // empty line.
    EXPECT_EQ(all_lines("a\r\nb\rc\n\nd"), (Lines{"a", "b", "c", "", "d"}));
    EXPECT_EQ(all_lines("a\n"), (Lines{"a"}));          // no empty line after the end
    EXPECT_EQ(all_lines("a\r\n\r\n"), (Lines{"a", ""}));
    // The first CR stands alone and the second belongs to the LF, which makes two line ends, not
    // three.
    EXPECT_EQ(all_lines("\r\r\n"), (Lines{"", ""}));
    EXPECT_EQ(all_lines("x\n\rz"), (Lines{"x", "", "z"}));  // LF CR is two line ends
    EXPECT_EQ(all_lines(""), Lines{});

    std::string line = "unchanged";
    // A position already beyond the 5 characters must give false and stay as it is.
    std::size_t position = 7;
    EXPECT_FALSE(next_line("short", line, position));
    EXPECT_EQ(position, 7u);
}

TEST(TextTests, EscapeControlBytesKeepsOutsideTextOnOneLine) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // CR, LF and tab get their short forms, other control bytes \x and two upper case digits.
    // Blank (0x20) and '~' (0x7E) are the ends of the printable ASCII range and pass, while 0x7F
    // is escaped. Backslashes are not doubled, so an escaped text cannot be turned back with
    // certainty.
    const Case cases[] = {
        {"Request: GET http://example.com/ HTTP/1.1", "Request: GET http://example.com/ HTTP/1.1"},
        {"127.0.0.1\r\nX-Inj: 1", "127.0.0.1\\r\\nX-Inj: 1"},
        {"a\tb", "a\\tb"},
        {"nul\0byte"s, "nul\\x00byte"},
        {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F"},
        {"\x1f ~", "\\x1F ~"},
        // Backslashes and UTF-8 (also a two-byte sequence whose second byte is 0x85) pass.
        {"C:\\dir caf\xC3\xA9 \xC2\x85", "C:\\dir caf\xC3\xA9 \xC2\x85"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_control_bytes(c.text), c.escaped) << c.escaped;
}

TEST(TextTests, SplitKeyValue) {
    struct Case {
        const char* line;
        bool split;
        const char* key;
        const char* value;
    };
    // The first '=' splits, so later ones stay in the value. The key is trimmed and put in lower
    // case; the value is trimmed but keeps its case. An empty key still counts as a pair, whereas
    // a '#' after optional blanks makes the line a comment.
    const Case cases[] = {
        {"  Name =  My Filter ", true, "name", "My Filter"},
        {"a=b=c", true, "a", "b=c"},
        {"= x", true, "", "x"},
        {"Key=", true, "key", ""},
        {"\tKEY\t=\tv\r", true, "key", "v"},
        {"# x = 1", false, "", ""},
        {"   # x = 1", false, "", ""},
        {"novalue", false, "", ""},
        {"", false, "", ""},
        {"   ", false, "", ""},
    };
    for (const Case& c : cases) {
        // Both start out filled, so a case expecting an empty key or value fails if the function
        // leaves it untouched.
        std::string key = "old";
        std::string value = "old";
        EXPECT_EQ(split_key_value(c.line, key, value), c.split) << "'" << c.line << "'";
        // After a failed split nothing is asserted about key and value.
        if (c.split) {
            EXPECT_EQ(key, c.key) << "'" << c.line << "'";
            EXPECT_EQ(value, c.value) << "'" << c.line << "'";
        }
    }
}

TEST(TextTests, StringHashTakesBytesAsSigned) {
    EXPECT_EQ(string_hash(""), 0u);
    // Each step multiplies by 5 and adds the byte: 97, then 97 * 5 + 98 = 583, then 583 * 5 + 99 =
    // 3014.
    EXPECT_EQ(string_hash("abc"), 3014u);
    EXPECT_EQ(string_hash("\xFF"), 0xFFFFFFFFu);         // -1
    // The literal is in two parts because a hex escape would take the 'a' as a further digit.
    EXPECT_EQ(string_hash("\x80" "a"), 0xFFFFFDE1u);     // 5 * -128 + 97
    // Arithmetic wraps modulo 2^32 on long texts.
    std::string long_text(100, 'z');
    uint32_t expected = 0;
    for (char c : long_text) expected = expected * 5 + static_cast<uint32_t>(c);
    EXPECT_EQ(string_hash(long_text), expected);
}

TEST(TextTests, Crc32KnownValues) {
    // No inversion: from 0 over "abc".
    EXPECT_EQ(crc32_of_string(0, "abc"), 0xCA6598D0u);
    // With the usual inversion before and after, the published check values.
    EXPECT_EQ(crc32_of_string(0xFFFFFFFFu, "123456789") ^ 0xFFFFFFFFu, 0xCBF43926u);
    EXPECT_EQ(crc32_of_string(0xFFFFFFFFu, "The quick brown fox jumps over the lazy dog") ^
                  0xFFFFFFFFu,
              0x414FA339u);
    // Empty input returns the running value unchanged.
    EXPECT_EQ(crc32_of_string(1234, ""), 1234u);
    // Chaining over pieces equals one pass over the whole.
    EXPECT_EQ(crc32_of_string(crc32_of_string(0, "ab"), "c"), crc32_of_string(0, "abc"));
    // The zero byte in the middle must be hashed too, so the length and not a terminator sets the
    // end.
    const unsigned char high[] = {0x80, 0xFF, 0x00, 0x7F};
    EXPECT_EQ(crc32_update(0xFFFFFFFFu, high, sizeof high) ^ 0xFFFFFFFFu, 0xB23F3167u);
}

TEST(TextTests, Base64KnownValues) {
    struct Case {
        std::string encoded;
        std::string decoded;
    };
    // Each character carries six bits, and whole bytes are given out as soon as they are complete.
    // "Zg" holds 25 and 32, the bits 011001 100000: the first eight are 0x66, 'f', and the last
    // four are dropped. This is why missing padding changes nothing.
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Aladdin:open sesame"},
        {"Zm9v\r\nYmFy", "foobar"},          // line breaks skipped
        {" Zm9v YmE= \r\n", "fooba"},
        {"Zm9vYmE", "fooba"},                // no padding: the same bytes
        {"Zg", "f"},
        {"Z", ""},                           // one value completes no byte
        {"/w==", "\xFF"},
        {"AP8A", "\x00\xFF\x00"s},
        {"+/+/", "\xFB\xFF\xBF"},
        {"Zm9v!*YmFy", "foobar"},            // bytes outside the alphabet skipped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64_decode(c.encoded), c.decoded) << "'" << c.encoded << "'";
        // The form with pointer and length must agree with the string form.
        EXPECT_EQ(base64_decode(c.encoded.data(), c.encoded.size()), c.decoded);
    }
    // Longer than the short-output case, with a line break every 76 bytes.
    std::string plain(200, '\0');
    // The cast keeps the low eight bits, so the bytes cover high values and zero as well.
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7);
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t i = 0; i < plain.size(); i += 3) {
        // Going through unsigned char stops a byte such as 0xFF from being sign-extended over the
        // rest of the 24-bit group.
        uint32_t group = static_cast<unsigned char>(plain[i]) << 16;
        if (i + 1 < plain.size()) group |= static_cast<unsigned char>(plain[i + 1]) << 8;
        if (i + 2 < plain.size()) group |= static_cast<unsigned char>(plain[i + 2]);
        encoded += kAlphabet[(group >> 18) & 63];
        encoded += kAlphabet[(group >> 12) & 63];
        // 200 bytes are 66 groups of three and two left over, so the last group has three
        // characters and one '='.
        encoded += i + 1 < plain.size() ? kAlphabet[(group >> 6) & 63] : '=';
        encoded += i + 2 < plain.size() ? kAlphabet[group & 63] : '=';
        // 19 groups make 76 characters, and the break brings the size to 78. The next line is full
        // at 154, again 76 modulo 78.
        if (encoded.size() % 78 == 76) encoded += "\r\n";
    }
    EXPECT_EQ(base64_decode(encoded), plain);
}

}  // namespace
}  // namespace vesk
