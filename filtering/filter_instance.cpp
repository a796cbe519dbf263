/*
 * Carries what one filter decides about one request. block and redirect, reached directly or
 * through apply, store the result, add a block cache entry for the URL and user, and write a log
 * record; verdict later turns the stored result into the answer for the caller. Without an owner
 * the result is still stored, but nothing is cached or logged. The free functions at the end
 * choose a replacement that suits the kind of content the browser asked for.
 */
#include "filtering/filter_instance.h"

#include "filtering/block_cache.h"
#include "filtering/crunch_log.h"
#include "filtering/filter.h"
#include "foundation/text/text_util.h"
#include "foundation/web/content_kind.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

namespace {

// A picture kind: image/* and the bitmap types, not Flash.
bool is_picture_kind(ContentKind kind) {
    return content_kind_is_image(kind) && kind != kContentFlash;
}

// Parameters are cut off before the lookup: "Image/GIF; q=1" becomes "image/gif". Without a
// semicolon, find gives npos and substr keeps the whole text.
ContentKind kind_of_content_type(const std::string& content_type_text) {
    std::string mime = to_lower(trim(std::string_view(content_type_text).substr(0, content_type_text.find(';'))));
    return content_kind_of_mime(mime);
}

}  // namespace

// The name and the logging switch are copied and the filter pointer is not stored here. A null
// filter gives an empty name with logging on.
FilterInstance::FilterInstance(const Filter* filter, RequestContext* owner)
    : owner_(owner),
      filter_name_(filter ? filter->name() : std::string()),
      logging_(filter ? filter->logging() : true) {}

FilterInstance::~FilterInstance() = default;

void FilterInstance::block() {
    result_ = kFilterResultBlocked;
    BlockEntry entry = make_block_entry(kActionDisconnect, "");
    if (owner_) owner_->filter_services().block_cache->add(owner_->request_url(), user(), entry);
    log_action("blocked", "", "", "");
}

void FilterInstance::redirect(const std::string& url) {
    result_ = kFilterResultRedirected;
    target_ = url;
    BlockEntry entry = make_block_entry(kActionRedirect, url);
    if (owner_) owner_->filter_services().block_cache->add(owner_->request_url(), user(), entry);
    log_action("redirected", url, "", "");
}

// Any kind other than disconnect is treated as a redirect.
void FilterInstance::apply(const FilterAction& action) {
    if (action.kind == kActionDisconnect) {
        block();
        return;
    }
    Url request_url = owner_ ? owner_->request_url() : Url();
    redirect(replacement_name(request_url, action.target, content_type()));
}

BlockEntry FilterInstance::make_block_entry(int kind, const std::string& target) const {
    return BlockEntry(filter_name_, kind, target, true);
}

std::string FilterInstance::user() const {
    return owner_ ? owner_->user() : std::string();
}

std::string FilterInstance::content_type() const {
    return owner_ ? owner_->content_type_text() : std::string();
}

void FilterInstance::log_action(const std::string& name1, const std::string& value1,
                                const std::string& name2, const std::string& value2) {
    if (!logging_ || !owner_) return;
    owner_->filter_services().crunch_log->write_record(filter_name_, user(), owner_->request_url().to_string(),
                                                        owner_->referrer_url().to_string(), name1, value1, name2,
                                                        value2);
}

FilterVerdict FilterInstance::verdict() const {
    if (result_ == kFilterResultBlocked) return FilterVerdict::abort();
    if (result_ == kFilterResultRedirected) return FilterVerdict::redirect(target_);
    return FilterVerdict::go_on();
}

// Takes over the outcome only, without adding a second cache entry or log record; the name and
// logging switch stay this object's own.
void FilterInstance::copy_result(const FilterInstance& other) {
    result_ = other.result_;
    target_ = other.target_;
}

std::string replacement_name(const Url& request_url, const std::string& target,
                             const std::string& content_type_text) {
    ContentKind asked = kind_of_content_type(content_type_text);
    // The declared content type decides first; the extension in the URL path is consulted only
    // when the type names no kind.
    if (asked == kContentAny) asked = content_kind_of_path(request_url.path());
    if (!target.empty()) {
        ContentKind given = content_kind_of_path(Url(target, false).path());
        // An HTML target is accepted whatever was asked for. Otherwise a picture request whose
        // target is of a known non-picture kind, such as Flash, gets "null.gif", and a Flash
        // request with a known other kind gets "null.swf". A target of unknown kind is used as it
        // stands.
        if (given == kContentHtml) return target;
        if (is_picture_kind(asked) && given != kContentAny && !is_picture_kind(given)) return "null.gif";
        if (asked == kContentFlash && given != kContentAny && given != asked) return "null.swf";
        return target;
    }
    if (asked == kContentHtml) return "null.html";
    return "null." + content_kind_extension(asked);
}

std::string image_replacement_name(const std::string& name, bool flash) {
    if (!name.empty()) {
        ContentKind kind = content_kind_of_path(name);
        // A name of unknown kind gets the benefit of the doubt; only a known non-image kind is
        // replaced. The flash flag matters just for the fallback.
        if (kind == kContentAny || content_kind_is_image(kind)) return name;
    }
    return flash ? "null.swf" : "null.gif";
}

std::string html_replacement_name(const std::string& name) {
    return name.empty() ? "null.html" : name;
}

}  // namespace vesk
