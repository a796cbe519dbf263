#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/web/string_set.h"
#include "foundation/web/url_pattern.h"

namespace vesk {

class Stream;
class Url;

// Gives the content category of a host, "" when it has none. Must be callable from any thread
// and must not take the URL list lock.
using HostCategorizer = std::string (*)(const std::string& host);

// Installs the function that names a host's category (the category dictionary does this once
// it is loaded); null removes it. Until one is installed no host has a category. Any thread.
void set_host_categorizer(HostCategorizer categorizer);
// The category of the host through the installed function; "" without one. Any thread; never
// called while holding the URL list lock.
std::string categorize_host(const std::string& host);

// When the item is '@' followed by a name, stores the trimmed name and gives true.
bool category_reference(std::string_view item, std::string& name);

// The shared contents of URL lists: category names and templates, included and excluded. Every
// body is guarded by the one URL list lock that UrlMatcher takes; the body takes no lock itself.
class UrlMatcherBody {
public:
    // A category reference adds its name (unchanged) to the names, anything else a template.
    void add_item(const std::string& item, bool include);
    // Every piece of a list separated by ',' or ';' (not trimmed) goes to add_item.
    void add_items(std::string_view text, bool include);
    // Both sides emptied, then the include list (trimmed; "*" when empty) and the exclude list
    // read with add_items.
    void set_lists(std::string_view include_text, std::string_view exclude_text);
    // One side emptied, then every trimmed, non-empty line of the editor text added.
    void set_include_text(std::string_view text);
    void set_exclude_text(std::string_view text);
    // The editor text of one side: "@" + name lines ("@?" for the empty name), then the
    // templates, each line ended by CR LF.
    std::string include_text() const;
    std::string exclude_text() const;
    // Lines key + " = @" + name, then key + " = " + template, include side then exclude side.
    void write_lines(Stream& stream, std::string_view include_key, std::string_view exclude_key) const;
    // True unless the URL is excluded: with a category, when neither the category names nor the
    // include templates take it, or the category is excluded; without one, when no include
    // template matches; in both cases also when an exclude template matches.
    bool applies(const Url& url, const std::string& category) const;
    // A deep copy held by nobody yet (reference count 1); the caller owns it.
    UrlMatcherBody* clone() const;

    int32_t refcount = 1;
    StringSet include_names;
    StringSet exclude_names;
    UrlPatternTable include_table;
    UrlPatternTable exclude_table;

private:
    static std::string side_text(const StringSet& names, const UrlPatternTable& table);
    static void set_side_text(std::string_view text, StringSet& names, UrlPatternTable& table);
};

// An include and an exclude list of URL templates and "@" category references. Copies share one
// body copy-on-write. Every operation takes the process-wide URL list lock for its duration, so
// matchers may be copied and used on any thread; the lock is re-entrant but is never held while
// a host's category is looked up.
class UrlMatcher {
public:
    // Everything included (the template "*").
    UrlMatcher();
    // Shares the other's body.
    UrlMatcher(const UrlMatcher& other);
    UrlMatcher& operator=(const UrlMatcher& other);
    virtual ~UrlMatcher();

    // Nothing included from now on (a new empty body, without "*").
    void clear();

    // One include or exclude item: an "@" reference or one template; not split at ',' or ';'.
    void add_include(const std::string& item);
    void add_exclude(const std::string& item);
    // Replaces one side by the lines of an editor text.
    void set_include_text(std::string_view text);
    void set_exclude_text(std::string_view text);
    // Replaces both sides by lists separated by ',' or ';' (an empty include list means "*").
    void set_lists(std::string_view include_text, std::string_view exclude_text);

    std::string include_text() const;
    std::string exclude_text() const;
    void write_lines(Stream& stream, std::string_view include_key, std::string_view exclude_key) const;

    // Whether the URL is in the lists, asking the host's category first (outside the lock).
    bool applies(const Url& url) const;
    // The same with a category the caller already has ("" for none).
    bool applies_with_category(const Url& url, const std::string& category) const;

    // True when both matchers share one body (copies until one of them changes).
    bool shares_body_with(const UrlMatcher& other) const;

private:
    void release();
    void detach();

    UrlMatcherBody* body_;
};

} // namespace vesk
