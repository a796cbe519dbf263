#include "filtering/filter_builtin_stages.h"

#include "filtering/html_filter.h"
#include "filtering/http_filter.h"
#include "filtering/stream_filter.h"

namespace vesk {

std::unique_ptr<HttpResponseFilter> make_pics_response_stage(RequestContext*) {
    return nullptr;
}

std::unique_ptr<HtmlFilter> make_pics_html_stage(RequestContext*) {
    return nullptr;
}

std::unique_ptr<StreamFilter> make_classifier_raw_stage(RequestContext*) {
    return nullptr;
}

}  // namespace vesk
