/*
 * Creates the built-in classifier stages behind their base classes, so that callers need not
 * include the concrete types; each call makes a new object.
 */
#include "filtering/filter_builtin_stages.h"

#include "filtering/classifier_stages.h"

namespace vesk {

std::unique_ptr<HttpResponseFilter> make_pics_response_stage(RequestContext* owner) {
    return std::make_unique<PicsResponseFilter>(owner);
}

std::unique_ptr<HtmlFilter> make_pics_html_stage(RequestContext* owner) {
    return std::make_unique<PicsHtmlFilter>(owner);
}

std::unique_ptr<StreamFilter> make_classifier_raw_stage(RequestContext* owner) {
    return std::make_unique<ClassifierRawFilter>(owner);
}

}  // namespace vesk
