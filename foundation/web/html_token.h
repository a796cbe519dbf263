#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class Stream;

// Token kinds (HtmlToken::kind).
constexpr int32_t kHtmlTextToken = 0;
constexpr int32_t kHtmlTagToken = 1;
constexpr int32_t kHtmlCommentToken = 2;

// Tag kinds (HtmlTag::tag_kind).
constexpr int32_t kStartTag = 0;
constexpr int32_t kEndTag = 1;
constexpr int32_t kEmptyTag = 2;

// The value of an attribute written without '=' (a single 0x01 byte).
inline constexpr std::string_view kHtmlNoValue = "\x01";

// One token of the flat HTML token stream: text, a tag or a comment. Tokens are handed
// from stage to stage by owning pointers; a token is used by one thread at a time.
class HtmlToken {
public:
    HtmlToken(const HtmlToken&) = delete;
    HtmlToken& operator=(const HtmlToken&) = delete;
    virtual ~HtmlToken() = default;

    // Deleting a token hands it to the deleting thread's token pool (html_token_pool.h), which
    // keeps it, emptied, for the next token of its kind or destroys it.
    void operator delete(HtmlToken* token, std::destroying_delete_t);
    // Frees the storage of a token whose construction failed.
    void operator delete(void* storage) { ::operator delete(storage); }

    // The token's HTML text.
    virtual std::string to_string() const = 0;

    // kHtmlTextToken, kHtmlTagToken or kHtmlCommentToken.
    int32_t kind() const { return kind_; }

    // Writes the token's HTML text with one write of the stream; true when every byte was
    // taken.
    bool write_to(Stream& stream) const;

protected:
    explicit HtmlToken(int32_t kind) : kind_(kind) {}

private:
    int32_t kind_;
};

// Text between markup, as read (entities and line ends untouched).
class HtmlText final : public HtmlToken {
public:
    explicit HtmlText(std::string text) : HtmlToken(kHtmlTextToken), text(std::move(text)) {}

    // The text itself.
    std::string to_string() const override { return text; }

    std::string text;
};

// A comment; `text` holds the bytes between "<!--" and "-->".
class HtmlComment final : public HtmlToken {
public:
    // A comment that was not closed before the end of its document is written back without
    // "-->", so that it comes out as it came in.
    explicit HtmlComment(std::string text, bool closed = true)
        : HtmlToken(kHtmlCommentToken), text(std::move(text)), closed_(closed) {}

    // "<!--" + text + "-->" ("-->" left out for a comment that was not closed).
    std::string to_string() const override;

    bool closed() const { return closed_; }

    std::string text;

private:
    friend class HtmlTokenizer;
    friend class HtmlTokenPool;

    bool closed_;
};

// One attribute of a tag. Owned by its tag; `next` links the attributes of one hash chain.
struct HtmlAttribute {
    // Key lower-cased from name; quote '"' when the value is not empty, else none.
    HtmlAttribute(std::string_view name, std::string_view value);

    std::string key;        // the name lower-cased
    std::string name;       // the name as read
    std::string value;      // without its quotes, or kHtmlNoValue
    std::string spacing;    // white space read after the attribute
    char quote = 0;         // 0, '"' or '\''
    HtmlAttribute* next = nullptr;
};

class HtmlTokenizer;

// A start, end or empty tag with its attributes. A tag read by the tokenizer keeps the exact
// bytes it was read from and is written back as them until its attributes are changed; from
// then on (and for a tag built by hand) its text is made from its name, spacing and
// attributes.
class HtmlTag final : public HtmlToken {
public:
    // A start tag (or an end tag when `end` is set) named as given; a start tag named img,
    // hr, br or link (any case) becomes an empty tag with implicit_empty set.
    HtmlTag(std::string_view name, bool end);
    ~HtmlTag() override;

    std::string to_string() const override;

    // A copy of the lower-cased name.
    std::string name() const { return lower_name_; }
    const std::string& lower_name() const { return lower_name_; }
    // The name with its case as read.
    const std::string& name_as_read() const { return name_; }
    // The white space read after the name.
    const std::string& spacing() const { return spacing_; }
    // kStartTag, kEndTag or kEmptyTag.
    int32_t tag_kind() const { return tag_kind_; }
    bool implicit_empty() const { return implicit_empty_; }
    // A start or empty tag.
    bool is_opening() const { return tag_kind_ != kEndTag; }
    // An end or empty tag.
    bool is_closing() const { return tag_kind_ != kStartTag; }

