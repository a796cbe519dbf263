#include "foundation/web/html_tokenizer.h"

#include <algorithm>
#include <cstring>

#include "foundation/io/stream.h"
#include "foundation/text/text_util.h"

namespace vesk {

namespace {

// Byte classes of markup, looked up in one table.
constexpr uint8_t kSpace = 1;
constexpr uint8_t kNameStart = 2;
constexpr uint8_t kNameChar = 4;
constexpr uint8_t kValueStop = 8;  // ends an unquoted value ('/' only before '>')

struct ByteClasses {
    uint8_t bits[256] = {};
    constexpr ByteClasses() {
        for (int c : {'\t', '\n', '\r', ' '}) bits[c] = kSpace | kValueStop;
        for (int c = 'a'; c <= 'z'; ++c) bits[c] = kNameStart | kNameChar;
        for (int c = 'A'; c <= 'Z'; ++c) bits[c] = kNameStart | kNameChar;
        for (int c = '0'; c <= '9'; ++c) bits[c] = kNameChar;
        for (int c : {'-', '.', ':'}) bits[c] = kNameChar;
        bits[static_cast<int>('_')] = kNameStart | kNameChar;
        bits[0] = kValueStop;
        bits[static_cast<int>('>')] = kValueStop;
        bits[static_cast<int>('/')] = kValueStop;
    }
};

constexpr ByteClasses kClasses;

bool has_class(char c, uint8_t mask) {
    return (kClasses.bits[static_cast<unsigned char>(c)] & mask) != 0;
}

bool is_space(char c) {
    return has_class(c, kSpace);
}

bool is_name_start(char c) {
    return has_class(c, kNameStart);
}

// Where a run of plain bytes ends: the offset of `stop` in the first `count` bytes, or count.
size_t run_length(const char* bytes, size_t count, char stop) {
    const void* hit = std::memchr(bytes, stop, count);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - bytes) : count;
}

}  // namespace

bool is_raw_text_element(std::string_view lower_name) {
    return lower_name == "script" || lower_name == "style" || lower_name == "textarea" ||
           lower_name == "title";
}

inline void HtmlTokenizer::advance() {
    if (at_end_) return;
    if (available_ < kLookAhead && more_input_) fill();
    if (available_ == 0) {
        at_end_ = true;
        current_ = 0;
        return;
    }
    current_ = buffer_[cursor_++];
    --available_;
    ++position_;
}

inline void HtmlTokenizer::take(std::string& out) {
    out.push_back(current_);
    advance();
}

// Appends the current byte and the `count` buffered bytes after it, and moves on past them.
inline void HtmlTokenizer::take_run(std::string& out, size_t count) {
    out.append(buffer_ + cursor_ - 1, count + 1);
    cursor_ += count;
    available_ -= count;
    position_ += static_cast<uint32_t>(count);
    advance();
}

HtmlTokenizer::HtmlTokenizer(Stream& source) : source_(&source) {
    // The first buffer is filled completely, so that whether the input is text does not
    // depend on how the source happens to split its reads.
    while (more_input_ && available_ < kBufferSize) {
        size_t count = source_->read(buffer_ + available_, kBufferSize - available_);
        if (count == 0) more_input_ = false;
        available_ += count;
    }
    if (available_ == 0) {
        at_end_ = true;
        return;
    }
    non_text_ = std::any_of(buffer_, buffer_ + available_,
                            [](char c) { return static_cast<unsigned char>(c) < 9; });
    advance();
}

// Moves the unread bytes to the front and reads until the look-ahead is there again or the
// source has no more; a source that gives short reads is asked again. The current byte stays
// just before the cursor, so that a run can be copied together with it.
void HtmlTokenizer::fill() {
    if (cursor_ > 1) {
        std::memmove(buffer_, buffer_ + cursor_ - 1, available_ + 1);
        cursor_ = 1;
    }
    while (more_input_ && available_ < kLookAhead) {
        size_t room = kBufferSize - cursor_ - available_;
        size_t count = source_->read(buffer_ + cursor_ + available_, room);
        if (count == 0) more_input_ = false;
        available_ += count;
    }
}

// Takes the bytes that are (inside set) or are not (inside clear) of a class, a buffered run
// at a time.
void HtmlTokenizer::take_class(std::string& out, uint8_t mask, bool inside) {
    while (!at_end_ && has_class(current_, mask) == inside) {
        size_t count = 0;
        while (count < available_ && has_class(buffer_[cursor_ + count], mask) == inside) {
            ++count;
        }
        take_run(out, count);
    }
}

