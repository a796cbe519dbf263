/*
 * Edits a page's tags by rules written as text lines. A line is parsed into an action object that
 * the rule map owns by tag name and also lists in a small index for quick lookup. Each page gets
 * its own copy of the map and pulls tokens through it, and a token goes on only if no rule drops
 * it and no deleted element is open. That last state is one depth counter, shared by the delete
 * rules of the page.
 */
#include "filters/tag_filter.h"

#include <algorithm>
#include <new>

#include "filters/registration.h"
#include "foundation/io/stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "foundation/web/html_token.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

namespace {

// A word between double quotes, or single ones when it holds a double quote, so that it
// reads back as it was.
std::string quoted_word(const std::string& word) {
    char quote = word.find('"') == std::string::npos ? '"' : '\'';
    return quote + word + quote;
}

// The next word of a rule from `at`: blanks skipped; a word opened by ' or " runs to the same
// quote (false when it is missing), any other to the next blank. False when none is left.
bool read_rule_word(std::string_view text, size_t& at, std::string& word) {
    while (at < text.size() && is_ascii_space(text[at])) ++at;
    if (at >= text.size()) return false;
    char quote = text[at];
    if (quote == '"' || quote == '\'') {
        size_t end = text.find(quote, at + 1);
        if (end == std::string_view::npos) return false;
        // The quotes are left out, so a pair with nothing between them gives an empty word and
        // still true; a caller that needs text has to test for it.
        word.assign(text.substr(at + 1, end - at - 1));
        at = end + 1;
        return true;
    }
    size_t start = at;
    while (at < text.size() && !is_ascii_space(text[at])) ++at;
    word.assign(text.substr(start, at - start));
    return true;
}

// Drops the start and end tags of its name but leaves the shared depth alone, so what stands
// between them stays.
class StripTagAction : public TagAction {
public:
    using TagAction::TagAction;

    std::string describe() const override { return tag_name() + ": strip"; }
    bool apply(HtmlTag& tag, int32_t&, HtmlFilter& filter) override {
        filter.log_action("deleted", tag.to_string(), "", "");
        return true;
    }
    std::unique_ptr<TagAction> clone() const override { return std::make_unique<StripTagAction>(tag_name()); }
};

// Deletes whole elements by raising the shared depth at a start tag and lowering it at an end tag,
// so that TagActionMap::apply drops what lies between. The rule's own count tells whether an
// element of this rule is open, which the depth cannot, since other delete rules raise it too.
class DeleteTagAction : public TagAction {
public:
    using TagAction::TagAction;

    std::string describe() const override { return tag_name() + ": delete"; }
    bool apply(HtmlTag& tag, int32_t& depth, HtmlFilter& filter) override {
        switch (tag.tag_kind()) {
            case kStartTag:
                ++depth;
                // Only the outermost start is logged: two nested elements give one entry while the
                // count goes 1, 2, 1, 0. False is enough, as the raised depth already drops the
                // tag.
                if (open_count_++ == 0) filter.log_action("deleted", tag.to_string(), "", "");
                return false;
            case kEndTag:
                if (depth > 0) --depth;
                if (open_count_ == 0) return false;
                --open_count_;
                // The end tag has to ask for its own removal: the depth may be back at 0 by now
                // and would let it through.
                return true;
            default:
                // Inside an open element the depth drops the tag without a log entry; outside one,
                // the tag goes alone and opens nothing.
                if (open_count_ != 0) return false;
                filter.log_action("deleted", tag.to_string(), "", "");
                return true;
        }
    }
    std::unique_ptr<TagAction> clone() const override { return std::make_unique<DeleteTagAction>(tag_name()); }

private:
    int32_t open_count_ = 0;
};

class SetAttrTagAction : public TagAction {
public:
    SetAttrTagAction(std::string tag_name, std::string attribute, std::string value)
        : TagAction(std::move(tag_name)), attribute_(std::move(attribute)), value_(std::move(value)) {}