    // The attributes in the order they were read or added.
    const std::vector<std::unique_ptr<HtmlAttribute>>& attribute_order() const {
        return attribute_order_;
    }

    // Names are looked up lower-cased.
    bool has_attribute(std::string_view name) const;
    // The value; empty when missing, kHtmlNoValue when written without '='.
    std::string get_attribute(std::string_view name) const;
    // get_attribute without a copy, for a key already in lower case; the view is valid until
    // the tag changes.
    std::string_view attribute_view(std::string_view lower_key) const;
    // Unlinks and frees the attribute; nothing when it is missing.
    void remove_attribute(std::string_view name);
    // An existing attribute takes the new value and quote and keeps its name, place and
    // spacing; otherwise a new attribute (name, quote and spacing exactly as given) is
    // appended. quote is 0, '"' or '\''.
    void set_attribute_full(std::string_view name, std::string_view value, char quote,
                            std::string_view spacing);
    // set_attribute_full with empty spacing.
    void set_attribute(std::string_view name, std::string_view value, char quote);
    // Sets a value that the proxy makes itself (a URL, a configured value), written
    // double-quoted with every '"' of it as "&quot;", so that no value can end the attribute
    // or the tag early. Other bytes, entities included, stay as given.
    void set_attribute_escaped(std::string_view name, std::string_view value);

private:
    friend class HtmlToken;
    friend class HtmlTokenizer;
    friend class HtmlTokenPool;

    static constexpr size_t kBucketCount = 23;

    HtmlAttribute* find(std::string_view lower_key, size_t bucket) const;
    std::string build_text() const;
    // Names the tag as the constructor does; used on a tag without attributes.
    void start(std::string_view name, bool end);
    // Back to an unnamed start tag without attributes; the storage of its texts and a few
    // attribute objects are kept for the tag it becomes next.
    void clear_for_reuse();
    // An attribute named so with the value (as the HtmlAttribute constructor makes it, the
    // name's lower-cased key given), made from a spare attribute object when there is one.
    std::unique_ptr<HtmlAttribute> take_attribute(std::string_view name, std::string_view lower_key,
                                                  std::string_view value);
    // Keeps an attribute object that is no longer used (its texts freed when large) while there
    // is room.
    void keep_spare(std::unique_ptr<HtmlAttribute> attribute);

    std::vector<std::unique_ptr<HtmlAttribute>> attribute_order_;
    // Attribute objects of removed or recycled attributes, reused before new ones are made.
    std::vector<std::unique_ptr<HtmlAttribute>> spare_attributes_;
    std::array<HtmlAttribute*, kBucketCount> attribute_buckets_{};
    std::string name_;
    std::string lower_name_;
    std::string spacing_;
    int32_t tag_kind_;
    bool implicit_empty_ = false;
    // The bytes the tag was read from; empty once the tag is changed or when built by hand.
    std::string source_text_;
};

// The hash chain (0..22) of a lower-cased attribute key: h = length, then for i from
// min(length, 4) - 1 down to 0, h = h * 7 + key[i] (signed bytes), 32-bit; h mod 23 unsigned.
uint32_t attribute_key_hash(std::string_view lower_key);

// The value in quotes: none becomes '"' when the value holds a blank; a quote found in the
// value is swapped for the other one (nothing is escaped). Quote 0 gives the bare value.
std::string quote_attribute_value(std::string_view value, char quote);

// The value with every '"' written as "&quot;": safe inside double quotes.
std::string escape_attribute_quotes(std::string_view value);

// The token's HTML text (its to_string).
std::string object_text(const HtmlToken& token);

// The token as a tag; null for text, a comment or null.
inline HtmlTag* as_tag(HtmlToken* token) {
    return token && token->kind() == kHtmlTagToken ? static_cast<HtmlTag*>(token) : nullptr;
}
inline const HtmlTag* as_tag(const HtmlToken* token) {
    return token && token->kind() == kHtmlTagToken ? static_cast<const HtmlTag*>(token) : nullptr;
}

}  // namespace vesk