bool HtmlTokenizer::matches(std::string_view lower_literal) const {
    if (at_end_ || lower_literal.empty() || available_ + 1 < lower_literal.size()) return false;
    if (ascii_to_lower(current_) != lower_literal[0]) return false;
    for (size_t i = 1; i < lower_literal.size(); ++i) {
        if (ascii_to_lower(buffer_[cursor_ + i - 1]) != lower_literal[i]) return false;
    }
    return true;
}

void HtmlTokenizer::skip(size_t count) {
    while (count-- > 0) advance();
}

bool HtmlTokenizer::next_token(std::unique_ptr<HtmlToken>& token) {
    token.reset();
    if (at_end_) return false;
    if (non_text_) {
        token = read_non_text();
    } else if (in_raw_text_) {
        token = read_raw_text();
    } else if (current_ == '<') {
        token = read_markup();
    } else {
        std::string text;
        read_text(text);
        token = std::make_unique<HtmlText>(std::move(text));
    }
    return token != nullptr;
}

std::unique_ptr<HtmlToken> HtmlTokenizer::read_non_text() {
    std::string text;
    text.reserve(kNonTextBlock);
    while (!at_end_ && text.size() < kNonTextBlock) {
        // The current byte and as many buffered ones as the block still holds.
        size_t count = std::min(available_, kNonTextBlock - text.size() - 1);
        take_run(text, count);
    }
    return std::make_unique<HtmlText>(std::move(text));
}

std::unique_ptr<HtmlToken> HtmlTokenizer::read_raw_text() {
    std::string text;
    if (!raw_is_script_) {
        // No strings outside scripts: every '<' may start the end tag.
        while (!at_end_) {
            if (current_ == '<' && matches(raw_end_tag_)) {
                in_raw_text_ = false;
                break;
            }
            size_t count = run_length(buffer_ + cursor_, available_, '<');
            take_run(text, count);
        }
        return std::make_unique<HtmlText>(std::move(text));
    }
    char quote = 0;
    bool line_comment = false;
    char previous = 0;
    while (!at_end_) {
        char c = current_;
        if (quote == 0 && c == '<' && matches(raw_end_tag_)) {
            in_raw_text_ = false;
            break;
        }
        if (c == '\r' || c == '\n') {
            quote = 0;
            line_comment = false;
        } else if (quote != 0) {
            if (c == quote && !(raw_is_javascript_ && previous == '\\')) quote = 0;
        } else if (!line_comment) {
            if (c == '"' || c == '\'') {
                quote = c;
            } else if (raw_is_javascript_ && c == '/' && previous == '/') {
                line_comment = true;
            }
        }
        previous = c;
        take(text);
    }
    return std::make_unique<HtmlText>(std::move(text));
}

std::unique_ptr<HtmlToken> HtmlTokenizer::read_markup() {
    advance();
    tag_seen_ = true;
    if (matches("!--")) {
        skip(3);
        return read_comment();
    }
    if (!at_end_ && (current_ == '!' || current_ == '?')) return read_declaration();
    tag_bytes_.assign(1, '<');
    bool end = false;
    if (!at_end_ && current_ == '/') {
        take(tag_bytes_);
        end = true;
    }
    if (!at_end_ && is_name_start(current_)) return read_tag(end);
    std::string text = tag_bytes_;
    read_text(text);
    return std::make_unique<HtmlText>(std::move(text));
}

std::unique_ptr<HtmlToken> HtmlTokenizer::read_comment() {
    std::string text;
    while (!at_end_) {
        if (current_ == '-' && matches("-->")) {
            skip(3);
            return std::make_unique<HtmlComment>(std::move(text), true);
        }
        size_t count = run_length(buffer_ + cursor_, available_, '-');
        take_run(text, count);
    }
    return std::make_unique<HtmlComment>(std::move(text), false);
}

// A declaration or processing instruction, passed on as text up to and including its '>'.
std::unique_ptr<HtmlToken> HtmlTokenizer::read_declaration() {
    std::string text = "<";
    while (!at_end_) {
        char c = current_;
        take(text);
        if (c == '>') break;
    }
    return std::make_unique<HtmlText>(std::move(text));
}

