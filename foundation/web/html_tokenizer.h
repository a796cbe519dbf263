#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/web/html_token.h"
#include "foundation/web/html_token_source.h"

namespace vesk {

class Stream;

// Turns a byte stream into HTML tokens, reading it forward through a 1024-byte buffer.
// Any byte stream passes unharmed: the texts of the tokens, written one after the other,
// give back exactly the bytes read. Markup it cannot read comes out as text; input whose
// first bytes hold a control byte below 9 comes out unparsed in text blocks of at most 8192
// bytes. One thread at a time.
class HtmlTokenizer : public HtmlTokenSource {
public:
    // Borrows `source` (it must outlive the tokenizer) and reads the first buffer from it.
    explicit HtmlTokenizer(Stream& source);

    // True with the next token, owned by the caller; false at the end of the input (a read
    // error of the source counts as the end).
    bool next_token(std::unique_ptr<HtmlToken>& token) override;

    // Bytes consumed so far.
    uint32_t position() const { return position_; }

private:
    static constexpr size_t kBufferSize = 1024;
    static constexpr size_t kLookAhead = 32;
    static constexpr size_t kNonTextBlock = 8192;

    // Where an attribute's parts lie among the bytes of the tag being read.
    struct PendingAttribute {
        size_t name_start = 0;
        size_t name_end = 0;
        size_t value_start = 0;
        size_t value_end = 0;
        size_t spacing_start = 0;
        size_t spacing_end = 0;
        bool has_value = false;
        char quote = 0;
    };

    void fill();
    void advance();
    void take(std::string& out);
    void skip_run(size_t count);
    void take_run(std::string& out, size_t count);
    void skip_class(uint8_t mask, bool inside);
    bool matches(std::string_view lower_literal) const;
    void skip(size_t count);

    // While recording, the bytes consumed from the current one on are appended to tag_bytes_.
    void start_recording();
    void stop_recording();
    void flush_recording();
    // The buffer offset that the consumed bytes reach.
    size_t recorded_end() const;
    // How many bytes tag_bytes_ holds once the recorded ones are appended.
    size_t recorded_size() const;

    std::unique_ptr<HtmlToken> read_non_text();
    std::unique_ptr<HtmlToken> read_raw_text();
    std::unique_ptr<HtmlToken> read_markup();
    std::unique_ptr<HtmlToken> read_comment();
    std::unique_ptr<HtmlToken> read_declaration();
    std::unique_ptr<HtmlTag> read_tag(bool end);
    void read_attribute();
    void read_text(std::string& text);
    void read_rest(std::string& text);

    uint32_t position_ = 0;
    char current_ = 0;
    char buffer_[kBufferSize];
    size_t cursor_ = 0;
    size_t available_ = 0;
    bool more_input_ = true;
    bool at_end_ = false;
    bool non_text_ = false;
    bool in_raw_text_ = false;
    bool raw_is_script_ = false;
    bool raw_is_javascript_ = false;
    std::string raw_end_tag_;
    bool tag_seen_ = false;
    Stream* source_;
    // The bytes of the tag being read; its storage passes from tag to tag.
    std::string tag_bytes_;
    bool recording_ = false;
    // The buffer offset of the first consumed byte not yet in tag_bytes_.
    size_t record_start_ = 0;
    std::vector<PendingAttribute> pending_attributes_;
};

// True for "script", "style", "textarea" and "title" (lower-case names).
bool is_raw_text_element(std::string_view lower_name);

}  // namespace vesk
