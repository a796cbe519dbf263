#include "filtering/js_scanner.h"

#include <algorithm>
#include <array>
#include <utility>

#include "foundation/text/text_util.h"
#include "foundation/web/html_references.h"

namespace vesk {

namespace {

constexpr std::string_view kJavascriptPrefix = "javascript:";

// Sorted, for a binary search.
constexpr std::array<std::string_view, 59> kReservedWords = {
    "abstract",   "boolean",      "break",    "byte",       "case",   "catch",     "char",     "class",  "const",
    "continue",   "debugger",     "default",  "delete",     "do",     "double",    "else",     "enum",   "export",
    "extends",    "false",        "final",    "finally",    "float",  "for",       "function", "goto",   "if",
    "implements", "import",       "in",       "instanceof", "int",    "interface", "long",     "native", "new",
    "null",       "package",      "private",  "protected",  "public", "return",    "short",    "static", "super",
    "switch",     "synchronized", "this",     "throw",      "throws", "transient", "true",     "try",    "typeof",
    "var",        "void",         "volatile", "while",      "with"};
constexpr size_t kLongestReservedWord = 12;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_js_line_end(char c) { return c == 0 || c == '\n' || c == '\r'; }

bool is_js_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The name, or a longer one ending in "." + name.
bool names_or_ends_with(std::string_view text, std::string_view name) {
    if (text == name) return true;
    return text.size() > name.size() && text[text.size() - name.size() - 1] == '.' && text_ends_with(text, name);
}

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text_equals_nocase(text.substr(text.size() - suffix.size()), suffix);
}

// A found open call stands only when its URL runs no code.
bool accept_open_call(OpenCall& call) {
    if (call.url.empty()) return false;
    if (!is_script_url(call.url)) return true;
    call.url.clear();
    call.window_name.clear();
    return false;
}

struct HarmlessCall {
    std::string_view name;
    int max_arguments;
};

constexpr HarmlessCall kHarmlessCalls[] = {{"alert", 1}, {"print", 0}, {"history.back", 0}, {"history.go", 1},
                                           {"close", 0}, {"focus", 0}, {"addbookmark", 0}};

}  // namespace

