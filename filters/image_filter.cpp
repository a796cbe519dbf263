/*
 * Removes or replaces pictures, frames, Flash objects and scripts by URL, size and site. A picture
 * can be stopped at its request when the URL is enough, at its first body bytes when type or size
 * must be known, or in the page that references it. For a picture request the page is the Referer;
 * for HTML it is the request URL. The HTML worker remembers the open link and script between
 * tokens, so it needs them in document order. It also notes pages with image maps in a shared
 * cache, which later picture requests consult.
 */
#include "filters/image_filter.h"

#include <new>

#include "filtering/file_type.h"
#include "filtering/map_page_cache.h"
#include "filters/registration.h"
#include "foundation/io/path.h"
#include "foundation/io/stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/host_names.h"
#include "foundation/web/html_form.h"
#include "foundation/web/html_token.h"
#include "server/request_context.h"

namespace vesk {

namespace {

using namespace std::string_view_literals;

// Slack for a ratio that is the minimum but for rounding (468 / 60 against 7.8).
constexpr double kRatioSlack = 0.0001;

// An attribute's value; empty when it is missing or written without a value. Valid until the
// tag changes.
std::string_view value_of(const HtmlTag& tag, std::string_view lower_key) {
    std::string_view value = tag.attribute_view(lower_key);
    return value == kHtmlNoValue ? std::string_view() : value;
}

// The size of a picture by its tag: the width and height attributes when either is there (not
// checked for validity), else a size named in its src.
bool image_size_from_tag(const HtmlTag& tag, Size& size) {
    std::string_view width = value_of(tag, "width");
    std::string_view height = value_of(tag, "height");
    // One attribute is enough: a width of 468 without a height gives 468 x 0, and the src is not
    // searched.
    if (!width.empty() || !height.empty()) {
        size.width = to_int(width, 0);
        size.height = to_int(height, 0);
        return true;
    }
    return image_size_from_url(value_of(tag, "src"), size);
}

// Either mark will do, the classid fragment or the type; end tags are turned away first.
bool is_flash_object(const HtmlTag& tag) {
    return tag.is_opening() && (text_contains_nocase(value_of(tag, "classid"), "D27CDB6E") ||
                                text_contains_nocase(value_of(tag, "type"), "shockwave"));
}

// The URL of the first "http://" that follows a quote character at index 2 or later, up to the
// next such quote.
bool find_quoted_http_url(std::string_view text, std::string& url) {
    size_t start = text.find("http://");
    if (start == std::string_view::npos || start < 2) return false;
    char quote = text[start - 1];
    if (quote != '"' && quote != '\'') return false;
    // Looks for the same quote character that opened the string, so the other kind may occur
    // inside the URL. An unclosed string gives false.
    size_t end = text.find(quote, start);
    if (end == std::string_view::npos) return false;
    url.assign(text.substr(start, end - start));
    return true;
}

// The quoted src of the first "<img" that the first "document.write" writes.
bool find_document_write_image(std::string_view text, std::string& url) {
    // Each search starts behind the last match: 14 is the length of "document.write", 5 passes
    // "<img" and the character after it, and 4 passes "src=".
    int write = find_nocase(text, 0, "document.write", 14);
    if (write < 0) return false;
    int image = find_nocase(text, static_cast<size_t>(write) + 14, "<img", 4);
    if (image < 0) return false;
    int src = find_nocase(text, static_cast<size_t>(image) + 5, "src=", 4);
    if (src < 0) return false;
    size_t start = static_cast<size_t>(src) + 4;
    if (start >= text.size() || (text[start] != '"' && text[start] != '\'')) return false;
    size_t end = text.find(text[start], start + 1);
    if (end == std::string_view::npos) return false;
    // Takes what lies between the quotes: with the opening one at 25 and the closing one at 31,
    // five characters from 26 on.
    url.assign(text.substr(start + 1, end - start - 1));
    return true;
}

}  // namespace

bool ImageSizeTest::has_criterion() const {
    if (match == kImageSizeAny) return false;
    // A minimum of 1 x 1, the constructor's value, is no test. Callers ask this before matches(),
    // so without a criterion no size has to be found.
    return !(match == kImageSizeMin && min_size.width <= 1 && min_size.height <= 1);
}

bool ImageSizeTest::matches(const Size& size) const {
    switch (match) {
        case kImageSizeAny:
            return true;
        case kImageSizeMin: {
            // A height of 0 would divide by zero, so the ratio is then taken as 0. With a minimum
            // of 7.8, 468 x 60 passes and 300 x 250, at 1.2, does not.
            double ratio = size.height == 0 ? 0.0 : static_cast<double>(size.width) / size.height;
            return size.width >= min_size.width && size.height >= min_size.height && ratio >= min_ratio - kRatioSlack;
        }
        case kImageSizeExact:
            // An empty list matches no size.
            for (const Size& listed : sizes) {
                if (listed == size) return true;
            }
            return false;
        // An unknown mode matches nothing, so it blocks nothing.
        default:
            return false;
    }
}

// Only the beginning of the word counts. The form sends "redirect" and the settings hold
// "replace", and both mean replacement; text that is not recognised means deletion.
int32_t parse_image_action(std::string_view text) {
    std::string kind = to_lower(text);
    if (text_starts_with(kind, "del")) return kImageDelete;
    if (text_starts_with(kind, "redir") || text_starts_with(kind, "repl") || text_starts_with(kind, "subst"))
        return kImageReplace;
    return kImageDelete;
}

ImageFilter::ImageFilter() { size_test_.min_size = Size{1, 1}; }

ImageFilter::~ImageFilter() = default;

std::string ImageFilter::type_name() const { return "Image Filter"; }

std::unique_ptr<Filter> ImageFilter::clone() const {
    return std::unique_ptr<Filter>(new (std::nothrow) ImageFilter(*this));
}

void ImageFilter::reset_settings() {
    Filter::reset_settings();
    size_test_ = ImageSizeTest();
    keep_maps_ = false;
    keep_same_domain_ = false;
    src_lists_.clear();
    action_ = ImageAction();
}

// Tells whether the picture is let through because of the page it belongs to. Both the request and
// the body worker are withheld in that case.
bool ImageFilter::spares(RequestContext& context) const {
    // The cache is searched by the Referer's text, the counterpart of the page URL that
    // note_map_page() stores. A page that has not been noted spares nothing.
    const Url& page = context.referrer_url();
    if (keep_maps_ && context.filter_services().map_pages->contains(page.to_string())) return true;
    // A request without a Referer is never from the picture's own site.
    return keep_same_domain_ && !page.host().empty() && same_site(page.host(), context.request_url().host());
}

std::unique_ptr<HttpRequestFilter> ImageFilter::make_http_request_filter(RequestContext* context) const {
    // With a size test only the picture's bytes can tell.
    if (size_test_.has_criterion() || spares(*context)) return nullptr;
    const Url& picture = context->request_url();
    // Before the response, the URL is the only sign that this is a picture. The page lists judge
    // the Referer and the source lists the picture itself.
    if (!is_image_url(picture) || !url_lists().applies(context->referrer_url()) || !src_lists_.applies(picture))
        return nullptr;
    return std::make_unique<ImageRequestFilter>(*this, context);
}

std::unique_ptr<HtmlFilter> ImageFilter::make_html_filter(RequestContext* context) const {
    // The keep switches are not tested here, because they depend on each picture; the worker
    // applies them tag by tag.
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<ImageHtmlFilter>(*this, context);
}

std::unique_ptr<StreamFilter> ImageFilter::make_raw_filter(RequestContext* context) const {
    if (spares(*context)) return nullptr;
    // The URL need not look like a picture, since decide() goes by the file type found.
    if (!url_lists().applies(context->referrer_url()) || !src_lists_.applies(context->request_url())) return nullptr;
    return std::make_unique<ImageRawFilter>(*this, context);
}

std::string ImageFilter::render_settings_form() const {
    std::string html = Filter::render_settings_form();
    // The "src_" prefix must be the one that parse_setting() hands to parse_url_lists_setting(),
    // or the lists would not come back from the form.
    html.append(render_url_lists("Image/link URL", "src_", src_lists_));
    html.append("<br>\r\n");
    html.append(render_size_settings());
    html.append("<br>\r\n");
    html.append(html_label("Image block mode", "action"));
    html.append(":<br>\r\n");
    html.append(html_radio("Delete", "action", "delete", action_.kind == kImageDelete));
    html.append("<br>\r\n");
    html.append(html_radio("Replace with", "action", "redirect", action_.kind == kImageReplace));
    html.append(html_text_input("", "redirect_to", action_.replacement, 40, false));
    html.append("<br>\r\n");
    return html;
}

std::string ImageFilter::render_size_settings() const {
    const int32_t mode = size_test_.match;
    std::string sizes;
    // One size per line, the layout in which "size_list" is read.
    for (const Size& size : size_test_.sizes) sizes.append(size.text()).append("\r\n");
    std::string html = "Size match mode:<br>\r\n<table border=0 cellspacing=0 cellpadding=0>\r\n<tr><td>";
    html.append(html_radio("Any", "size_match", "any", mode == kImageSizeAny));
    html.append("</td><td>&nbsp;</td></tr>\r\n<tr><td>");
    html.append(html_radio("Min. size & ratio:", "size_match", "min", mode == kImageSizeMin));
    html.append("</td><td>&nbsp;</td><td>");
    html.append(html_text_input("", "min_width", format_int(size_test_.min_size.width), 4, false));
    html.append(" x ");
    html.append(html_text_input("", "min_height", format_int(size_test_.min_size.height), 4, false));
    html.append("&nbsp;&nbsp;");
    html.append(html_text_input("W/H", "min_ratio", format_double(size_test_.min_ratio, 0, -1), 6, false));
    html.append("</td></tr>\r\n<tr valign=\"top\"><td>");
    html.append(html_radio("Exact, one of:", "size_match", "exact", mode == kImageSizeExact));
    html.append("</td><td>&nbsp;</td><td>");
    html.append(html_textarea("", "size_list", sizes, 0, 9));
    html.append("</td></tr>\r\n</table>\r\n");
    html.append(html_checkbox("Keep images from the same domain", "keep_same_domain", "true", keep_same_domain_));
    html.append("<br>\r\n");
    html.append(html_checkbox("Keep image maps", "keep_maps", "true", keep_maps_));
    html.append("<br>\r\n");
    return html;
}

bool ImageFilter::parse_setting(const std::string& key, const std::string& value) {
    if (Filter::parse_setting(key, value)) return true;
    if (key == "min_size") {
        size_test_.min_size.parse(value);
    } else if (key == "min_width") {
        size_test_.min_size.width = to_int(value, 0);
    } else if (key == "min_height") {
        size_test_.min_size.height = to_int(value, 0);
    } else if (key == "min_ratio") {
        size_test_.min_ratio = to_double(value, 0);
    } else if (key == "size") {
        // Adds to the list, as "size_list" does; neither empties it first.
        size_test_.sizes.emplace_back().parse(value);
    } else if (key == "size_list") {
        std::string line;
        for (size_t position = 0; next_line(value, line, position);) {
            std::string size = trim(line);
            if (!size.empty()) size_test_.sizes.emplace_back().parse(size);
        }
    } else if (key == "size_match") {
        std::string mode = to_lower(value);
        // Anything but "min" and "exact" turns the size test off.
        size_test_.match = mode == "min" ? kImageSizeMin : mode == "exact" ? kImageSizeExact : kImageSizeAny;
    } else if (key == "keep_maps") {
        keep_maps_ = parse_bool(value, false);
    } else if (key == "keep_same_domain") {
        keep_same_domain_ = parse_bool(value, false);
    } else if (key == "action") {
        // Overwrites the replacement too, clearing it when the value has no colon. "redirect_to"
        // therefore has to come after "action", which is the order of the form's fields.
        parse_action(value);
    } else if (key == "redirect_to") {
        action_.replacement = value;
    } else {
        // Keys unknown so far are tried as source list keys, and the result tells the caller
        // whether this one was taken.
        return parse_url_lists_setting("src_", key, value, src_lists_);
    }
    return true;
}

void ImageFilter::save_settings(Stream& stream) const {
    static constexpr const char* kModeNames[] = {"any", "min", "exact"};
    Filter::save_settings(stream);
    const int32_t mode = size_test_.match;
    // The mode is the index into the names, so their order must follow the constants. A value out
    // of range is written as "any".
    write_setting(stream, "size_match", kModeNames[mode >= kImageSizeAny && mode <= kImageSizeExact ? mode : 0]);
    write_setting(stream, "min_size", size_test_.min_size.text());
    write_setting_double(stream, "min_ratio", size_test_.min_ratio);
    write_setting_bool(stream, "keep_maps", keep_maps_);
    write_setting_bool(stream, "keep_same_domain", keep_same_domain_);
    for (const Size& size : size_test_.sizes) write_setting(stream, "size", size.text());
    write_setting(stream, "action", action_text());
    src_lists_.write_lines(stream, "src_include", "src_exclude");
}

void ImageFilter::parse_action(std::string_view text) {
    std::string trimmed = trim(text);
    // Splits at the first colon: "replace:ad.gif" gives replacement with "ad.gif", and a
    // replacement that is a full URL keeps its own colons.
    size_t colon = trimmed.find(':');
    if (colon == std::string::npos) {
        action_.kind = parse_image_action(trimmed);
        action_.replacement.clear();
        return;
    }
    action_.kind = parse_image_action(trim(std::string_view(trimmed).substr(0, colon)));
    action_.replacement = trim(std::string_view(trimmed).substr(colon + 1));
}

// Writes the form that parse_action() reads, so kind and replacement survive saving and loading.
std::string ImageFilter::action_text() const {
    if (action_.kind != kImageReplace) return "delete";
    return action_.replacement.empty() ? "replace" : "replace:" + action_.replacement;
}

ImageRequestFilter::ImageRequestFilter(const ImageFilter& filter, RequestContext* owner)
    : HttpRequestFilter(&filter, owner), action_(filter.action()) {}

void ImageRequestFilter::process(HttpRequest&) {
    bool flash = has_extension(owner()->request_url().path(), "swf");
    // When deleting, a replacement that is still configured is ignored.
    redirect(image_replacement_name(action_.kind == kImageReplace ? action_.replacement : "", flash));
}

ImageRawFilter::ImageRawFilter(const ImageFilter& filter, RequestContext* owner)
    : RawFilter(&filter, owner, kBufferLimit), size_test_(filter.size_test()), action_(filter.action()) {
    // Room for the full limit is taken at once, so the buffer need not grow while it fills up to
    // it.
    buffer().reserve(kBufferLimit);
}

void ImageRawFilter::decide() {
    const FileType type = owner()->get_int();
    const FileType type_class = file_type_class(type);
    // Text, archives and other classes pass, even if their URL is on the source lists.
    if (type_class != kFileClassImage && type_class != kFileClassAnimation) return;
    if (size_test_.has_criterion()) {
        Size size;
        // A picture whose size cannot be read from the held bytes passes, as does one that fails
        // the test.
        if (!image_size_from_data(buffer(), size) || !size_test_.matches(size)) return;
    }
    const bool flash = type == kFileTypeShockwave;
    // The replacement is used only when it is of the same kind as the original. With "ad.gif"
    // configured, a Flash movie gets "null.swf" instead, because a player could not show the GIF.
    if (action_.kind == kImageReplace && has_extension(action_.replacement, "swf") == flash) {
        redirect(image_replacement_name(action_.replacement, flash));
    } else {
        redirect(flash ? "null.swf" : "null.gif");
    }
}

// The last initialiser reads keep_maps_, action_ and size_test_. Members are initialised in the
// order of their declaration, so these three must be declared before checks_script_text_. Script
// text names no size, which is why a size test turns that check off.
ImageHtmlFilter::ImageHtmlFilter(const ImageFilter& filter, RequestContext* owner)
    : HtmlFilter(&filter, owner),
      size_test_(filter.size_test()),
      keep_maps_(filter.keep_maps()),
      keep_same_domain_(filter.keep_same_domain()),
      src_lists_(filter.src_lists()),
      action_(filter.action()),
      page_url_(owner->request_url()),
      checks_script_text_(!keep_maps_ && action_.kind == kImageDelete && !size_test_.has_criterion()) {}

// Hands each tag to the method for its element. Those that take the token by reference may put
// another in its place, after which the tag reference must not be used.
bool ImageHtmlFilter::next_token(std::unique_ptr<HtmlToken>& token) {
    if (!pull_token(token)) return false;
    if (token->kind() == kHtmlTextToken) {
        if (in_script_ && checks_script_text_) check_script_text(static_cast<HtmlText&>(*token));
        return true;
    }
    HtmlTag* tag = as_tag(token.get());
    if (!tag) return true;
    const std::string& name = tag->lower_name();
    if (name == "map"sv) {
        note_map_page();
    } else if (name == "img"sv || name == "iframe"sv) {
        rewrite_picture(token, *tag);
    } else if (name == "a"sv) {
        note_link(*tag);
    } else if (name == "script"sv) {
        rewrite_script(token, *tag);
    } else if (name == "object"sv && is_flash_object(*tag)) {
        rewrite_flash(token);
    }
    return true;
}

std::string ImageHtmlFilter::link_image_tag() {
    // Quotes in the URL are escaped so that they cannot end the src attribute early.
    return "<img src=\"" + escape_attribute_quotes(owner()->absolute_url("link.gif")) + "\" border=0>";
}

Url ImageHtmlFilter::resolved(std::string_view reference) const {
    Url url{std::string(reference), false};
    url.resolve(page_url_);
    return url;
}

// Remembers the last src, so a picture repeated in a row is resolved once. The reference returned
// holds only until a call with another src.
const Url& ImageHtmlFilter::resolved_picture(std::string_view src) {
    if (src != picture_src_) {
        picture_ = resolved(src);
        picture_src_.assign(src);
    }
    return picture_;
}

bool ImageHtmlFilter::same_site_as_page(const Url& url) const { return same_site(page_url_.host(), url.host()); }

void ImageHtmlFilter::note_map_page() { owner()->filter_services().map_pages->add(page_url_.to_string()); }

void ImageHtmlFilter::rewrite_picture(std::unique_ptr<HtmlToken>& token, HtmlTag& tag) {
    if (tag.has_attribute("usemap") || tag.has_attribute("ismap")) {
        // Noted whether or not this filter keeps maps; the switch only decides if the tag is left
        // alone.
        note_map_page();
        if (keep_maps_) return;
    }
    std::string_view src = value_of(tag, "src");
    if (src.empty()) return;
    const Url& picture = resolved_picture(src);
    if (owner()->is_local(picture)) return;
    bool same = same_site_as_page(picture);
    if (size_test_.has_criterion()) {
        Size size;
        // A tag that reveals no size is left alone, because the test cannot be answered.
        if (!image_size_from_tag(tag, size) || !size_test_.matches(size)) return;
    }
    // A picture inside a link to a listed URL goes with the link.
    bool link_listed = false;
    if (in_link_ && !text_starts_with_nocase(link_href_, "javascript:")) {
        Url link = resolved(link_href_);
        // A picture from the page's own site that links to another site loses the protection of
        // keep_same_domain and is judged by the lists.
        if (!same_site_as_page(link)) same = false;
        link_listed = src_lists_.applies(link);
    }
    if (keep_same_domain_ && same) return;
    // One hit is enough: a listed link takes its picture along even when the picture's own URL is
    // not listed.
    if (!link_listed && !src_lists_.applies(picture)) return;
    if (tag.lower_name() == "iframe"sv) {
        replace_frame(token, tag);
    } else {
        replace_image(tag);
    }
}

void ImageHtmlFilter::replace_frame(std::unique_ptr<HtmlToken>& token, HtmlTag& tag) {
    std::string name = action_.kind == kImageReplace ? html_replacement_name(action_.replacement) : "null.html";
    // Built anew, so no attribute of the old frame, such as its size or name, carries over.
    auto frame = std::make_unique<HtmlTag>("iframe", false);
    frame->set_attribute_escaped("src", owner()->absolute_url(name));
    frame->set_attribute_escaped("frameborder", "0");
    // The record comes before the assignment, since the old tag belongs to the token and is
    // destroyed with it.
    if (logging()) log_action("changed", tag.to_string(), "to", frame->to_string());
    token = std::move(frame);
}

void ImageHtmlFilter::replace_image(HtmlTag& tag) {
    change_tag(tag, [&] {
        if (action_.kind == kImageReplace) {
            // Only the src changes, so a width and height set by the page still apply to the
            // replacement.
            tag.set_attribute_escaped("src", owner()->absolute_url(image_replacement_name(action_.replacement, false)));
            return;
        }
        // The link keeps something to click.
        if (in_link_ && value_of(tag, "width") != "1") queue_back(std::make_unique<HtmlText>(link_image_tag()));
        tag.set_attribute_escaped("src", owner()->absolute_url("null.gif"));
        // Must follow the test above, which reads the page's own width; set earlier, it would
        // always be 1 and no link would get its image.
        tag.set_attribute_escaped("width", "1");
        tag.set_attribute_escaped("height", "1");
        tag.set_attribute_escaped("border", "0");
    });
}

void ImageHtmlFilter::note_link(const HtmlTag& tag) {
    if (!tag.is_opening()) {
        // An anchor without an href matches neither branch, so a named anchor inside a link does
        // not end it.
        in_link_ = false;
    } else if (tag.has_attribute("href")) {
        link_href_.assign(value_of(tag, "href"));
        in_link_ = !link_href_.empty();
    }
}

void ImageHtmlFilter::rewrite_script(std::unique_ptr<HtmlToken>& token, HtmlTag& tag) {
    // Set before the early returns, so that the text of a script that stays is still checked. An
    // end tag clears it.
    in_script_ = tag.tag_kind() == kStartTag;
    if (!tag.is_opening()) return;
    std::string_view src = value_of(tag, "src");
    if (src.empty()) return;
    if (size_test_.has_criterion()) {
        Size size;
        // A script has no size of its own, so only one named in its URL can satisfy the test.
        if (!image_size_from_url(src, size) || !size_test_.matches(size)) return;
    }
    Url script = resolved(src);
    if (keep_same_domain_ && same_site_as_page(script)) return;
    if (!src_lists_.applies(script)) return;
    if (logging()) log_action("deleted", tag.to_string(), "", "");
    // Read before the token is replaced, which destroys the tag.
    const bool whole_element = tag.tag_kind() == kStartTag;
    token = std::make_unique<HtmlText>("");
    if (whole_element) {
        std::unique_ptr<HtmlToken> inside;
        // Drops everything up to and including the end tag, or the rest of the page when there is
        // none. Otherwise the script's body would appear as text.
        while (pull_token(inside)) {
            const HtmlTag* end = as_tag(inside.get());
            if (end && end->tag_kind() == kEndTag && end->lower_name() == "script"sv) break;
        }
    }
    // The end tag was swallowed above and will not come by to clear this.
    in_script_ = false;
}

void ImageHtmlFilter::rewrite_flash(std::unique_ptr<HtmlToken>& token) {
    const HtmlTag& start = *as_tag(token.get());
    // Copied now, because the start tag may be gone by the time the record is written.
    std::string start_text = logging() ? start.to_string() : std::string();
    std::string movie(value_of(start, "data"));
    Size size{to_int(value_of(start, "width"), 0), to_int(value_of(start, "height"), 0)};
    bool has_map = start.has_attribute("usemap");
    const bool whole_element = start.tag_kind() == kStartTag;
    // The whole element is collected in the queue before anything is decided, since the movie's
    // URL may appear only in a later param or embed tag.
    queue_back(std::move(token));
    const HtmlTag* last_tag = nullptr;
    // Counts nested objects: two start tags and two end tags take the depth from 1 to 2, 1 and 0.
    // An empty tag starts at 0 and skips the loop.
    for (int depth = whole_element ? 1 : 0; depth > 0;) {
        std::unique_ptr<HtmlToken> next;
        // The page ended inside the element; the decision is made with what has been collected.
        if (!pull_token(next)) break;
        if (const HtmlTag* tag = as_tag(next.get())) {
            last_tag = tag;
            const std::string& name = tag->lower_name();
            if (name == "object"sv) {
                // An empty object tag closes itself.
                if (tag->tag_kind() == kStartTag) ++depth;
                if (tag->tag_kind() == kEndTag) --depth;
            } else if (!tag->is_opening()) {
                // Only opening tags name the movie.
            } else if (name == "param"sv && text_equals_nocase(value_of(*tag, "name"), "movie")) {
                // A movie param overrides the data attribute, while an embed tag is asked only
                // when neither has given a URL.
                movie.assign(value_of(*tag, "value"));
            } else if (name == "embed"sv && movie.empty()) {
                movie.assign(value_of(*tag, "src"));
                // The size on the object tag has precedence; the embed tag's fills in when that
                // one is not valid.
                if (!size.is_valid()) image_size_from_tag(*tag, size);
            }
        }
        queue_back(std::move(next));
    }
    if (last_tag && last_tag->has_attribute("usemap")) has_map = true;
    bool release = false;
    if (has_map) {
        note_map_page();
        release = keep_maps_;
    }
    Url movie_url = resolved(movie);
    // From here on each reason to keep the movie only sets the flag, so the tokens are given back
    // in one place.
    if (keep_same_domain_ && same_site_as_page(movie_url)) release = true;
    if (size_test_.has_criterion() && !size_test_.matches(size)) release = true;
    if (release || !src_lists_.applies(movie_url)) {
        // Gives back the object tag first and leaves the others queued in their order, so the
        // element stays as the page wrote it.
        pop_queued(token);
        return;
    }
    // Destroys the collected tokens, the start tag among them. What is used below, such as the
    // text for the record, was copied before.
    clear_queue();
    if (action_.kind == kImageReplace) {
        auto image = std::make_unique<HtmlTag>("img", false);
        // An img tag cannot play Flash, so a picture name is asked for even though a movie is
        // being replaced.
        image->set_attribute_escaped("src", owner()->absolute_url(image_replacement_name(action_.replacement, false)));
        token = std::move(image);
    } else {
        // Inside a link the small image keeps the link usable; elsewhere nothing is left.
        token = std::make_unique<HtmlText>(in_link_ ? link_image_tag() : std::string());
    }
    if (!logging()) return;
    std::string replacement = token->to_string();
    if (replacement.empty()) {
        log_action("deleted", start_text, "", "");
    } else {
        log_action("changed", start_text, "to", replacement);
    }
}

void ImageHtmlFilter::check_script_text(HtmlText& text) {
    // Longer scripts pass without being searched.
    if (text.text.size() > kLongestCheckedScript) return;
    std::string url;
    if (find_quoted_http_url(text.text, url) && delete_script_referencing(text, url)) return;
    // Tried when the first search found no URL or one that may stay, so a script can still go
    // because of the image it writes.
    if (find_document_write_image(text.text, url)) delete_script_referencing(text, url);
}

bool ImageHtmlFilter::delete_script_referencing(HtmlText& text, const std::string& url) {
    Url referenced = resolved(url);
    if (keep_same_domain_ && same_site_as_page(referenced)) return false;
    if (!src_lists_.applies(referenced)) return false;
    if (logging()) log_action("deleted", "script referencing " + url, "", "");
    // Only the text goes; the script tags around it stay in place, so the page remains well
    // formed.
    text.text.clear();
    return true;
}

std::unique_ptr<Filter> new_image_filter() { return std::unique_ptr<Filter>(new (std::nothrow) ImageFilter()); }

const FilterTypeRegistrar register_image_filter("Image Filter", new_image_filter);

}  // namespace vesk
