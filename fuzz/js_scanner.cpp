// Scans any bytes as a script in both modes and checks that every token lies inside the source,
// after the one before it, with names as the source holds them; edits the text while scanning
// and checks the result against the same edits on a plain string; runs the open-call and
// harmless-handler tests and the popup and cookie rewrites over the input. A short input that
// begins with '!' is also rewritten repeated to a mebibyte, so that a path that is quadratic in
// the text runs into libFuzzer's time-out.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filtering/js_scanner.h"
#include "filters/cookie_filter.h"
#include "filters/popup_filter.h"

using namespace vesk;

namespace {

// Large enough that edits costing a copy of the text's tail each take longer than the
// fuzzers' 10 s time-out, small enough that linear work stays well inside it.
constexpr size_t kRepeatedSize = 1024 * 1024;
// Only short inputs are repeated: a pattern of a few calls is all a quadratic path needs, and
// the fuzzer's longer inputs keep their speed.
constexpr size_t kRepeatedPatternSize = 32;

void check(bool holds) {
    if (!holds) std::abort();
}

// Whether the token's text is what the source holds at its span (a newline token stands for a
// CR, an LF or a "//", a literal's text loses its quotes and backslashes).
bool spells_its_span(const JsToken& token, const std::string& source) {
    if (token.kind != kJsIdentifier && token.kind != kJsReserved) return true;
    return source.compare(token.start, token.end - token.start, token.text) == 0;
}

void scan_whole(const std::string& input, bool line_mode) {
    JsScanner scanner(input, line_mode);
    JsToken token;
    size_t previous_end = 0;
    size_t count = 0;
    while (scanner.next_token(token)) {
        check(++count <= input.size());
        check(token.kind >= kJsIdentifier && token.kind <= kJsPunctuation);
        check(token.start >= previous_end && token.start < token.end && token.end <= input.size());
        check(spells_its_span(token, input));
        previous_end = token.end;
    }
    check(scanner.source() == input);
}

// The edits a scan may make, drawn from a generator seeded by the input, made on the scanner
// and on a plain string alike.
void edit_while_scanning(const std::string& input) {
    uint32_t seed = 2166136261u;
    for (unsigned char c : input) seed = (seed ^ c) * 16777619u;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return range == 0 ? 0 : (seed >> 8) % range;
    };
    const bool line_mode = (seed & 1) != 0;
    JsScanner scanner(input, line_mode);
    std::string model = input;
    JsToken token;
    for (size_t round = 0; round < 4 * input.size() + 4 && scanner.next_token(token); ++round) {
        check(token.end <= model.size() && token.start <= token.end);
        check(spells_its_span(token, model));
        if (next(3) != 0) continue;
        // Mostly at the token just read, as the filters do; sometimes anywhere, past the end too.
        size_t start = next(4) == 0 ? next(static_cast<uint32_t>(model.size() + 8)) : token.start;
        size_t count = next(4) == 0 ? next(64) : token.end - token.start;
        size_t from = next(static_cast<uint32_t>(input.size() + 1));
        std::string with = input.substr(from, next(24));
        scanner.replace(start, count, with);
        start = std::min(start, model.size());
        model.replace(start, std::min(count, model.size() - start), with);
        check(scanner.size() == model.size());
    }
    check(scanner.source() == model);
}

// The rewrites that replace spans while they scan: 0 the popup handler rewrite, 1 and 2 the
// cookie rewrites of delete and session mode.
void rewrite(const std::string& input, int which) {
    if (which == 0) {
        std::string rewritten;
        if (rewrite_popup_handler(input, rewritten)) check(!rewritten.empty() && rewritten.size() <= 20 * input.size());
        return;
    }
    std::string text = input;
    if (rewrite_document_cookie(text, which == 1 ? kCookieDelete : kCookieSession, "Fuzz */ filter")) {
        check(text.size() <= 10 * input.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    scan_whole(input, false);
    scan_whole(input, true);
    edit_while_scanning(input);
    OpenCall call;
    if (find_open_call(input, call)) check(!call.url.empty() && !is_script_url(call.url));
    is_harmless_handler(input);
    for (int which = 0; which < 3; ++which) rewrite(input, which);
    // One rewrite of the repeated pattern, chosen by the byte after the '!'.
    if (size > 2 && size <= kRepeatedPatternSize && input[0] == '!') {
        std::string repeated;
        while (repeated.size() < kRepeatedSize) repeated += input.substr(2);
        rewrite(repeated, static_cast<unsigned char>(input[1]) % 3);
    }
    return 0;
}
