#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "filtering/schedule.h"
#include "foundation/text/date_time.h"
#include "foundation/web/string_set.h"
#include "foundation/web/url_matcher.h"

namespace vesk {

class ExternalRawFilter;
class HtmlFilter;
class HttpRequestFilter;
class HttpResponseFilter;
class RawFilter;
class RequestContext;
class Stream;
class StreamFilter;

// The configuration object of one configured filter: the settings every filter has (name,
// on/off switch, crunch logging, weekly schedule, users, URL lists), their lines in
// filters.cfg and their part of the editor form, and the factory operations through which
// the filter manager asks for the per-request objects. Each filter type derives from it.
// A Filter has no lock: it is only touched under the FilterManager's lock.
//
// A new Filter starts enabled, logging and including every URL ("*"); reset_settings turns
// it off and empties everything, which is where filters.cfg sections and editor forms start.
class Filter {
public:
    Filter();
    virtual ~Filter();
    Filter& operator=(const Filter&) = delete;

    // The exact type name under which the type is registered; "" for the base.
    virtual std::string type_name() const;
    // A new filter of the same class with a copy of every field; the caller owns it. The base
    // copies the common fields into a plain Filter.
    virtual std::unique_ptr<Filter> clone() const;
    // Back to the reset values: disabled, not logging, no name, schedule, users or URLs.
    // A type calls the base first, then resets its own settings. `unique` is kept.
    virtual void reset_settings();

    // The per-request objects of a request step; null when the request does not concern this
    // filter (the base always gives null). `context` is the object's owner for its whole
    // life; the caller owns the object. Called under the FilterManager's lock.
    virtual std::unique_ptr<HttpRequestFilter> make_http_request_filter(RequestContext* context) const;
    virtual std::unique_ptr<HttpResponseFilter> make_http_response_filter(RequestContext* context) const;
    virtual std::unique_ptr<HtmlFilter> make_html_filter(RequestContext* context) const;
    virtual std::unique_ptr<StreamFilter> make_raw_filter(RequestContext* context) const;
    virtual std::unique_ptr<RawFilter> make_raw_request_filter(RequestContext* context) const;
    virtual std::unique_ptr<ExternalRawFilter> make_external_raw_filter(RequestContext* context) const;

    // The editor form's fields for this filter; the base gives the common part.
    virtual std::string render_settings_form() const;
    // Takes one setting (key lower-cased); true when the key is known, whatever the value
    // gave. A type offers the key to the base first.
    virtual bool parse_setting(const std::string& key, const std::string& value);
    // Writes the setting lines (CR LF each); a type calls the base first.
    virtual void save_settings(Stream& stream) const;
    // Called when a filters.cfg section of this filter has been read; a type warns here about
    // settings that leave it without effect. The base does nothing.
    virtual void check_loaded_settings() const;

    // save_settings, then the empty line that ends the section in filters.cfg.
    void save(Stream& stream) const;
    // Reads the filter's lines up to an empty line or the end of the stream, summing the
    // accepted lines into content_hash; at the end of the stream the schedule is evaluated
    // at the current time.
    void load_section(Stream& stream);
    // reset_settings, then load_section.
    void reset_and_load(Stream& stream);
    // Evaluates the schedule at `when`; a filter that turns inactive loses its block cache
    // records. Called under the FilterManager's lock.
    void update_active(const DateTime& when);

    // Whether the user is among `users` (or `users` is empty) and not among `exclude_users`.
    bool user_allowed(const std::string& user) const;

    std::string name() const { return name_; }
    void set_name(const std::string& name) { name_ = name; }
    bool enabled() const { return enabled_; }
    void set_enabled(bool enabled) { enabled_ = enabled; }
    bool logging() const { return logging_; }
    void set_logging(bool logging) { logging_ = logging; }
    bool active() const { return active_; }
    bool unique() const { return unique_ != 0; }
    void set_unique(bool unique) { unique_ = unique ? 1 : 0; }
    uint32_t content_hash() const { return content_hash_; }
    const Schedule& schedule() const { return schedule_; }
    const StringSetPair& users() const { return users_; }
    const UrlMatcher& url_lists() const { return url_lists_; }
    UrlMatcher& url_lists() { return url_lists_; }

protected:
    // The copy that clone makes: every field, the URL lists shared copy-on-write.
    Filter(const Filter& other) = default;

private:
    int32_t unique_ = 0;
    uint32_t content_hash_ = 0;
    bool enabled_ = true;
    std::string name_;
    Schedule schedule_;
    bool active_ = true;
    StringSetPair users_;
    UrlMatcher url_lists_;
    bool logging_ = true;
};

// One setting line through the stream's write_line: key + " = " + value. A CR or LF in the
// value becomes a blank, so that no value can start a line of its own.
void write_setting(Stream& stream, std::string_view key, std::string_view value);
// The number as "%u".
void write_setting_int(Stream& stream, std::string_view key, uint32_t value);
// "true" or "false".
void write_setting_bool(Stream& stream, std::string_view key, bool value);
// format_double with width 0 and the default precision (trailing zeros dropped).
void write_setting_double(Stream& stream, std::string_view key, double value);

// The two editor text areas of a URL matcher: label + " include" named prefix +
// "include_list", then label + " exclude" named prefix + "exclude_list".
std::string render_url_lists(std::string_view label, std::string_view prefix, const UrlMatcher& lists);
// The setting lines of a URL matcher whose keys begin with prefix: prefix + "include" and
// prefix + "exclude" add one item, prefix + "include_list" and prefix + "exclude_list" replace
// that side by an editor text. False for any other key.
bool parse_url_lists_setting(std::string_view prefix, std::string_view key, const std::string& value,
                             UrlMatcher& lists);

}  // namespace vesk
