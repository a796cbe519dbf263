#include "foundation/web/html_token.h"

#include <algorithm>

#include "foundation/io/stream.h"
#include "foundation/text/text_util.h"

namespace vesk {

namespace {

bool is_implicitly_empty(std::string_view lower_name) {
    return lower_name == "img" || lower_name == "hr" || lower_name == "br" ||
           lower_name == "link";
}

}  // namespace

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
    : key(to_lower(name)), name(name), value(value), quote(value.empty() ? 0 : '"') {}

HtmlTag::HtmlTag(std::string_view name, bool end)
    : HtmlToken(kHtmlTagToken), name_(name), lower_name_(to_lower(name)),
      tag_kind_(end ? kEndTag : kStartTag) {
    if (!end && is_implicitly_empty(lower_name_)) {
        tag_kind_ = kEmptyTag;
        implicit_empty_ = true;
    }
}

HtmlTag::~HtmlTag() = default;

HtmlAttribute* HtmlTag::find(std::string_view lower_key, size_t bucket) const {
    for (HtmlAttribute* attribute = attribute_buckets_[bucket]; attribute;
         attribute = attribute->next) {
        if (attribute->key == lower_key) return attribute;
    }
    return nullptr;
}

bool HtmlTag::has_attribute(std::string_view name) const {
    std::string key = to_lower(name);
    return find(key, attribute_key_hash(key)) != nullptr;
}

std::string HtmlTag::get_attribute(std::string_view name) const {
    std::string key = to_lower(name);
    const HtmlAttribute* attribute = find(key, attribute_key_hash(key));
    return attribute ? attribute->value : std::string();
}

std::string_view HtmlTag::attribute_view(std::string_view lower_key) const {
    const HtmlAttribute* attribute = find(lower_key, attribute_key_hash(lower_key));
    return attribute ? std::string_view(attribute->value) : std::string_view();
}

void HtmlTag::remove_attribute(std::string_view name) {
    std::string key = to_lower(name);
    HtmlAttribute** link = &attribute_buckets_[attribute_key_hash(key)];
    while (*link && (*link)->key != key) link = &(*link)->next;
    HtmlAttribute* attribute = *link;
    if (!attribute) return;
    *link = attribute->next;
    auto place = std::find_if(attribute_order_.begin(), attribute_order_.end(),
                              [attribute](const auto& owned) { return owned.get() == attribute; });
    attribute_order_.erase(place);
    source_text_.clear();
}

void HtmlTag::set_attribute_full(std::string_view name, std::string_view value, char quote,
                                 std::string_view spacing) {
    // Built first so that the name is lower-cased once; dropped when the key exists.
    auto added = std::make_unique<HtmlAttribute>(name, value);
    size_t bucket = attribute_key_hash(added->key);
    if (HtmlAttribute* existing = find(added->key, bucket)) {
        if (existing->value == value && existing->quote == quote) return;
        existing->value = std::move(added->value);
        existing->quote = quote;
        source_text_.clear();
        return;
    }
    added->quote = quote;
    added->spacing = spacing;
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
    std::string text = "<";
    if (tag_kind_ == kEndTag) text += '/';
    text += name_;
    if (!spacing_.empty()) {
        text += spacing_;
    } else if (!attribute_order_.empty()) {
        text += ' ';
    }
    for (size_t i = 0; i < attribute_order_.size(); ++i) {
        const HtmlAttribute& attribute = *attribute_order_[i];
        text += attribute.name;
        if (attribute.value != kHtmlNoValue) {
            text += '=';
            text += quote_attribute_value(attribute.value, attribute.quote);
        }
        if (!attribute.spacing.empty()) {
            text += attribute.spacing;
        } else if (i + 1 < attribute_order_.size()) {
            text += ' ';
        }
    }
    if (tag_kind_ == kEmptyTag && !implicit_empty_) text += '/';
    text += '>';
    return text;
}

uint32_t attribute_key_hash(std::string_view lower_key) {
    uint32_t h = static_cast<uint32_t>(lower_key.size());
    for (size_t i = std::min<size_t>(lower_key.size(), 4); i-- > 0;) {
        h = h * 7 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(lower_key[i])));
    }
    return h % 23;
}

std::string quote_attribute_value(std::string_view value, char quote) {
    if (quote == 0 && value.find(' ') != std::string_view::npos) quote = '"';
    if (quote != 0 && value.find(quote) != std::string_view::npos) {
        quote = quote == '"' ? '\'' : '"';
    }
    if (quote == 0) return std::string(value);
    std::string result;
    result.reserve(value.size() + 2);
    result += quote;
    result.append(value);
    result += quote;
    return result;
}

std::string escape_attribute_quotes(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    for (char c : value) {
        if (c == '"') {
            result += "&quot;";
        } else {
            result += c;
        }
    }
    return result;
}

std::string object_text(const HtmlToken& token) {
    return token.to_string();
}

}  // namespace vesk
