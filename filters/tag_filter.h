#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filtering/filter.h"
#include "filtering/html_filter.h"

namespace vesk {

class HtmlTag;
class RequestContext;
class Stream;

// One rule of a Tag Filter for the tags of one lower-case name: strip the tag, delete the
// element, set an attribute or remove one. A rule may count the elements it has open, so each
// page works on clones of its filter's rules.
class TagAction {
public:
    explicit TagAction(std::string tag_name) : tag_name_(std::move(tag_name)) {}
    TagAction(const TagAction&) = delete;
    TagAction& operator=(const TagAction&) = delete;
    virtual ~TagAction() = default;

    // The rule as it is written in a "tag" line ("font: strip", "img: setattr \"alt\" \"x\"").
    virtual std::string describe() const = 0;
    // Acts on one tag of the rule's name; `depth` is the page's shared deletion depth and
    // `filter` logs what was done. True asks for the tag to be dropped.
    virtual bool apply(HtmlTag& tag, int32_t& depth, HtmlFilter& filter) = 0;
    // A rule of the same kind and fields, with nothing open.
    virtual std::unique_ptr<TagAction> clone() const = 0;

    const std::string& tag_name() const { return tag_name_; }

private:
    std::string tag_name_;
};

// The rules of a Tag Filter, by tag name (rules of one name in the order they were added), with
// the page's shared deletion depth: while an element that a delete rule opened is open, every
// token is dropped. A copy clones every rule, so it starts with nothing open. One thread at a
// time.
class TagActionMap {
public:
    TagActionMap() = default;
    TagActionMap(const TagActionMap& other) { assign_clones(other); }
    TagActionMap& operator=(const TagActionMap& other);

    // Adds the rule of a line "name: action words" (action strip, delete, setattr attribute
    // value, delattr attribute; a word may be quoted with ' or "); names and words are stored
    // lower-cased. False, adding nothing, for a line that is no rule.
    bool parse_rule(std::string_view line);
    // Applies the rules of a tag's name to the tag; true when the token survives.
    bool apply(HtmlToken& token, HtmlFilter& filter);
    void clear();

    size_t size() const { return actions_.size(); }
    // Every rule's describe() followed by CR LF, in map order.
    std::string text() const;
    // One "tag" setting line per rule, in map order.
    void save(Stream& stream) const;

private:
    // The rules of one name, in the order they were added; owned by actions_.
    struct NamedRules {
        std::string name;
        std::vector<TagAction*> actions;
    };

    void assign_clones(const TagActionMap& other);
    // Lists the rule under its name in by_name_.
    void index_rule(const std::string& name, TagAction* action);

    std::multimap<std::string, std::unique_ptr<TagAction>, std::less<>> actions_;
    // The rules of actions_ by their distinct names (never empty): the few names are compared
    // directly, so a tag without rules costs no map lookup and a tag with rules no second one.
    std::vector<NamedRules> by_name_;
    int32_t depth_ = 0;
};

// The "Tag Filter" type: applies its tag rules to every tag of the pages it takes. Touched only
// under the FilterManager's lock, as every Filter.
class TagFilter : public Filter {
public:
    TagFilter() = default;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset, then no rules.
    void reset_settings() override;
    // An object for a page whose URL the lists take; null otherwise.
    std::unique_ptr<HtmlFilter> make_html_filter(RequestContext* context) const override;
    // The common form, then the "Tag actions" text area of one rule per line.
    std::string render_settings_form() const override;
    // "tag" (one rule) and "tag_list" (one per line), accepted whether or not the rules could
    // be read; then the common keys.
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, then one "tag" line per rule.
    void save_settings(Stream& stream) const override;

    const TagActionMap& rules() const { return rules_; }

private:
    TagFilter(const TagFilter& other) = default;

    TagActionMap rules_;
};

// The per-request object of a Tag Filter: a fresh copy of the rules for one page, dropping the
// tokens they ask for. Used by the request's worker thread.
class TagHtmlFilter : public HtmlFilter {
public:
    TagHtmlFilter(const TagFilter& filter, RequestContext* owner);

    bool next_token(std::unique_ptr<HtmlToken>& token) override;

private:
    TagActionMap rules_;
};

// A new Tag Filter with its construction values; null when memory runs out.
std::unique_ptr<Filter> new_tag_filter();

}  // namespace vesk
