#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filtering/filter.h"
#include "filtering/html_filter.h"
#include "filtering/http_filter.h"
#include "filtering/image_routines.h"
#include "filtering/raw_filter.h"
#include "foundation/web/url.h"
#include "foundation/web/url_matcher.h"

namespace vesk {

class HtmlTag;
class HtmlText;
class HttpRequest;
class RequestContext;
class Stream;

// Modes of an image size test.
constexpr int32_t kImageSizeAny = 0;
constexpr int32_t kImageSizeMin = 1;
constexpr int32_t kImageSizeExact = 2;

// What takes the place of a filtered picture.
constexpr int32_t kImageDelete = 0;
constexpr int32_t kImageReplace = 1;

// Which pictures an Image Filter takes by their size. A plain value.
struct ImageSizeTest {
    // False in mode any, and in mode min with a minimum of at most 1 by 1 (the ratio aside):
    // every picture then counts whatever its size.
    bool has_criterion() const;
    // Any: always. Min: both sides reach the minimum and width / height (0 for a height of 0)
    // reaches min_ratio less 0.0001. Exact: one of sizes is the same. Other modes: never.
    bool matches(const Size& size) const;

    int32_t match = kImageSizeAny;
    Size min_size;
    double min_ratio = 0;
    // The sizes of exact mode, in the order given; repeats allowed.
    std::vector<Size> sizes;
};

// What takes a filtered picture's place: nothing (delete) or the replacement's picture. A plain
// value.
struct ImageAction {
    int32_t kind = kImageDelete;
    std::string replacement;
};

// The kind a text names: lower-cased, a start of "del" gives delete, of "redir", "repl" or
// "subst" replace; anything else delete.
int32_t parse_image_action(std::string_view text);

// The "Image Filter" type: takes unwanted pictures, frames, Flash movies and image scripts out
// of the traffic by their URL (the src lists) and, optionally, their size. The request head of
// an image asked for by a page the filter's lists take (its Referer) is redirected before it
// reaches the server, an image answer after its first bytes, and pages the lists take lose the
// references. Pages with image maps are noted in the request's map page set; with keep_maps on,
// the pictures they ask for are spared. Touched only under the FilterManager's lock, as every
// Filter.
class ImageFilter : public Filter {
public:
    // The construction values of a Filter; any size (minimum 1 by 1), same-site pictures kept,
    // the src lists taking every picture, delete.
    ImageFilter();
    ~ImageFilter() override;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset; any size (minimum 0 by 0), nothing kept, empty src lists, delete.
    void reset_settings() override;
    // Without a size test: an object for an image URL (.jpg, .gif, .bmp, .swf) that the src
    // lists take, asked for by a page the lists take, unless the page is spared; else null.
    std::unique_ptr<HttpRequestFilter> make_http_request_filter(RequestContext* context) const override;
    // An object for a page the lists take.
    std::unique_ptr<HtmlFilter> make_html_filter(RequestContext* context) const override;
    // An object for every answer to a request the src lists take from a page the lists take,
    // unless the page is spared.
    std::unique_ptr<StreamFilter> make_raw_filter(RequestContext* context) const override;
    // The common form, the src lists, the size settings and the action.
    std::string render_settings_form() const override;
    // The common keys, then min_size, min_width, min_height, min_ratio, size, size_list,
    // size_match, keep_maps, keep_same_domain, action, redirect_to and the src lists.
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, then size_match, min_size, min_ratio, keep_maps, keep_same_domain, one
    // size line per size, action and the src lists.
    void save_settings(Stream& stream) const override;

    // Reads an action text: the trimmed text split at its first ':' into the kind and the
    // trimmed replacement; without ':' the replacement is emptied.
    void parse_action(std::string_view text);
    // "delete"; "replace", and ":" + the replacement when there is one.
    std::string action_text() const;

    const ImageSizeTest& size_test() const { return size_test_; }
    const ImageAction& action() const { return action_; }
    const UrlMatcher& src_lists() const { return src_lists_; }
    bool keep_maps() const { return keep_maps_; }
    bool keep_same_domain() const { return keep_same_domain_; }

private:
    ImageFilter(const ImageFilter& other) = default;

