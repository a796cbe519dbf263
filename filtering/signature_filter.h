#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "filtering/filter.h"
#include "filtering/html_filter.h"
#include "filtering/signature_list.h"
#include "foundation/runtime/copy_on_write.h"

namespace vesk {

class RequestContext;
class Stream;

// The configuration shared by the filter types that remove page parts carrying one of their
// signatures: the signature list with its lines ("string", "string_list") and its editor field.
// Each concrete type adds its type name, clone and HTML filter. The list is handed to the
// per-request objects read-only, so a page never copies it; a change after that makes the
// filter a list of its own. Touched only under the FilterManager's lock, as every Filter.
class SignatureFilter : public Filter {
public:
    // The common reset, then no signatures.
    void reset_settings() override;
    // The common form, then the "Strings" text area of one signature per line.
    std::string render_settings_form() const override;
    // The common keys, then "string" (one signature) and "string_list" (one per line, trimmed).
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, then one "string" line per signature in list order.
    void save_settings(Stream& stream) const override;

    const SignatureList& signatures() const { return signatures_.get(); }
    // The list for a per-request object; it stays as it is whatever the filter is changed to.
    std::shared_ptr<const SignatureList> share_signatures() const { return signatures_.share(); }

protected:
    SignatureFilter() = default;
    SignatureFilter(const SignatureFilter& other) = default;

private:
    CopyOnWrite<SignatureList> signatures_;
};

// The base of the per-request HTML filters of the signature types: the filter's list, the
// signature last found (match) and the start of the page part it removes (deleted). Used by
// the request's worker thread.
class SignatureHtmlFilter : public HtmlFilter {
public:
    SignatureHtmlFilter(const SignatureFilter& filter, RequestContext* owner);

protected:
    // A "deleted" record of the removed part with the "match" that caused it, when the filter
    // logs.
    void log_match();
    const SignatureList& signatures() const { return *signatures_; }

    std::string match_;
    std::string deleted_;

private:
    std::shared_ptr<const SignatureList> signatures_;
};

// A text token with no text, put in the place of a removed part.
std::unique_ptr<HtmlToken> make_empty_text_token();

}  // namespace vesk