    std::string describe() const override {
        return tag_name() + ": setattr " + quoted_word(attribute_) + " " + quoted_word(value_);
    }
    bool apply(HtmlTag& tag, int32_t&, HtmlFilter& filter) override {
        if (tag.tag_kind() == kEndTag) return false;
        filter.change_tag(tag, [&] { tag.set_attribute_escaped(attribute_, value_); });
        // False keeps the changed tag, though another rule of the same name may still drop it.
        return false;
    }
    std::unique_ptr<TagAction> clone() const override {
        return std::make_unique<SetAttrTagAction>(tag_name(), attribute_, value_);
    }

private:
    std::string attribute_;
    std::string value_;
};

class DelAttrTagAction : public TagAction {
public:
    DelAttrTagAction(std::string tag_name, std::string attribute)
        : TagAction(std::move(tag_name)), attribute_(std::move(attribute)) {}

    std::string describe() const override { return tag_name() + ": delattr " + quoted_word(attribute_); }
    bool apply(HtmlTag& tag, int32_t&, HtmlFilter& filter) override {
        if (tag.tag_kind() == kEndTag || !tag.has_attribute(attribute_)) return false;
        filter.change_tag(tag, [&] { tag.remove_attribute(attribute_); });
        return false;
    }
    std::unique_ptr<TagAction> clone() const override {
        return std::make_unique<DelAttrTagAction>(tag_name(), attribute_);
    }

private:
    std::string attribute_;
};

// The rule of a tag name and the words after the ':'; null when the words make none.
std::unique_ptr<TagAction> make_tag_action(const std::string& name, std::string_view words) {
    size_t at = 0;
    std::string action;
    if (!read_rule_word(words, at, action)) return nullptr;
    std::string attribute;
    // Actions are known by their first letters, so the order of the tests matters: "delattr" also
    // starts with "del" and has to be tried before the delete rule. Words left over after a
    // complete rule are ignored.
    if (text_starts_with(action, "seta")) {
        std::string value;
        if (!read_rule_word(words, at, attribute) || attribute.empty() || !read_rule_word(words, at, value)) {
            return nullptr;
        }
        return std::make_unique<SetAttrTagAction>(name, attribute, value);
    }
    if (text_starts_with(action, "dela")) {
        if (!read_rule_word(words, at, attribute) || attribute.empty()) return nullptr;
        return std::make_unique<DelAttrTagAction>(name, attribute);
    }
    if (text_starts_with(action, "strip")) return std::make_unique<StripTagAction>(name);
    if (text_starts_with(action, "del")) return std::make_unique<DeleteTagAction>(name);
    return nullptr;
}

}  // namespace

TagActionMap& TagActionMap::operator=(const TagActionMap& other) {
    // Cloning starts by clearing this map, so without the test a map assigned to itself would lose
    // its rules.
    if (this != &other) assign_clones(other);
    return *this;
}

// The index holds plain pointers to the rules, so it is rebuilt from the clones; copied pointers
// would lead to the other map's rules. Adding each clone at the end keeps the rules of one name in
// their order. The depth returns to 0 because the clones have nothing open.
void TagActionMap::assign_clones(const TagActionMap& other) {
    actions_.clear();
    by_name_.clear();
    for (const auto& [name, action] : other.actions_) {
        auto added = actions_.emplace_hint(actions_.end(), name, action->clone());
        index_rule(added->first, added->second.get());
    }
    depth_ = 0;
}

void TagActionMap::index_rule(const std::string& name, TagAction* action) {
    auto rules = std::find_if(by_name_.begin(), by_name_.end(),
                              [&name](const NamedRules& named) { return named.name == name; });
    if (rules == by_name_.end()) rules = by_name_.insert(by_name_.end(), NamedRules{name, {}});
    rules->actions.push_back(action);
}

