/*
 * Redirects requests for stored short names. Setting lines are split into a key and a URL and kept
 * in a table in the order of first entry; the form and the saved settings write them back in the
 * same "key: URL" shape. A request object holds the filter's table as a shared pointer and looks
 * up the host first, then three spellings of the URL. Keys are stored in lower case, so a lookup
 * has to lower its candidate too.
 */
#include "filters/shortcut_filter.h"

#include <new>

#include "filters/registration.h"
#include "foundation/io/stream.h"
#include "foundation/web/html_form.h"
#include "foundation/web/http_request.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

void ShortcutTable::set(const std::string& key, const std::string& url) {
    // The size is taken before the append, so it is the slot a new key is about to fill: the third
    // key gets 2. Positions, unlike pointers, stay right when the vector grows or the table is
    // copied.
    auto [place, added] = index_.try_emplace(key, entries_.size());
    if (added) {
        entries_.emplace_back(key, url);
    } else {
        entries_[place->second].second = url;
    }
}

const std::string* ShortcutTable::find(const std::string& key) const {
    auto place = index_.find(key);
    return place == index_.end() ? nullptr : &entries_[place->second].second;
}

bool parse_shortcut(std::string_view text, std::string& key, std::string& url) {
    size_t scan_from = 0;
    if (text_starts_with_nocase(text, "http://")) {
        scan_from = 7;
    } else if (text_starts_with_nocase(text, "https://")) {
        scan_from = 8;
    }
    size_t colon = text.find(':', scan_from);
    if (colon == std::string_view::npos) return false;
    key = to_lower(trim(text.substr(0, colon)));
    url = trim(text.substr(colon + 1));
    return !key.empty() && !url.empty();
}

std::string ShortcutFilter::type_name() const { return "Shortcut Filter"; }

std::unique_ptr<Filter> ShortcutFilter::clone() const {
    return std::unique_ptr<Filter>(new (std::nothrow) ShortcutFilter(*this));
}

void ShortcutFilter::reset_settings() {
    Filter::reset_settings();
    url_lists().add_include("*");
    shortcuts_.reset();
}

std::unique_ptr<HttpRequestFilter> ShortcutFilter::make_http_request_filter(RequestContext* context) const {
    if (shortcuts_.get().empty()) return nullptr;
    return std::make_unique<ShortcutRequestFilter>(*this, context);
}

std::string ShortcutFilter::shortcut_list_text() const {
    std::string text;
    for (const auto& [key, url] : shortcuts_.get().entries()) text.append(key).append(": ").append(url).append("\r\n");
    return text;
}

std::string ShortcutFilter::render_settings_form() const {
    std::string html = Filter::render_settings_form();
    html.append(html_textarea("Shortcuts", "shortcut_list", shortcut_list_text(), 0, 52));
    html.append("<br>\r\n");
    return html;
}

void ShortcutFilter::add_shortcut(std::string_view text) {
    std::string key;
    std::string url;
    if (parse_shortcut(text, key, url)) shortcuts_.edit().set(key, url);
}

bool ShortcutFilter::parse_setting(const std::string& key, const std::string& value) {
    // Taken before the base class sees them, so these keys change no list.
    if (key == "include" || key == "include_list" || key == "exclude" || key == "exclude_list") return true;
    if (Filter::parse_setting(key, value)) return true;
    if (key == "shortcut") {
        add_shortcut(value);
        return true;
    }
    // Lines are added to the table as it stands; a shortcut missing from the text is not removed.
    if (key == "shortcut_list") {
        std::string line;
        size_t position = 0;
        while (next_line(value, line, position)) add_shortcut(line);
        return true;
    }
    return false;
}

void ShortcutFilter::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    for (const auto& [key, url] : shortcuts_.get().entries()) write_setting(stream, "shortcut", key + ": " + url);
}

ShortcutRequestFilter::ShortcutRequestFilter(const ShortcutFilter& filter, RequestContext* owner)
    : HttpRequestFilter(&filter, owner), shortcuts_(filter.share_shortcuts()) {}

bool ShortcutRequestFilter::lookup(const std::string& candidate, std::string& url) const {
    const std::string* found = shortcuts_->find(to_lower(candidate));
    if (!found) return false;
    url = found->find("://") == std::string::npos ? "http://" + *found : *found;
    return true;
}

void ShortcutRequestFilter::process(HttpRequest&) {
    const Url& request_url = owner()->request_url();
    std::string found;
    if (lookup(request_url.host(), found)) {
        Url target(found, true);
        const std::string& path = request_url.path();
        if (!path.empty() && path != "/") target.set_path(path);
        redirect(target.to_string());
        return;
    }
    Url site;
    site.set_scheme(request_url.scheme());
    site.set_host(request_url.host());
    site.set_port(request_url.port());
    Url site_root = site;
    site_root.set_path("/");
    // A match here redirects to the stored URL with its own path; the request's path is not
    // carried over. When no candidate matches, no redirect is made.
    for (const std::string& candidate : {request_url.to_string(), site.to_string(), site_root.to_string()}) {
        if (lookup(candidate, found)) {
            redirect(Url(found, true).to_string());
            return;
        }
    }
}

std::unique_ptr<Filter> new_shortcut_filter() { return std::unique_ptr<Filter>(new (std::nothrow) ShortcutFilter()); }

const FilterTypeRegistrar register_shortcut_filter("Shortcut Filter", new_shortcut_filter);

}  // namespace vesk