    // The size settings block of the form.
    std::string render_size_settings() const;
    // Whether the request's pictures are spared whatever their URL: its page (the Referer) has
    // an image map and keep_maps is on, or it is on the picture's site and keep_same_domain is
    // on.
    bool spares(RequestContext& context) const;

    ImageSizeTest size_test_;
    bool keep_maps_ = false;
    bool keep_same_domain_ = true;
    UrlMatcher src_lists_;
    ImageAction action_;
};

// On the request head of an image: redirects it to the replacement, or to the proxy's
// null.gif (null.swf for a Flash movie).
class ImageRequestFilter : public HttpRequestFilter {
public:
    ImageRequestFilter(const ImageFilter& filter, RequestContext* owner);

    void process(HttpRequest& request) override;

private:
    ImageAction action_;
};

// On an answer's first 8192 bytes: an image or animation (by the sniffed file type) that passes
// the size test is redirected to the replacement of its kind, or to null.gif (null.swf for a
// Flash movie).
class ImageRawFilter : public RawFilter {
public:
    static constexpr uint32_t kBufferLimit = 8192;

    ImageRawFilter(const ImageFilter& filter, RequestContext* owner);

protected:
    void decide() override;

private:
    ImageSizeTest size_test_;
    ImageAction action_;
};

// On a page: listed img tags become the proxy's 1x1 null.gif (followed by link.gif inside a
// link) or the replacement, listed iframes a frame of null.html or the replacement, listed
// Flash objects one token, listed script elements an empty text, and small scripts that write
// or name a listed picture lose their code. An img inside a link to a listed URL counts as
// listed. Pages with image maps are noted in the map page set. Never blocks the page; the
// changes are logged as crunch records.
class ImageHtmlFilter : public HtmlFilter {
public:
    // Longer script texts are not looked through for picture URLs.
    static constexpr size_t kLongestCheckedScript = 2000;

    ImageHtmlFilter(const ImageFilter& filter, RequestContext* owner);

    bool next_token(std::unique_ptr<HtmlToken>& token) override;

    // The picture that keeps a link clickable once its image is gone: an img of the proxy's
    // link.gif without a border.
    std::string link_image_tag();

private:
    void rewrite_picture(std::unique_ptr<HtmlToken>& token, HtmlTag& tag);
    void replace_frame(std::unique_ptr<HtmlToken>& token, HtmlTag& tag);
    void replace_image(HtmlTag& tag);
    void note_link(const HtmlTag& tag);
    void rewrite_script(std::unique_ptr<HtmlToken>& token, HtmlTag& tag);
    // The object element that starts with the token, queued; the token becomes the element's
    // replacement, or its first token when the element stays.
    void rewrite_flash(std::unique_ptr<HtmlToken>& token);
    void check_script_text(HtmlText& text);
    // Empties the script text when the URL, made absolute against the page, is listed; true
    // when it did.
    bool delete_script_referencing(HtmlText& text, const std::string& url);
    // The reference made absolute against the page.
    Url resolved(std::string_view reference) const;
    // The picture's src made absolute against the page; the last one is kept, as a page names
    // the same picture many times (and every picture another filter replaced, by one address).
    const Url& resolved_picture(std::string_view src);
    bool same_site_as_page(const Url& url) const;
    void note_map_page();

    ImageSizeTest size_test_;
    bool keep_maps_;
    bool keep_same_domain_;
    UrlMatcher src_lists_;
    ImageAction action_;
    Url page_url_;
    // Whether the text of script elements is looked through (delete without a size test or
    // kept maps).
    bool checks_script_text_;
    bool in_link_ = false;
    std::string link_href_;
    bool in_script_ = false;
    std::string picture_src_;  // empty until a picture is resolved; a picture's src never is
    Url picture_;
};

// A new Image Filter with its construction values; null when memory runs out. The caller owns
// it.
std::unique_ptr<Filter> new_image_filter();

}  // namespace vesk
