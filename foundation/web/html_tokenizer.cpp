#include "foundation/web/html_tokenizer.h"

#include <algorithm>
#include <cstring>

#include "foundation/io/stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_token_pool.h"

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

// Moves on past the current byte and the `count` buffered bytes after it.
inline void HtmlTokenizer::skip_run(size_t count) {
    cursor_ += count;
    available_ -= count;
    position_ += static_cast<uint32_t>(count);
    advance();
}

// Appends the current byte and the `count` buffered bytes after it, and moves on past them.
inline void HtmlTokenizer::take_run(std::string& out, size_t count) {
    out.append(buffer_ + cursor_ - 1, count + 1);
    skip_run(count);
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
        // Recorded bytes before the current one are copied out before they are moved over.
        if (recording_) flush_recording();
        std::memmove(buffer_, buffer_ + cursor_ - 1, available_ + 1);
        cursor_ = 1;
        record_start_ = 0;
    }
    while (more_input_ && available_ < kLookAhead) {
        size_t room = kBufferSize - cursor_ - available_;
        size_t count = source_->read(buffer_ + cursor_ + available_, room);
        if (count == 0) more_input_ = false;
        available_ += count;
    }
}

// Moves on past the bytes that are (inside set) or are not (inside clear) of a class, a
// buffered run at a time.
inline void HtmlTokenizer::skip_class(uint8_t mask, bool inside) {
    while (!at_end_ && has_class(current_, mask) == inside) {
        size_t count = 0;
        while (count < available_ && has_class(buffer_[cursor_ + count], mask) == inside) {
            ++count;
        }
        skip_run(count);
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
        std::unique_ptr<HtmlText> text = HtmlTokenPool::make_text();
        read_text(text->text);
        token = std::move(text);
    }
    return token != nullptr;
}

std::unique_ptr<HtmlToken> HtmlTokenizer::read_non_text() {
    std::unique_ptr<HtmlText> token = HtmlTokenPool::make_text();
    std::string& text = token->text;
    text.reserve(kNonTextBlock);
    while (!at_end_ && text.size() < kNonTextBlock) {
        // The current byte and as many buffered ones as the block still holds.
        size_t count = std::min(available_, kNonTextBlock - text.size() - 1);
        take_run(text, count);
    }
    return token;
}

std::unique_ptr<HtmlToken> HtmlTokenizer::read_raw_text() {
    std::unique_ptr<HtmlText> token = HtmlTokenPool::make_text();
    std::string& text = token->text;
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
        return token;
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
    return token;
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
    start_recording();
    bool end = false;
    if (!at_end_ && current_ == '/') {
        advance();
        end = true;
    }
    if (!at_end_ && is_name_start(current_)) return read_tag(end);
    stop_recording();
    std::unique_ptr<HtmlText> text = HtmlTokenPool::make_text();
    text->text = tag_bytes_;
    read_text(text->text);
    return text;
}

std::unique_ptr<HtmlToken> HtmlTokenizer::read_comment() {
    std::unique_ptr<HtmlComment> comment = HtmlTokenPool::make_comment();
    while (!at_end_) {
        if (current_ == '-' && matches("-->")) {
            skip(3);
            return comment;
        }
        size_t count = run_length(buffer_ + cursor_, available_, '-');
        take_run(comment->text, count);
    }
    comment->closed_ = false;
    return comment;
}

// A declaration or processing instruction, passed on as text up to and including its '>'.
std::unique_ptr<HtmlToken> HtmlTokenizer::read_declaration() {
    std::unique_ptr<HtmlText> token = HtmlTokenPool::make_text();
    std::string& text = token->text;
    text.assign(1, '<');
    while (!at_end_) {
        char c = current_;
        take(text);
        if (c == '>') break;
    }
    return token;
}

inline size_t HtmlTokenizer::recorded_end() const {
    return at_end_ ? cursor_ : cursor_ - 1;
}

inline void HtmlTokenizer::start_recording() {
    recording_ = true;
    record_start_ = recorded_end();
}

