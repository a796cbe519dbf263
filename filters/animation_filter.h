#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filtering/filter.h"
#include "filtering/raw_filter.h"
#include "foundation/web/url_matcher.h"

namespace vesk {

class RequestContext;
class Stream;

// The "Animation Filter" type: animated GIFs play once. For an image answer whose Referer the
// filter's lists take and whose URL its src lists take, the looping block among the first
// 8192 bytes is switched off in place; nothing is ever blocked and the length stays. Touched
// only under the FilterManager's lock, as every Filter.
class AnimationFilter : public Filter {
public:
    // The construction values of a Filter; the src lists take every image.
    AnimationFilter();
    ~AnimationFilter() override;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset; the src lists take nothing.
    void reset_settings() override;
    // An object for an answer whose Content-Type names an image ("image" or "gif" in it), when
    // the lists take the Referer and the src lists the request URL; null otherwise.
    std::unique_ptr<StreamFilter> make_raw_filter(RequestContext* context) const override;
    // The common form, then the src lists ("Image URL").
    std::string render_settings_form() const override;
    // The common keys, then src_include, src_exclude, src_include_list and src_exclude_list.
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, then the src lists as "src_include" and "src_exclude" lines.
    void save_settings(Stream& stream) const override;

    const UrlMatcher& src_lists() const { return src_lists_; }

private:
    AnimationFilter(const AnimationFilter& other) = default;

    UrlMatcher src_lists_;
};

// The per-request object of an Animation Filter: holds back the first 8192 bytes of the body,
// turns off the GIF looping block among them and logs that it did. Used by the request's worker
// thread.
class AnimationRawFilter : public RawFilter {
public:
    static constexpr uint32_t kBufferLimit = 8192;

    AnimationRawFilter(const AnimationFilter& filter, RequestContext* owner);

protected:
    void decide() override;
};

// A new Animation Filter with its construction values; null when memory runs out. The caller
// owns it.
std::unique_ptr<Filter> new_animation_filter();

}  // namespace vesk
