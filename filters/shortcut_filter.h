#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filtering/filter.h"
#include "filtering/http_filter.h"
#include "foundation/runtime/copy_on_write.h"
#include "foundation/text/text_util.h"

namespace vesk {

class HttpRequest;
class RequestContext;
class Stream;

// Shortcut keys (lower case) and their URLs, in the order the keys were first given. A value.
class ShortcutTable {
public:
    // Adds the shortcut, or gives a key that is there already the new URL in its old place.
    void set(const std::string& key, const std::string& url);
    // The URL of the key (lower case); null when it is not there.
    const std::string* find(const std::string& key) const;

    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    // Key and URL, in table order.
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::unordered_map<std::string, size_t, StringHash> index_;
};

// A shortcut line "key: URL": the ':' looked for after a leading "http://" or "https://" (any
// case), the key trimmed and lower-cased, the URL trimmed; true when both are not empty.
bool parse_shortcut(std::string_view text, std::string& key, std::string& url);

// The "Shortcut Filter" type: a request for a short name ("http://docs/") is redirected to the
// URL stored for it. It acts on every request while it has shortcuts: its URL lists are
// accepted in filters.cfg and the form but play no part. Touched only under the
// FilterManager's lock, as every Filter.
class ShortcutFilter : public Filter {
public:
    ShortcutFilter() = default;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset, the include list "*" again, no shortcuts.
    void reset_settings() override;
    // An object for every request while there are shortcuts; null without any.
    std::unique_ptr<HttpRequestFilter> make_http_request_filter(RequestContext* context) const override;
    // The common form, then the "Shortcuts" text area of one "key: URL" per line.
    std::string render_settings_form() const override;
    // The common keys; "include", "include_list", "exclude" and "exclude_list" taken and
    // ignored; "shortcut" (one line) and "shortcut_list" (one per line), also when a line
    // does not parse.
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, then one "shortcut = key: URL" line per shortcut in table order.
    void save_settings(Stream& stream) const override;

    const ShortcutTable& shortcuts() const { return shortcuts_.get(); }
    std::shared_ptr<const ShortcutTable> share_shortcuts() const { return shortcuts_.share(); }

private:
    ShortcutFilter(const ShortcutFilter& other) = default;

    void add_shortcut(std::string_view text);
    std::string shortcut_list_text() const;

    CopyOnWrite<ShortcutTable> shortcuts_;
};

// The per-request object of a Shortcut Filter: redirects a request whose host, whole URL, or
// scheme, host and port (without or with the path "/") is a key. For the host, the request's
// path (when not "/") takes the place of the stored URL's. Used by the request's worker thread.
class ShortcutRequestFilter : public HttpRequestFilter {
public:
    ShortcutRequestFilter(const ShortcutFilter& filter, RequestContext* owner);

    void process(HttpRequest& request) override;

private:
    // The stored URL of the candidate (lowered), with "http://" in front when it has no "://".
    bool lookup(const std::string& candidate, std::string& url) const;

    std::shared_ptr<const ShortcutTable> shortcuts_;
};

// A new Shortcut Filter with its construction values; null when memory runs out.
std::unique_ptr<Filter> new_shortcut_filter();

}  // namespace vesk
