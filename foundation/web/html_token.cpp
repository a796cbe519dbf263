#include "foundation/web/html_token.h"

#include <algorithm>
#include <cstring>

#include "foundation/io/stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_token_pool.h"

namespace vesk {

namespace {

// Attribute objects a tag keeps for reuse; a tag with more attributes lets the rest go.
constexpr size_t kSpareAttributes = 8;
// Storage of one text that a tag kept for reuse holds on to.
constexpr size_t kKeptCapacity = 1024;

bool is_implicitly_empty(std::string_view lower_name) {
    return lower_name == "img" || lower_name == "hr" || lower_name == "br" ||
           lower_name == "link";
}

bool holds_upper_case(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The name as a lookup key: the name itself when it is in lower case already (as nearly every
// name a filter asks for is), else its lower-cased copy made in `storage`.
std::string_view lookup_key(std::string_view name, std::string& storage) {
    if (!holds_upper_case(name)) return name;
    storage = to_lower(name);
    return storage;
}

void assign_lower(std::string& out, std::string_view text) {
    out.assign(text);
    for (char& c : out) c = ascii_to_lower(c);
}

// Frees the text's storage when that is large, so that a kept tag stays small.
void release_if_large(std::string& text) {
    if (text.capacity() > kKeptCapacity) std::string().swap(text);
}

// Empties the text, freeing its storage when that is large.
void empty_keeping_little(std::string& text) {
    release_if_large(text);
    text.clear();
}

// The quote that the value is written with (0 for none): a value with a blank is quoted, and
// a value holding its quote takes the other one.
char written_quote(std::string_view value, char quote) {
    if (quote == 0 && value.find(' ') != std::string_view::npos) quote = '"';
    if (quote != 0 && value.find(quote) != std::string_view::npos) {
        quote = quote == '"' ? '\'' : '"';
    }
    return quote;
}

// Appends the value as quote_attribute_value gives it.
void append_quoted_value(std::string& out, std::string_view value, char quote) {
    quote = written_quote(value, quote);
    if (quote != 0) out += quote;
    out.append(value);
    if (quote != 0) out += quote;
}

// Writes parts one after another into storage already sized for all of them.
class PartWriter {
public:
    explicit PartWriter(char* out) : out_(out) {}
    void put(char c) { *out_++ = c; }
    void put(std::string_view part) {
        std::memcpy(out_, part.data(), part.size());
        out_ += part.size();
    }
    char* end() const { return out_; }

private:
    char* out_;
};

}  // namespace

void HtmlToken::operator delete(HtmlToken* token, std::destroying_delete_t) {
    if (HtmlTokenPool::keep(token)) return;
    token->~HtmlToken();
    ::operator delete(token);
}

bool HtmlToken::write_to(Stream& stream) const {
    std::string_view bytes;
    std::string built;
    if (kind_ == kHtmlTextToken) {
        bytes = static_cast<const HtmlText*>(this)->text;
    } else if (kind_ == kHtmlTagToken && !static_cast<const HtmlTag*>(this)->source_text_.empty()) {
        bytes = static_cast<const HtmlTag*>(this)->source_text_;
    } else {
        built = to_string();
        bytes = built;
    }
    if (bytes.empty()) return true;
    return stream.write(bytes.data(), bytes.size()) == bytes.size();
}

std::string HtmlComment::to_string() const {
    std::string result;
    result.reserve(text.size() + 7);
    result.append("<!--").append(text);
    if (closed_) result.append("-->");
    return result;
}

HtmlAttribute::HtmlAttribute(std::string_view name, std::string_view value)
    : name(name), value(value), quote(value.empty() ? 0 : '"') {
    assign_lower(key, name);
}

HtmlTag::HtmlTag(std::string_view name, bool end) : HtmlToken(kHtmlTagToken), tag_kind_(kStartTag) {
    start(name, end);
}

HtmlTag::~HtmlTag() = default;

void HtmlTag::start(std::string_view name, bool end) {
    name_.assign(name);
    assign_lower(lower_name_, name);
    tag_kind_ = end ? kEndTag : kStartTag;
    implicit_empty_ = !end && is_implicitly_empty(lower_name_);
    if (implicit_empty_) tag_kind_ = kEmptyTag;
}

void HtmlTag::clear_for_reuse() {
    // Only a tag with attributes can have a chain set; the few chains are cleared at once
    // rather than found again by each attribute's key.
    if (!attribute_order_.empty()) attribute_buckets_.fill(nullptr);
    for (std::unique_ptr<HtmlAttribute>& attribute : attribute_order_) keep_spare(std::move(attribute));
    attribute_order_.clear();
    for (std::string* text : {&name_, &lower_name_, &spacing_, &source_text_}) empty_keeping_little(*text);
    tag_kind_ = kStartTag;
    implicit_empty_ = false;
}

void HtmlTag::keep_spare(std::unique_ptr<HtmlAttribute> attribute) {
    if (spare_attributes_.size() == kSpareAttributes) return;
    // Left as they are but for large storage: take_attribute assigns every text again.
    for (std::string* text : {&attribute->key, &attribute->name, &attribute->value, &attribute->spacing}) {
        release_if_large(*text);
    }
    spare_attributes_.push_back(std::move(attribute));
}

std::unique_ptr<HtmlAttribute> HtmlTag::take_attribute(std::string_view name, std::string_view lower_key,
                                                       std::string_view value) {
    if (spare_attributes_.empty()) return std::make_unique<HtmlAttribute>(name, value);
    std::unique_ptr<HtmlAttribute> attribute = std::move(spare_attributes_.back());
    spare_attributes_.pop_back();
    attribute->key.assign(lower_key);
    attribute->name.assign(name);
    attribute->value.assign(value);
    attribute->spacing.clear();
    attribute->quote = value.empty() ? 0 : '"';
    attribute->next = nullptr;
    return attribute;
}

HtmlAttribute* HtmlTag::find(std::string_view lower_key, size_t bucket) const {
    for (HtmlAttribute* attribute = attribute_buckets_[bucket]; attribute;
         attribute = attribute->next) {
        if (attribute->key == lower_key) return attribute;
    }
    return nullptr;
}

bool HtmlTag::has_attribute(std::string_view name) const {
    std::string storage;
    std::string_view key = lookup_key(name, storage);
    return find(key, attribute_key_hash(key)) != nullptr;
}

std::string HtmlTag::get_attribute(std::string_view name) const {
    std::string storage;
    std::string_view key = lookup_key(name, storage);
    const HtmlAttribute* attribute = find(key, attribute_key_hash(key));
    return attribute ? attribute->value : std::string();
}

std::string_view HtmlTag::attribute_view(std::string_view lower_key) const {
    const HtmlAttribute* attribute = find(lower_key, attribute_key_hash(lower_key));
    return attribute ? std::string_view(attribute->value) : std::string_view();
}

void HtmlTag::remove_attribute(std::string_view name) {
    std::string storage;
    std::string_view key = lookup_key(name, storage);
    HtmlAttribute** link = &attribute_buckets_[attribute_key_hash(key)];
    while (*link && (*link)->key != key) link = &(*link)->next;
    HtmlAttribute* attribute = *link;
    if (!attribute) return;
    *link = attribute->next;
    auto place = std::find_if(attribute_order_.begin(), attribute_order_.end(),
                              [attribute](const auto& owned) { return owned.get() == attribute; });
    keep_spare(std::move(*place));
    attribute_order_.erase(place);
    source_text_.clear();
}

void HtmlTag::set_attribute_full(std::string_view name, std::string_view value, char quote,
                                 std::string_view spacing) {
    std::string storage;
    std::string_view key = lookup_key(name, storage);
    size_t bucket = attribute_key_hash(key);
    if (HtmlAttribute* existing = find(key, bucket)) {
        if (existing->value != value || existing->quote != quote) {
            existing->value.assign(value);
            existing->quote = quote;
            source_text_.clear();
        }
        return;
    }
    std::unique_ptr<HtmlAttribute> added = take_attribute(name, key, value);
    added->quote = quote;
    if (!spacing.empty()) added->spacing.assign(spacing);
    added->next = attribute_buckets_[bucket];
    attribute_buckets_[bucket] = added.get();
    // Most tags have a few attributes: one allocation of the list serves them.
    if (attribute_order_.empty()) attribute_order_.reserve(4);
    attribute_order_.push_back(std::move(added));
    source_text_.clear();
}

void HtmlTag::set_attribute(std::string_view name, std::string_view value, char quote) {
    set_attribute_full(name, value, quote, {});
}

void HtmlTag::set_attribute_escaped(std::string_view name, std::string_view value) {
    set_attribute(name, escape_attribute_quotes(value), '"');
}

std::string HtmlTag::to_string() const {
    return source_text_.empty() ? build_text() : source_text_;
}

std::string HtmlTag::build_text() const {
    // At most the parts, with each attribute's '=', quotes and separator; the parts are written
    // in place and the text cut to what they took, as a changed tag is built for every page
    // that holds it.
    size_t size = 3 + name_.size() + std::max<size_t>(spacing_.size(), 1);
    for (const auto& attribute : attribute_order_) {
        size += attribute->name.size() + attribute->value.size() + attribute->spacing.size() + 4;
    }
    std::string text(size, '\0');
    PartWriter out(text.data());
    out.put('<');
    if (tag_kind_ == kEndTag) out.put('/');
    out.put(name_);
    if (!spacing_.empty()) {
        out.put(spacing_);
    } else if (!attribute_order_.empty()) {
        out.put(' ');
    }
    for (size_t i = 0; i < attribute_order_.size(); ++i) {
        const HtmlAttribute& attribute = *attribute_order_[i];
        out.put(attribute.name);
        if (attribute.value != kHtmlNoValue) {
            out.put('=');
            char quote = written_quote(attribute.value, attribute.quote);
            if (quote != 0) out.put(quote);
            out.put(attribute.value);
            if (quote != 0) out.put(quote);
        }
        if (!attribute.spacing.empty()) {
            out.put(attribute.spacing);
        } else if (i + 1 < attribute_order_.size()) {
            out.put(' ');
        }
    }
    if (tag_kind_ == kEmptyTag && !implicit_empty_) out.put('/');
    out.put('>');
    text.resize(static_cast<size_t>(out.end() - text.data()));
    return text;
}

uint32_t attribute_key_hash(std::string_view lower_key) {
    auto byte = [lower_key](size_t i) {
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(lower_key[i])));
    };
    uint32_t h = static_cast<uint32_t>(lower_key.size());
    // Written out for the four bytes at most that count, as every lookup and every attribute
    // read hashes its key.
    switch (std::min<size_t>(lower_key.size(), 4)) {
        case 4: h = h * 7 + byte(3); [[fallthrough]];
        case 3: h = h * 7 + byte(2); [[fallthrough]];
        case 2: h = h * 7 + byte(1); [[fallthrough]];
        case 1: h = h * 7 + byte(0); break;
        default: break;
    }
    return h % 23;
}

std::string quote_attribute_value(std::string_view value, char quote) {
    std::string result;
    result.reserve(value.size() + 2);
    append_quoted_value(result, value, quote);
    return result;
}

std::string escape_attribute_quotes(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    // Copied in runs between the quotes: most values hold none.
    for (size_t at = 0;;) {
        size_t quote = value.find('"', at);
        result.append(value.substr(at, quote - at));
        if (quote == std::string_view::npos) break;
        result += "&quot;";
        at = quote + 1;
    }
    return result;
}

std::string object_text(const HtmlToken& token) {
    return token.to_string();
}

}  // namespace vesk
