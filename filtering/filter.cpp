/*
 * Holds the settings common to the configured filters and moves them between memory, settings
 * lines and the editor form. Loading runs from reset_and_load through load_section, which hands
 * each key and value to the virtual parse_setting; saving runs from save through the virtual
 * save_settings to the write_setting helpers. Because both hooks are virtual, the same code serves
 * derived types with settings of their own. A key written by save_settings must stay among those
 * parse_setting accepts, or that setting is lost on the next load. The schedule drives an active
 * flag separate from the enabled switch.
 */
#include "filtering/filter.h"

#include "filtering/block_cache.h"
#include "filtering/external_raw_filter.h"
#include "filtering/html_filter.h"
#include "filtering/http_filter.h"
#include "filtering/raw_filter.h"
#include "filtering/stream_filter.h"
#include "foundation/io/stream.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"

namespace vesk {

Filter::Filter() = default;

Filter::~Filter() = default;

std::string Filter::type_name() const {
    return "";
}

// Plain new is used because the copy constructor is protected, so std::make_unique could not call
// it.
std::unique_ptr<Filter> Filter::clone() const {
    return std::unique_ptr<Filter>(new Filter(*this));
}

// The active flag goes back to true along with the cleared schedule, so the next update_active
// does something only if the schedule turns out to be inactive.
void Filter::reset_settings() {
    content_hash_ = 0;
    enabled_ = false;
    name_.clear();
    schedule_.clear();
    active_ = true;
    users_.include.clear();
    users_.exclude.clear();
    url_lists_.clear();
    logging_ = false;
}

// A derived type overrides just the factories of the stages it takes part in; inheriting one of
// these six keeps it out of that stage.
std::unique_ptr<HttpRequestFilter> Filter::make_http_request_filter(RequestContext*) const {
    return nullptr;
}

std::unique_ptr<HttpResponseFilter> Filter::make_http_response_filter(RequestContext*) const {
    return nullptr;
}

std::unique_ptr<HtmlFilter> Filter::make_html_filter(RequestContext*) const {
    return nullptr;
}

std::unique_ptr<StreamFilter> Filter::make_raw_filter(RequestContext*) const {
    return nullptr;
}

std::unique_ptr<RawFilter> Filter::make_raw_request_filter(RequestContext*) const {
    return nullptr;
}

std::unique_ptr<ExternalRawFilter> Filter::make_external_raw_filter(RequestContext*) const {
    return nullptr;
}

// The name travels as "new_name", a key that parse_setting below does not take, so whoever handles
// the form must deal with a rename itself. The other fields use keys that parse_setting accepts.
std::string Filter::render_settings_form() const {
    std::string html = html_checkbox("Enabled", "enabled", "true", enabled_);
    html.append("<br>\r\n");
    html.append(html_checkbox("Logging", "logging", "true", logging_));
    html.append("<br><br>\r\n<table border=0 cellpadding=0 cellspacing=0>\r\n<tr>");
    html.append(html_text_input("Name", "new_name", name_, 40, true));
    html.append("</tr>\r\n<tr>");
    html.append(html_text_input("When", "time", schedule_.text(), 40, true));
    html.append("</tr>\r\n<tr>");
    html.append(html_text_input("Users", "users", users_.include.join("", ";"), 40, true));
    html.append("</tr>\r\n<tr>");
    html.append(html_text_input("Exclude", "exclude_users", users_.exclude.join("", ";"), 40, true));
    html.append("</tr>\r\n</table><br>\r\n");
    html.append(render_url_lists("URL", "", url_lists_));
    html.append("<br>\r\n");
    return html;
}

bool Filter::parse_setting(const std::string& key, const std::string& value) {
    if (key == "name") {
        name_ = value;
    } else if (key == "enabled") {
        enabled_ = parse_bool(value, false);
    } else if (key == "logging") {
        logging_ = parse_bool(value, false);
    } else if (key == "time") {
        schedule_.parse(value);
    } else if (key == "user" || key == "users") {
        // The singular and plural keys lead to the same call; save_settings writes only the
        // plural.
        users_.include.add(value, true);
    } else if (key == "exclude_user" || key == "exclude_users") {
        users_.exclude.add(value, true);
    } else {
        // With an empty prefix the whole key is compared, so plain "include" or "exclude_list"
        // matches here, and any other key gives false.
        return parse_url_lists_setting("", key, value, url_lists_);
    }
    return true;
}

void Filter::save_settings(Stream& stream) const {
    write_setting(stream, "name", name_);
    write_setting_bool(stream, "enabled", enabled_);
    write_setting_bool(stream, "logging", logging_);
    write_setting(stream, "time", schedule_.text());
    write_setting(stream, "users", users_.include.join("", ";"));
    write_setting(stream, "exclude_users", users_.exclude.join("", ";"));
    url_lists_.write_lines(stream, "include", "exclude");
}

void Filter::check_loaded_settings() const {}

void Filter::save(Stream& stream) const {
    save_settings(stream);
    stream.write_line("");
}

void Filter::load_section(Stream& stream) {
    content_hash_ = 0;
    std::string line;
    std::string key;
    std::string value;
    for (;;) {
        if (!stream.read_line(line)) {
            // Only the end of the stream evaluates the schedule, after all lines are in, since
            // update_active needs both the schedule and the name. A section ended by an empty line
            // leaves the active flag as it was until update_active is called.
            update_active(now());
            break;
        }
        std::string trimmed = trim(line);
        if (trimmed.empty()) break;
        // A line that does not split into key and value is skipped; it does not end the section.
        if (!split_key_value(trimmed, key, value)) continue;
        // The checksum of the key seeds that of the value, which ties the two together. The line
        // sums are added with unsigned wrap-around, so the order of the lines does not change the
        // hash, while a repeated line counts again. Rejected keys leave it untouched.
        if (parse_setting(key, value)) content_hash_ += crc32_of_string(crc32_of_string(0, key), value);
    }
    check_loaded_settings();
}

void Filter::reset_and_load(Stream& stream) {
    reset_settings();
    load_section(stream);
}

void Filter::update_active(const DateTime& when) {
    bool now_active = schedule_.is_active(when);
    if (now_active == active_) return;
    // The cache is touched only on the change from active to inactive, and the message appears
    // only if remove_filter reports true. Records are found by name, so the name must still be the
    // one they were stored under.
    if (!now_active && block_cache().remove_filter(name_)) {
        log_debug("Filter \"" + name_ + "\" is inactive, deleting block cache entries");
    }
    active_ = now_active;
}

bool Filter::user_allowed(const std::string& user) const {
    return users_.accepts(user);
}

void write_setting(Stream& stream, std::string_view key, std::string_view value) {
    std::string line(key);
    line.append(" = ");
    // Cleaning starts behind the " = ", so the key is written as given. Each CR or LF is replaced
    // singly: "a\r\nb" becomes "a", two blanks and "b", and the length stays the same.
    size_t start = line.size();
    line.append(value);
    for (size_t i = start; i < line.size(); ++i) {
        if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
    }
    stream.write_line(line);
}

void write_setting_int(Stream& stream, std::string_view key, uint32_t value) {
    write_setting(stream, key, format_uint(value));
}

void write_setting_bool(Stream& stream, std::string_view key, bool value) {
    write_setting(stream, key, format_bool(value));
}

void write_setting_double(Stream& stream, std::string_view key, double value) {
    write_setting(stream, key, format_double(value, 0, -1));
}

// The prefix must equal the one later passed to parse_url_lists_setting, or the submitted lists
// are not recognised.
std::string render_url_lists(std::string_view label, std::string_view prefix, const UrlMatcher& lists) {
    std::string label_text(label);
    std::string prefix_text(prefix);
    std::string html = html_textarea(label_text + " include", prefix_text + "include_list", lists.include_text(), 0, 52);
    html.append("<br>\r\n");
    html.append(html_textarea(label_text + " exclude", prefix_text + "exclude_list", lists.exclude_text(), 0, 52));
    html.append("<br>\r\n");
    return html;
}

bool parse_url_lists_setting(std::string_view prefix, std::string_view key, const std::string& value,
                             UrlMatcher& lists) {
    // This test must come first, because substr throws when the prefix is longer than the key.
    // With prefix "x_", the key "x_include_list" leaves "include_list".
    if (!text_starts_with(key, prefix)) return false;
    std::string_view side = key.substr(prefix.size());
    if (side == "include") {
        lists.add_include(value);
    } else if (side == "exclude") {
        lists.add_exclude(value);
    } else if (side == "include_list") {
        lists.set_include_text(value);
    } else if (side == "exclude_list") {
        lists.set_exclude_text(value);
    } else {
        return false;
    }
    return true;
}

}  // namespace vesk
