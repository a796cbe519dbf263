/*
 * Stops GIF animations from looping by editing the start of an image body. The filter holds two
 * sets of URL lists, the common ones for the referring page and its own for the image, and
 * make_raw_filter creates a per-request object only when both apply. That object gathers bytes up
 * to its limit, and decide then changes them in place. Settings pass through the base class first,
 * then the image lists.
 */
#include "filters/animation_filter.h"

#include <new>

#include "filtering/image_routines.h"
#include "filters/registration.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

AnimationFilter::AnimationFilter() = default;

AnimationFilter::~AnimationFilter() = default;

std::string AnimationFilter::type_name() const { return "Animation Filter"; }

// The copy constructor is private, so make_unique could not be used here; the nothrow form gives
// null when the object cannot be allocated.
std::unique_ptr<Filter> AnimationFilter::clone() const {
    return std::unique_ptr<Filter>(new (std::nothrow) AnimationFilter(*this));
}

void AnimationFilter::reset_settings() {
    Filter::reset_settings();
    src_lists_.clear();
}

std::unique_ptr<StreamFilter> AnimationFilter::make_raw_filter(RequestContext* context) const {
    if (!is_image_content_type(context->response_content_type())) return nullptr;
    // The page's address is tested against the common lists and the image's own address against
    // src_lists_; failing either leaves the image alone.
    if (!url_lists().applies(context->referrer_url()) || !src_lists_.applies(context->request_url())) return nullptr;
    return std::make_unique<AnimationRawFilter>(*this, context);
}

std::string AnimationFilter::render_settings_form() const {
    return Filter::render_settings_form() + render_url_lists("Image URL", "src_", src_lists_);
}

bool AnimationFilter::parse_setting(const std::string& key, const std::string& value) {
    return Filter::parse_setting(key, value) || parse_url_lists_setting("src_", key, value, src_lists_);
}

void AnimationFilter::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    src_lists_.write_lines(stream, "src_include", "src_exclude");
}

AnimationRawFilter::AnimationRawFilter(const AnimationFilter& filter, RequestContext* owner)
    : RawFilter(&filter, owner, kBufferLimit) {
    // Room for the full 8192 bytes is taken at once, so filling up to the limit needs no regrowth.
    buffer().reserve(kBufferLimit);
}

// A record is written only when gif_disable_loop reports a change, so other images leave no trace
// in the log.
void AnimationRawFilter::decide() {
    // The record names no field: the filter, the user, the image and its page say it all.
    if (gif_disable_loop(buffer())) log_action("", "", "", "");
}

std::unique_ptr<Filter> new_animation_filter() {
    return std::unique_ptr<Filter>(new (std::nothrow) AnimationFilter());
}

// Constructed during static initialization, which hands over the factory without a call from
// elsewhere. The name equals the one type_name returns.
const FilterTypeRegistrar register_animation_filter("Animation Filter", new_animation_filter);

}  // namespace vesk