void HtmlTokenizer::flush_recording() {
    size_t end = recorded_end();
    tag_bytes_.append(buffer_ + record_start_, end - record_start_);
    record_start_ = end;
}

inline void HtmlTokenizer::stop_recording() {
    flush_recording();
    recording_ = false;
}

inline size_t HtmlTokenizer::recorded_size() const {
    return tag_bytes_.size() + (recorded_end() - record_start_);
}

// Reads a tag from its name on. Every byte consumed is recorded into tag_bytes_, so that the
// tag is written back exactly as it came; the tag and its attributes are made once its bytes
// are all there, from their places among them.
std::unique_ptr<HtmlTag> HtmlTokenizer::read_tag(bool end) {
    size_t name_start = recorded_size();
    skip_class(kNameChar, true);
    size_t name_end = recorded_size();
    skip_class(kSpace, true);
    size_t spacing_end = recorded_size();
    bool self_closing = false;
    pending_attributes_.clear();
    while (!at_end_) {
        if (is_name_start(current_)) {
            read_attribute();
        } else if (current_ == '>' || current_ == '/') {
            while (!at_end_) {
                if (current_ == '>') {
                    advance();
                    break;
                }
                if (matches("/>")) {
                    self_closing = true;
                    advance();
                    advance();
                    break;
                }
                advance();
            }
            break;
        } else {
            advance();
        }
    }
    stop_recording();
    std::string_view bytes = tag_bytes_;
    std::unique_ptr<HtmlTag> tag = HtmlTokenPool::make_tag(bytes.substr(name_start, name_end - name_start), end);
    if (self_closing && tag->tag_kind_ == kStartTag) tag->tag_kind_ = kEmptyTag;
    // A tag just made or taken from the pool has no spacing yet.
    if (spacing_end > name_end) tag->spacing_.assign(bytes.substr(name_end, spacing_end - name_end));
    for (const PendingAttribute& attribute : pending_attributes_) {
        std::string_view value = attribute.has_value
                                     ? bytes.substr(attribute.value_start, attribute.value_end - attribute.value_start)
                                     : kHtmlNoValue;
        tag->set_attribute_full(bytes.substr(attribute.name_start, attribute.name_end - attribute.name_start), value,
                                attribute.quote,
                                bytes.substr(attribute.spacing_start, attribute.spacing_end - attribute.spacing_start));
    }
    // The bytes go to the tag, and the buffer the tag had comes back for the next tag.
    tag->source_text_.swap(tag_bytes_);
    if (tag->tag_kind_ == kStartTag && is_raw_text_element(tag->lower_name_)) {
        in_raw_text_ = true;
        raw_is_script_ = tag->lower_name_ == "script";
        std::string_view language = tag->attribute_view("language");
        raw_is_javascript_ = language.empty() || text_starts_with_nocase(language, "javascript");
        raw_end_tag_.assign("</").append(tag->lower_name_).append(">");
    }
    return tag;
}

void HtmlTokenizer::read_attribute() {
    PendingAttribute& attribute = pending_attributes_.emplace_back();
    attribute.name_start = recorded_size();
    skip_class(kNameChar, true);
    attribute.name_end = recorded_size();
    skip_class(kSpace, true);
    if (at_end_ || current_ != '=') {
        attribute.spacing_start = attribute.name_end;
        attribute.spacing_end = recorded_size();
        return;
    }
    advance();
    skip_class(kSpace, true);
    attribute.has_value = true;
    if (!at_end_ && (current_ == '"' || current_ == '\'')) {
        char quote = current_;
        attribute.quote = quote;
        advance();
        attribute.value_start = recorded_size();
        while (!at_end_ && current_ != quote) skip_run(run_length(buffer_ + cursor_, available_, quote));
        attribute.value_end = recorded_size();
        if (!at_end_) advance();
    } else {
        attribute.value_start = recorded_size();
        for (;;) {
            skip_class(kValueStop, false);
            if (at_end_ || current_ != '/' || matches("/>")) break;
            advance();
        }
        attribute.value_end = recorded_size();
    }
    attribute.spacing_start = recorded_size();
    skip_class(kSpace, true);
    attribute.spacing_end = recorded_size();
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
