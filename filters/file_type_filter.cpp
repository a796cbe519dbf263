/*
 * Blocks downloads by file type or content type at up to three points of one exchange. The
 * settings object makes a worker for the request head, the response head and the body, all gated
 * by the same applies() test, and each worker keeps its own copy of the switches it needs. Each
 * judges by what is known at its stage, so a download that passes the first can still be stopped
 * by the next. Settings come in through parse_setting and go out through save_settings under keys
 * that it can read back.
 */
#include "filters/file_type_filter.h"

#include <new>

#include "filters/registration.h"
#include "foundation/text/text_util.h"
#include "foundation/web/host_names.h"
#include "foundation/web/html_form.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

FileTypeFilter::FileTypeFilter() = default;

FileTypeFilter::~FileTypeFilter() = default;

std::string FileTypeFilter::type_name() const { return "File Type Filter"; }

std::unique_ptr<Filter> FileTypeFilter::clone() const {
    // The copy constructor is private, which rules out std::make_unique; the nothrow form gives
    // null when the object cannot be allocated.
    return std::unique_ptr<Filter>(new (std::nothrow) FileTypeFilter(*this));
}

void FileTypeFilter::reset_settings() {
    // Every field of this class is put back by hand below, so a new field needs its own line here
    // or it would survive a reset.
    Filter::reset_settings();
    file_types_ = FileTypeBlockSet();
    content_types_.clear();
    keep_same_domain_ = false;
    action_ = FilterAction();
}

bool FileTypeFilter::applies(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return false;
    // Without the switch the lists alone decide, and a request without a Referer is taken too.
    if (!keep_same_domain_) return true;
    // A resource that no page asked for (typed in, no Referer) is left alone, as is one that a
    // page of its own site references.
    const std::string& referrer_host = context->referrer_url().host();
    if (referrer_host.empty()) return false;
    return !same_site(referrer_host, context->request_url().host());
}

std::unique_ptr<HttpRequestFilter> FileTypeFilter::make_http_request_filter(RequestContext* context) const {
    if (!applies(context)) return nullptr;
    return std::make_unique<FileTypeRequestFilter>(*this, context);
}

std::unique_ptr<HttpResponseFilter> FileTypeFilter::make_http_response_filter(RequestContext* context) const {
    if (!applies(context)) return nullptr;
    return std::make_unique<FileTypeResponseFilter>(*this, context);
}

std::unique_ptr<StreamFilter> FileTypeFilter::make_raw_filter(RequestContext* context) const {
    if (!applies(context)) return nullptr;
    return std::make_unique<FileTypeRawFilter>(*this, context);
}

std::string FileTypeFilter::render_settings_form() const {
    std::string html = Filter::render_settings_form();
    html.append(file_types_.render_form("File types to block"));
    html.append(html_textarea("Also block downloads with these Content-Type values", "content_type_list",
                              content_types_.to_text(), 0, 52));
    html.append("<br><br>\r\n");
    html.append(html_checkbox("Don't block references from the same domain", "keep_same_domain", "true",
                              keep_same_domain_));
    html.append("<br><br>\r\n");
    html.append(render_action_chooser("Block mode", "action", action_));
    return html;
}

bool FileTypeFilter::parse_setting(const std::string& key, const std::string& value) {
    // The base class sees the key first, so a key it accepts never reaches the tests below.
    if (Filter::parse_setting(key, value)) return true;
    if (file_types_.parse_setting(key, value) || action_.parse_setting(key, value)) return true;
    if (key == "content_type" || key == "content-type" || key == "content_type_list") {
        // Values add to the set and replace nothing, so several "content_type" lines build one
        // list.
        content_types_.add_list(value);
    } else if (key == "keep_same_domain") {
        keep_same_domain_ = parse_bool(value, false);
    } else {
        return false;
    }
    return true;
}

void FileTypeFilter::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    write_setting_bool(stream, "keep_same_domain", keep_same_domain_);
    file_types_.save_settings(stream);
    content_types_.write_settings(stream, "content_type");
    write_setting(stream, "action", action_.text());
}

FileTypeRequestFilter::FileTypeRequestFilter(const FileTypeFilter& filter, RequestContext* owner)
    : HttpRequestFilter(&filter, owner), content_types_(filter.content_types()), action_(filter.action()) {}

void FileTypeRequestFilter::process(HttpRequest&) {
    ContentKind kind = owner()->content_class();
    // A URL that gives no particular kind is passed over here; the response worker can still catch
    // it by its Content-Type.
    if (kind != kContentAny && content_types_.contains_kind(kind)) apply(action_);
}

FileTypeResponseFilter::FileTypeResponseFilter(const FileTypeFilter& filter, RequestContext* owner)
    : HttpResponseFilter(&filter, owner),
      file_types_(filter.file_types()),
      content_types_(filter.content_types()),
      action_(filter.action()) {}

void FileTypeResponseFilter::process(HttpResponse&) {
    RequestContext* context = owner();
    // One match is enough, and the action is applied once even when both tests would hold.
    if (file_types_.is_blocked(context->get_int()) ||
        content_types_.matches_response(context->content_type_text(), context->response_content_type())) {
        apply(action_);
    }
}

FileTypeRawFilter::FileTypeRawFilter(const FileTypeFilter& filter, RequestContext* owner)
    : RawFilter(&filter, owner, kBufferLimit), file_types_(filter.file_types()), action_(filter.action()) {}

void FileTypeRawFilter::decide() {
    // The type is read now and not in the constructor, because the first bytes may have settled it
    // since. Content types play no part here, as the response head has already been tested for
    // them.
    if (file_types_.is_blocked(owner()->get_int())) apply(action_);
}

std::unique_ptr<Filter> new_file_type_filter() { return std::unique_ptr<Filter>(new (std::nothrow) FileTypeFilter()); }

const FilterTypeRegistrar register_file_type_filter("File Type Filter", new_file_type_filter);

}  // namespace vesk
