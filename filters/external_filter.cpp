/*
 * Holds a command line as a filter setting and hands it, for text responses that the URL lists
 * take, to an ExternalRawFilter made for that response. The command comes in through
 * parse_setting(), and the form and the saved settings give it out again.
 */
#include "filters/external_filter.h"

#include <new>

#include "filters/registration.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "server/request_context.h"

namespace vesk {

ExternalFilter::ExternalFilter() = default;

ExternalFilter::~ExternalFilter() = default;

std::string ExternalFilter::type_name() const { return "External Filter"; }

std::unique_ptr<Filter> ExternalFilter::clone() const {
    return std::unique_ptr<Filter>(new (std::nothrow) ExternalFilter(*this));
}

void ExternalFilter::reset_settings() {
    Filter::reset_settings();
    command_.clear();
}

std::unique_ptr<ExternalRawFilter> ExternalFilter::make_external_raw_filter(RequestContext* context) const {
    // An empty command, as after reset_settings(), turns the filter off. The type is compared by
    // its beginning and without case, so Text/HTML passes and image/png does not.
    if (command_.empty() || !text_starts_with_nocase(context->response_content_type(), "text")) return nullptr;
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<ExternalRawFilter>(this, context, command_);
}

std::string ExternalFilter::render_settings_form() const {
    return Filter::render_settings_form() + html_text_input("Command line", "command", command_, 40, false) +
           "<br>\r\n";
}

bool ExternalFilter::parse_setting(const std::string& key, const std::string& value) {
    if (Filter::parse_setting(key, value)) return true;
    if (key != "command") return false;
    // Stored as given, without a check; an empty value is accepted too.
    command_ = value;
    return true;
}

void ExternalFilter::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    write_setting(stream, "command", command_);
}

std::unique_ptr<Filter> new_external_filter() { return std::unique_ptr<Filter>(new (std::nothrow) ExternalFilter()); }

const FilterTypeRegistrar register_external_filter("External Filter", new_external_filter);

}  // namespace vesk