void HtmlTokenizer::read_space(std::string& out) {
    take_class(out, kSpace, true);
}

void HtmlTokenizer::read_name(std::string& out) {
    take_class(out, kNameChar, true);
}

// Reads a tag from its name on; every byte consumed is kept in tag_bytes_, so that the tag
// is written back exactly as it came.
std::unique_ptr<HtmlTag> HtmlTokenizer::read_tag(bool end) {
    size_t start = tag_bytes_.size();
    read_name(tag_bytes_);
    auto tag = std::make_unique<HtmlTag>(std::string_view(tag_bytes_).substr(start), end);
    start = tag_bytes_.size();
    read_space(tag_bytes_);
    tag->spacing_.assign(tag_bytes_, start);
    while (!at_end_) {
        if (is_name_start(current_)) {
            read_attribute(*tag);
        } else if (current_ == '>' || current_ == '/') {
            while (!at_end_) {
                if (current_ == '>') {
                    take(tag_bytes_);
                    break;
                }
                if (matches("/>")) {
                    if (tag->tag_kind_ == kStartTag) tag->tag_kind_ = kEmptyTag;
                    take(tag_bytes_);
                    take(tag_bytes_);
                    break;
                }
                take(tag_bytes_);
            }
            break;
        } else {
            take(tag_bytes_);
        }
    }
    tag->source_text_ = tag_bytes_;
    if (tag->tag_kind_ == kStartTag && is_raw_text_element(tag->lower_name_)) {
        in_raw_text_ = true;
        raw_is_script_ = tag->lower_name_ == "script";
        std::string language = tag->get_attribute("language");
        raw_is_javascript_ = language.empty() || text_starts_with_nocase(language, "javascript");
        raw_end_tag_ = "</" + tag->lower_name_ + ">";
    }
    return tag;
}

void HtmlTokenizer::read_attribute(HtmlTag& tag) {
    size_t start = tag_bytes_.size();
    read_name(tag_bytes_);
    size_t name_end = tag_bytes_.size();
    read_space(tag_bytes_);
    std::string_view bytes;
    if (at_end_ || current_ != '=') {
        bytes = tag_bytes_;
        tag.set_attribute_full(bytes.substr(start, name_end - start), kHtmlNoValue, 0,
                               bytes.substr(name_end));
        return;
    }
    take(tag_bytes_);
    read_space(tag_bytes_);
    char quote = 0;
    size_t value_start;
    size_t value_end;
    if (!at_end_ && (current_ == '"' || current_ == '\'')) {
        quote = current_;
        take(tag_bytes_);
        value_start = tag_bytes_.size();
        while (!at_end_ && current_ != quote) {
            size_t count = run_length(buffer_ + cursor_, available_, quote);
            take_run(tag_bytes_, count);
        }
        value_end = tag_bytes_.size();
        if (!at_end_) take(tag_bytes_);
    } else {
        value_start = tag_bytes_.size();
        for (;;) {
            take_class(tag_bytes_, kValueStop, false);
            if (at_end_ || current_ != '/' || matches("/>")) break;
            take(tag_bytes_);
        }
        value_end = tag_bytes_.size();
    }
    size_t spacing_start = tag_bytes_.size();
    read_space(tag_bytes_);
    bytes = tag_bytes_;
    tag.set_attribute_full(bytes.substr(start, name_end - start),
                           bytes.substr(value_start, value_end - value_start), quote,
                           bytes.substr(spacing_start));
}

void HtmlTokenizer::read_text(std::string& text) {
    if (!tag_seen_) {
        // Before any markup: a byte order mark, then white space may precede the first tag;
        // any other start makes the whole document one text, never parsed.
        static constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
        for (unsigned char mark : kByteOrderMark) {
            if (at_end_ || static_cast<unsigned char>(current_) != mark) break;
            take(text);
        }
        while (!at_end_ && current_ != '<') {
            take(text);
            if (!at_end_ && !is_space(current_) && current_ != '<') {
                read_rest(text);
                return;
            }
        }
        return;
    }
    while (!at_end_ && current_ != '<') {
        size_t count = run_length(buffer_ + cursor_, available_, '<');
        take_run(text, count);
    }
}

void HtmlTokenizer::read_rest(std::string& text) {
    while (!at_end_) {
        take_run(text, available_);
    }
}

}  // namespace vesk