bool is_js_name_start(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

bool is_js_name_char(char c) { return is_js_name_start(c) || c == '.'; }

bool js_reserved_word(std::string_view word) {
    if (word.size() < 2 || word.size() > kLongestReservedWord) return false;
    return std::binary_search(kReservedWords.begin(), kReservedWords.end(), word);
}

JsScanner::JsScanner(std::string_view text, bool line_mode) : source_(text), line_mode_(line_mode) {
    if (is_javascript_url(text)) position_ = kJavascriptPrefix.size();
    advance();
}

void JsScanner::advance() {
    if (position_ < source_.size()) {
        current_ = source_.at(position_++);
    } else {
        current_ = 0;
        exhausted_ = true;
    }
}

bool JsScanner::next_token(JsToken& token) {
    token.kind = kJsNone;
    token.text.clear();
    token.start = token.end = position_;
    for (;;) {
        char c = current_;
        if (c == 0) return false;
        if (c == '"' || c == '\'') return read_string(token);
        if (c == '/') {
            size_t slash = here();
            advance();
            if (current_ != '/') {
                token.kind = kJsPunctuation;
                token.text = "/";
                token.start = slash;
                token.end = slash + 1;
                return true;
            }
            skip_line();
            if (line_mode_) {
                token.kind = kJsPunctuation;
                token.text = "\n";
                token.start = slash;
                token.end = slash + 1;
                return true;
            }
            continue;
        }
        if (is_js_space(c)) {
            if (line_mode_ && (c == '\r' || c == '\n')) {
                token.kind = kJsPunctuation;
                token.text = "\n";
                token.start = here();
                advance();
                token.end = here();
                return true;
            }
            advance();
            continue;
        }
        if (is_js_name_start(c)) {
            read_name(token);
            return true;
        }
        token.kind = kJsPunctuation;
        token.text.assign(1, c);
        token.start = here();
        advance();
        token.end = here();
        return true;
    }
}

bool JsScanner::read_string(JsToken& token) {
    const char quote = current_;
    token.kind = kJsString;
    token.start = here();
    advance();
    for (;;) {
        if (current_ == 0) return false;
        if (current_ == quote) {
            advance();
            token.end = here();
            return true;
        }
        if (current_ == '\\') {
            advance();
            if (current_ == 0) return false;
        }
        token.text += current_;
        advance();
    }
}

void JsScanner::read_name(JsToken& token) {
    token.start = here();
    while (is_js_name_char(current_)) {
        token.text += current_;
        advance();
    }
    token.end = here();
    token.kind = js_reserved_word(token.text) ? kJsReserved : kJsIdentifier;
}

// Skips the rest of a line comment and the one line end byte after it.
void JsScanner::skip_line() {
    while (!is_js_line_end(current_)) advance();
    if (current_ != 0) advance();
}

void JsScanner::replace(size_t start, size_t count, std::string_view text) {
    start = std::min(start, source_.size());
    count = std::min(count, source_.size() - start);
    const size_t under = here();
    source_.replace(start, count, text);
    if (exhausted_) {
        position_ = source_.size();
    } else if (start + count <= under) {
        position_ = position_ + text.size() - count;
    } else if (start <= under) {
        position_ = start + text.size();
        advance();
    }
}

JsTokenizer::JsTokenizer(std::string_view text) : scanner_(text, false) {}

bool JsTokenizer::next() { return scanner_.next_token(token_); }

bool JsTokenizer::read_arguments(int max) {
    if (!next() || !token_.is_punct("(")) return false;
    int depth = 1;
    int count = 0;
    while (next()) {
        if (token_.is_punct("(")) {
            ++depth;
        } else if (token_.is_punct(")")) {
            if (--depth == 0) return count <= max;
        } else if (token_.is_punct(",") && depth == 1) {
            ++count;
        } else if (count == 0) {
            count = 1;
        }
    }
    return false;
}

bool JsTokenizer::matches_call(std::string_view name, int max) {
    return token_.is_identifier() && names_or_ends_with(token_.text, name) && read_arguments(max);
}

bool JsTokenizer::at_statement_end() {
    if (!next()) return true;
    if (!token_.is_punct(";")) return false;
    if (!next()) return true;
    if (!token_.is_reserved("return")) return false;
    for (int further = 0; next();) {
        if (++further > 2) return false;
    }
    return true;
}

bool JsTokenizer::is_harmless_handler() {
    if (!next()) return false;
    if (token_.is_reserved("void") && !next()) return false;
    for (const HarmlessCall& call : kHarmlessCalls) {
        if (matches_call(call.name, call.max_arguments)) return at_statement_end();
    }
    return false;
}

bool find_open_call(std::string_view script, OpenCall& call) {
    call = OpenCall();
    JsScanner scanner(script, false);
    // The last three tokens, t2 the newest; rotated by swapping so that their texts keep
    // their storage.
    JsToken t0, t1, t2;
    for (;;) {
        std::swap(t0, t1);
        std::swap(t1, t2);
        if (!scanner.next_token(t2)) break;
        if (t2.kind != kJsString) continue;
        if (is_url_like_literal(t2.text)) call.url = t2.text;
        if (!t1.is_punct("(") || !t0.is_identifier()) continue;
        call.function_name = t0.text;
        if (!js_is_open_name(t0.text)) continue;
        call.url = t2.text;
        JsToken comma, name;
        if (scanner.next_token(comma) && comma.is_punct(",") && scanner.next_token(name) && name.kind == kJsString) {
            call.window_name = name.text;
        }
        return accept_open_call(call);
    }
    return accept_open_call(call);
}

bool find_open_call_in_javascript_url(std::string_view text, OpenCall& call) {
    if (!is_javascript_url(text)) {
        call = OpenCall();
        return false;
    }
    return find_open_call(text, call);
}

bool is_harmless_handler(std::string_view text) {
    JsTokenizer tokenizer(text);
    return tokenizer.is_harmless_handler();
}

bool is_javascript_url(std::string_view text) { return text_starts_with_nocase(text, kJavascriptPrefix); }

bool is_script_url(std::string_view url) {
    const std::string seen = decode_character_references(url);
    std::string scheme;
    for (char c : seen) {
        if (c == '\t' || c == '\r' || c == '\n') continue;
        if (scheme.empty() && static_cast<unsigned char>(c) <= 0x20) continue;
        if (c == ':') return scheme == "javascript" || scheme == "vbscript" || scheme == "data";
        scheme += ascii_to_lower(c);
        if (scheme.size() > kJavascriptPrefix.size()) return false;
    }
    return false;
}

bool js_is_open_name(std::string_view name) { return names_or_ends_with(name, "open"); }

bool js_is_show_modeless_dialog_name(std::string_view name) { return names_or_ends_with(name, "showModelessDialog"); }

bool is_url_like_literal(std::string_view text) {
    if (text.size() < 4 || text.find(' ') != std::string_view::npos || text.find('.') == std::string_view::npos) {
        return false;
    }
    if (text_starts_with_nocase(text, "http://") || text_starts_with_nocase(text, "https://")) return true;
    for (std::string_view ending : {".html", ".htm", ".php", ".pl", ".asp"}) {
        if (ends_with_nocase(text, ending)) return true;
    }
    for (std::string_view part : {".php?", ".pl?", ".asp?"}) {
        if (text_contains_nocase(text, part)) return true;
    }
    return false;
}

}  // namespace vesk
