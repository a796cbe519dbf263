#pragma once

#include <memory>
#include <string>

#include "filtering/file_type.h"
#include "filtering/filter.h"
#include "filtering/filter_action.h"
#include "filtering/http_filter.h"
#include "filtering/raw_filter.h"
#include "foundation/web/content_type_set.h"

namespace vesk {

class HttpRequest;
class HttpResponse;
class RequestContext;

// The "File Type Filter" type: blocks downloads by what they are: by the class of the file
// type the URL names or the body's first bytes show, and by a list of Content-Type values. It
// can spare resources that a page of the same site references. Touched only under the
// FilterManager's lock, as every Filter.
class FileTypeFilter : public Filter {
public:
    // The construction values of a Filter; no switch on, no content types, disconnect.
    FileTypeFilter();
    ~FileTypeFilter() override;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset; every switch off, no content types, keep_same_domain off, disconnect.
    void reset_settings() override;
    // Each an object when the filter takes part in the request (applies).
    std::unique_ptr<HttpRequestFilter> make_http_request_filter(RequestContext* context) const override;
    std::unique_ptr<HttpResponseFilter> make_http_response_filter(RequestContext* context) const override;
    std::unique_ptr<StreamFilter> make_raw_filter(RequestContext* context) const override;
    // The common form, the eight switches, the content types, keep_same_domain and the action.
    std::string render_settings_form() const override;
    // The common keys, the eight switches, "content_type" (also "content-type" and
    // "content_type_list", adding up), "keep_same_domain", "action" and "redirect_to".
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, keep_same_domain, the switches, the content types and the action.
    void save_settings(Stream& stream) const override;

    // Whether the request concerns the filter: its lists take the URL and, with
    // keep_same_domain, the request came from a page (a Referer) of another site.
    bool applies(RequestContext* context) const;

    const FileTypeBlockSet& file_types() const { return file_types_; }
    const ContentTypeSet& content_types() const { return content_types_; }
    bool keep_same_domain() const { return keep_same_domain_; }
    const FilterAction& action() const { return action_; }

private:
    FileTypeFilter(const FileTypeFilter& other) = default;

    FileTypeBlockSet file_types_;
    ContentTypeSet content_types_;
    bool keep_same_domain_ = false;
    FilterAction action_;
};

// On the request head: applies the action when the URL's content class is listed.
class FileTypeRequestFilter : public HttpRequestFilter {
public:
    FileTypeRequestFilter(const FileTypeFilter& filter, RequestContext* owner);

    void process(HttpRequest& request) override;

private:
    ContentTypeSet content_types_;
    FilterAction action_;
};

// On the response head: applies the action when the file type noted from the URL is blocked,
// or the response's content type is listed.
class FileTypeResponseFilter : public HttpResponseFilter {
public:
    FileTypeResponseFilter(const FileTypeFilter& filter, RequestContext* owner);

    void process(HttpResponse& response) override;

private:
    FileTypeBlockSet file_types_;
    ContentTypeSet content_types_;
    FilterAction action_;
};

// On the body: once its first 1024 bytes are held (the classifier, which runs first, has
// sniffed the file type by then), applies the action when that type is blocked.
class FileTypeRawFilter : public RawFilter {
public:
    static constexpr uint32_t kBufferLimit = 1024;

    FileTypeRawFilter(const FileTypeFilter& filter, RequestContext* owner);

protected:
    void decide() override;

private:
    FileTypeBlockSet file_types_;
    FilterAction action_;
};

// A new File Type Filter with its construction values; null when memory runs out. The caller
// owns it.
std::unique_ptr<Filter> new_file_type_filter();

}  // namespace vesk