bool TagActionMap::parse_rule(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string name = to_lower(trim(line.substr(0, colon)));
    if (name.empty()) return false;
    std::unique_ptr<TagAction> action = make_tag_action(name, to_lower(trim(line.substr(colon + 1))));
    if (!action) return false;
    // Indexing comes first because the next line moves the name away. The pointer stays good,
    // since moving a unique_ptr does not move the rule it owns.
    index_rule(name, action.get());
    actions_.emplace(std::move(name), std::move(action));
    return true;
}

bool TagActionMap::apply(HtmlToken& token, HtmlFilter& filter) {
    if (HtmlTag* tag = as_tag(&token)) {
        bool drop = false;
        const std::string_view name = tag->lower_name();
        // Most tags have no rule, which the few names (none of them empty) tell by their length
        // or first byte alone.
        auto rules = std::find_if(by_name_.begin(), by_name_.end(), [name](const NamedRules& named) {
            // The size test comes first, so an empty tag name never gets as far as name[0].
            return named.name.size() == name.size() && named.name[0] == name[0] && named.name == name;
        });
        if (rules != by_name_.end()) {
            // The loop goes on after a rule asks for the drop, and it also runs inside a deleted
            // element: a delete rule has to see the tags of its name to keep its count.
            for (TagAction* action : rules->actions) {
                if (action->apply(*tag, depth_, filter)) drop = true;
            }
        }
        // With "b: delete", the start tag raises the depth to 1 and falls to the last line, as
        // does the text after it; the end tag brings the depth back to 0 and is dropped here.
        if (drop) return false;
    }
    return depth_ == 0;
}

void TagActionMap::clear() {
    actions_.clear();
    by_name_.clear();
    depth_ = 0;
}

std::string TagActionMap::text() const {
    std::string text;
    for (const auto& entry : actions_) text.append(entry.second->describe()).append("\r\n");
    return text;
}

void TagActionMap::save(Stream& stream) const {
    for (const auto& entry : actions_) write_setting(stream, "tag", entry.second->describe());
}

std::string TagFilter::type_name() const { return "Tag Filter"; }

std::unique_ptr<Filter> TagFilter::clone() const { return std::unique_ptr<Filter>(new (std::nothrow) TagFilter(*this)); }

void TagFilter::reset_settings() {
    Filter::reset_settings();
    rules_.clear();
}

std::unique_ptr<HtmlFilter> TagFilter::make_html_filter(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<TagHtmlFilter>(*this, context);
}

std::string TagFilter::render_settings_form() const {
    std::string html = Filter::render_settings_form();
    html.append(html_textarea("Tag actions", "tag_list", rules_.text(), 0, 52));
    html.append("<br>\r\n");
    return html;
}

bool TagFilter::parse_setting(const std::string& key, const std::string& value) {
    if (key == "tag") {
        rules_.parse_rule(value);
        return true;
    }
    // Rules add up: a line given twice makes two rules that both run, so replacing a list takes a
    // reset first.
    if (key == "tag_list") {
        std::string line;
        size_t position = 0;
        while (next_line(value, line, position)) {
            std::string rule = trim(line);
            if (!rule.empty()) rules_.parse_rule(rule);
        }
        return true;
    }
    return Filter::parse_setting(key, value);
}

void TagFilter::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    rules_.save(stream);
}

// Copying the map gives the page its own counts and depth, so pages filtered at the same time do
// not disturb each other.
TagHtmlFilter::TagHtmlFilter(const TagFilter& filter, RequestContext* owner)
    : HtmlFilter(&filter, owner), rules_(filter.rules()) {}

bool TagHtmlFilter::next_token(std::unique_ptr<HtmlToken>& token) {
    // Dropped tokens are passed over here, so false means that no token is left, not that one was
    // removed.
    while (pull_token(token)) {
        if (rules_.apply(*token, *this)) return true;
    }
    return false;
}

std::unique_ptr<Filter> new_tag_filter() { return std::unique_ptr<Filter>(new (std::nothrow) TagFilter()); }

const FilterTypeRegistrar register_tag_filter("Tag Filter", new_tag_filter);

}  // namespace vesk
