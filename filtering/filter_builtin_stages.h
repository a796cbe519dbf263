#pragma once

#include <memory>

namespace vesk {

class HtmlFilter;
class HttpResponseFilter;
class RequestContext;
class StreamFilter;

// The built-in classifier stages that open every response chain, before the configured
// filters: the response head's label reader, the page's meta-tag reader and the body's
// classifier (filtering/classifier_stages.h). The caller owns what is made.
std::unique_ptr<HttpResponseFilter> make_pics_response_stage(RequestContext* owner);
std::unique_ptr<HtmlFilter> make_pics_html_stage(RequestContext* owner);
std::unique_ptr<StreamFilter> make_classifier_raw_stage(RequestContext* owner);

}  // namespace vesk
