#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text/gap_buffer.h"

// The script-rewriting filters do not parse JavaScript: they walk a script, an event handler or
// a "javascript:" URL as a flat stream of tokens, recognise a few call shapes and rewrite spans
// of the text in place. Everything here works on one text held by its caller or its scanner;
// nothing is shared and nothing is locked.

namespace vesk {

// Token kinds (JsToken::kind).
constexpr int32_t kJsNone = 0;
constexpr int32_t kJsIdentifier = 1;
constexpr int32_t kJsReserved = 2;
constexpr int32_t kJsString = 3;
// One punctuation character, or a newline (text "\n") in line mode.
constexpr int32_t kJsPunctuation = 4;

// One token of a script. A name runs over letters, digits, '_' and '.', so 3.14 and
// window.document.cookie are single identifiers; a string literal's text has its quotes and
// backslashes dropped (no escape is decoded). start and end index the scanner's source as it
// is when the token is read: start at the first byte (a literal's opening quote), end just
// past the last (past the closing quote).
struct JsToken {
    int32_t kind = kJsNone;
    std::string text;
    size_t start = 0;
    size_t end = 0;

    bool is_punct(std::string_view s) const { return kind == kJsPunctuation && text == s; }
    bool is_reserved(std::string_view s) const { return kind == kJsReserved && text == s; }
    bool is_identifier() const { return kind == kJsIdentifier; }
};

// A forward scan over its own copy of a text, giving tokens and taking replacements of spans
// while it goes. Block comments, regular expressions, template strings and numbers are not
// recognised: their bytes come out as punctuation and names. A NUL byte ends the scan as the
// end of the text does. One thread.
class JsScanner {
public:
    // Copies the text. A text that begins with "javascript:" (any case) is scanned from the
    // byte after it, which stays part of the source. In line mode CR, LF and "//" comments come
    // out as newline tokens; otherwise line comments are skipped.
    JsScanner(std::string_view text, bool line_mode);

    // The next token into the caller's token; false when the text ends (or a NUL comes) before
    // a token is complete: an unterminated literal then keeps kind 3 and what was read.
    bool next_token(JsToken& token);
    // Replaces count bytes at start by text (a span reaching past the end is cut there). A span
    // wholly behind the byte under the scanner shifts the scan with it, so the next token is the
    // one that followed; a span that covers that byte moves the scan to the first byte after the
    // new text; a span after it is read when the scan gets there. Replacements in ascending
    // order cost O(text + inserted bytes) together.
    void replace(size_t start, size_t count, std::string_view text);

    // The source as changed by every replacement.
    std::string source() const { return source_.text(); }
    // count bytes of the current source from start.
    std::string source_text(size_t start, size_t count) const { return source_.substr(start, count); }
    size_t size() const { return source_.size(); }

private:
    void advance();
    // The index of the byte under the scanner; the end of the source once it ran out.
    size_t here() const { return exhausted_ ? position_ : position_ - 1; }
    bool read_string(JsToken& token);
    void read_name(JsToken& token);
    void skip_line();

    GapBuffer source_;
    bool line_mode_;
    // The index of the next byte to read.
    size_t position_ = 0;
    char current_ = 0;
    bool exhausted_ = false;
};

// One token and one scanner (line mode off) over a text, with the tests that tell a harmless
// event handler: each read replaces the tokenizer's own token. One thread.
class JsTokenizer {
public:
    explicit JsTokenizer(std::string_view text);

    // The next token into token(); false at the end.
    bool next();
    const JsToken& token() const { return token_; }
    // The next token is "(" and the tokens up to its matching ")" hold at most max arguments
    // (",": one more at the outer depth; anything else makes the count at least 1); false when
    // the tokens run out first.
    bool read_arguments(int max);
    // The current token is an identifier named name or ending in "." + name, and a call of at
    // most max arguments follows.
    bool matches_call(std::string_view name, int max);
    // Nothing follows, or ";" and nothing, or ";", "return" and at most two more tokens.
    bool at_statement_end();
    // The text does nothing but one call of alert (one argument at most), print, history.back,
    // history.go (one at most), close, focus or addbookmark (none), optionally after "void",
    // optionally followed by at_statement_end.
    bool is_harmless_handler();

private:
    JsScanner scanner_;
    JsToken token_;
};

// What find_open_call found: the name called before "(" and a string literal, the URL and the
// window name given to an open call.
struct OpenCall {
    std::string function_name;
    std::string url;
    std::string window_name;
};

// Looks through a script (a leading "javascript:" skipped) for a call of open or of a name
// ending in ".open" with a string literal first: true with its URL and, when a second literal
// follows a ",", its window name. Without one, true when some string literal looked like a URL
// (is_url_like_literal), which is then the URL. A URL that is itself a script URL
// (is_script_url) counts as none: false. The outputs are emptied first.
bool find_open_call(std::string_view script, OpenCall& call);
// find_open_call on a "javascript:" URL; false for any other text.
bool find_open_call_in_javascript_url(std::string_view text, OpenCall& call);
// find_open_call on an event handler's text.
inline bool find_open_call_in_script(std::string_view script, OpenCall& call) { return find_open_call(script, call); }
// JsTokenizer::is_harmless_handler over the text.
bool is_harmless_handler(std::string_view text);

// The text begins with "javascript:", ignoring case.
bool is_javascript_url(std::string_view text);
// A URL that runs code or carries a document of its own: "javascript:", "vbscript:" or "data:"
// as a browser reads it (character references decoded, leading blanks and control bytes and
// every tab, CR and LF dropped, any case).
bool is_script_url(std::string_view url);
// The name is "open" or ends with ".open" (case-sensitive).
bool js_is_open_name(std::string_view name);
// The name is "showModelessDialog" or ends with ".showModelessDialog".
bool js_is_show_modeless_dialog_name(std::string_view name);
// At least 4 bytes, no blank, a "."; and, ignoring case, it begins with "http://" or
// "https://", ends with ".html", ".htm", ".php", ".pl" or ".asp", or holds ".php?", ".pl?" or
// ".asp?".
bool is_url_like_literal(std::string_view text);
// One of the 59 reserved words, compared case-sensitively.
bool js_reserved_word(std::string_view word);

// Byte classes of the scanner (ASCII only).
bool is_js_name_start(char c);
bool is_js_name_char(char c);

}  // namespace vesk
