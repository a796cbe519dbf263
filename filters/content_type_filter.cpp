/*
 * Applies the filter's action to content of listed types at three points: before a request goes
 * out, when its response arrives, and in the pages that refer to such content. The request and
 * response filters act on the request itself and are made only when the URL lists take its URL.
 * The HTML filter instead tests the lists against the references of image, script and Flash
 * elements, and redirects or deletes those that match. Its rewrite_ methods tell whether a token
 * is left to give out; when none is, next_token goes on to the following one.
 */
#include "filters/content_type_filter.h"

#include <new>

#include "filters/registration.h"
#include "foundation/io/path.h"
#include "foundation/text/text_util.h"
#include "foundation/web/host_names.h"
#include "foundation/web/html_form.h"
#include "foundation/web/html_token.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

namespace {

using namespace std::string_view_literals;

// The class id by which an object element is a Flash movie.
constexpr std::string_view kFlashClassId = "d27cdb6e-ae6d-11cf-96b8-444553540000";

}  // namespace

ContentTypeFilter::ContentTypeFilter() = default;

ContentTypeFilter::~ContentTypeFilter() = default;

std::string ContentTypeFilter::type_name() const { return "Content Type Filter"; }

std::unique_ptr<Filter> ContentTypeFilter::clone() const {
    // nothrow makes a failed allocation of the object a null result instead of an exception.
    return std::unique_ptr<Filter>(new (std::nothrow) ContentTypeFilter(*this));
}

void ContentTypeFilter::reset_settings() {
    Filter::reset_settings();
    action_ = FilterAction();
    // parse_setting only adds to this list, so values dropped from the form go away only through a
    // reset.
    content_types_.clear();
}

std::unique_ptr<HttpRequestFilter> ContentTypeFilter::make_http_request_filter(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<ContentTypeRequestFilter>(*this, context);
}

std::unique_ptr<HttpResponseFilter> ContentTypeFilter::make_http_response_filter(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<ContentTypeResponseFilter>(*this, context);
}

std::unique_ptr<HtmlFilter> ContentTypeFilter::make_html_filter(RequestContext* context) const {
    // The lists are asked about the page's site, an http URL with the registrable domain as host
    // and no path, and not about the page's own URL. The references in the page are tested one by
    // one later, in listed.
    Url site;
    site.set_scheme("http");
    site.set_host(std::string(registrable_domain(context->request_url().host())));
    if (!url_lists().applies(site)) return nullptr;
    return std::make_unique<ContentTypeHtmlFilter>(*this, context);
}

std::string ContentTypeFilter::render_settings_form() const {
    std::string html = Filter::render_settings_form();
    html.append(html_textarea("Content-Type values", "content_type_list", content_types_.to_text(), 0, 52));
    html.append("<br>\r\n");
    html.append(render_action_chooser("Block mode", "action", action_));
    return html;
}

bool ContentTypeFilter::parse_setting(const std::string& key, const std::string& value) {
    if (Filter::parse_setting(key, value) || action_.parse_setting(key, value)) return true;
    // save_settings writes "content_type" and the form's text area sends "content_type_list"; each
    // accepted key adds to the same list.
    if (key != "content_type" && key != "content-type" && key != "content_type_list") return false;
    content_types_.add_list(value);
    return true;
}

void ContentTypeFilter::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    write_setting(stream, "action", action_.text());
    content_types_.write_settings(stream, "content_type");
}

ContentTypeRequestFilter::ContentTypeRequestFilter(const ContentTypeFilter& filter, RequestContext* owner)
    : HttpRequestFilter(&filter, owner), action_(filter.action()), content_types_(filter.content_types()) {}

void ContentTypeRequestFilter::process(HttpRequest&) {
    ContentKind kind = owner()->content_class();
    // A request of class kContentAny passes here whatever the list holds; the response filter can
    // still act on it once the type has arrived.
    if (kind != kContentAny && content_types_.contains_kind(kind)) apply(action_);
}

ContentTypeResponseFilter::ContentTypeResponseFilter(const ContentTypeFilter& filter, RequestContext* owner)
    : HttpResponseFilter(&filter, owner), action_(filter.action()), content_types_(filter.content_types()) {}

void ContentTypeResponseFilter::process(HttpResponse&) {
    RequestContext* context = owner();
    if (content_types_.matches_response(context->content_type_text(), context->response_content_type())) {
        apply(action_);
    }
}

ContentTypeHtmlFilter::ContentTypeHtmlFilter(const ContentTypeFilter& filter, RequestContext* owner)
    : HtmlFilter(&filter, owner),
      action_(filter.action()),
      content_types_(filter.content_types()),
      lists_(filter.url_lists()) {}

bool ContentTypeHtmlFilter::next_token(std::unique_ptr<HtmlToken>& token) {
    // Goes round again only when a rewrite method returns false, which means that the token was
    // deleted and the caller still needs another.
    while (pull_token(token)) {
        HtmlTag* found = as_tag(token.get());
        if (!found) return true;
        HtmlTag& tag = *found;
        const std::string& name = tag.lower_name();
        if (name == "img"sv) {
            if (rewrite_image(tag)) return true;
        } else if (name == "script"sv && tag.is_opening() && content_types_.contains_kind(kContentJavascript)) {
            if (rewrite_script(tag)) return true;
        } else if (name == "object"sv && tag.is_opening() && content_types_.contains_kind(kContentFlash) &&
                   text_contains_nocase(tag.get_attribute("classid"), kFlashClassId)) {
            // Gets the token itself and not just the tag, because it moves the token into the
            // queue.
            if (rewrite_flash(token)) return true;
        } else {
            return true;
        }
    }
    return false;
}

bool ContentTypeHtmlFilter::listed(const std::string& reference) {
    Url url(reference, false);
    return listed(url);
}

bool ContentTypeHtmlFilter::listed(Url& reference) {
    // Changes the caller's Url in place: a relative reference becomes a full one, which the lists
    // can then judge by host and path.
    reference.resolve(owner()->request_url());
    return lists_.applies(reference);
}

void ContentTypeHtmlFilter::point_at(HtmlTag& tag, std::string_view attribute, const std::string& name) {
    // The name has to become an absolute address, because a browser would resolve a bare
    // "null.gif" against the page's own URL.
    std::string address = owner()->absolute_url(name);
    change_tag(tag, [&] { tag.set_attribute_escaped(attribute, address); });
}

bool ContentTypeHtmlFilter::rewrite_image(HtmlTag& tag) {
    Url src(tag.get_attribute("src"), false);
    // An image counts when images as such are listed or when the kind that its path suggests is.
    // The path is read as written, before listed resolves src.
    if (!content_types_.contains_kind(kContentImage) && !content_types_.contains_kind(content_kind_of_path(src.path())))
        return true;
    if (!listed(src)) return true;
    // An image is replaced and not deleted, so the tag stays in the page under either kind of
    // action.
    point_at(tag, "src", action_.kind == kActionRedirect ? image_replacement_name(action_.target, false) : "null.gif");
    return true;
}

bool ContentTypeHtmlFilter::rewrite_script(HtmlTag& tag) {
    std::string language = tag.get_attribute("language");
    // A missing language counts as JavaScript, and the prefix test also takes values such as
    // "JavaScript1.2"; a "VBScript" element is left alone.
    if (!language.empty() && !text_starts_with_nocase(language, "javascript")) return true;
    if (!tag.has_attribute("src") || !listed(tag.get_attribute("src"))) return true;
    // Only a script can stand in for a script: with a redirect target of another extension the
    // start tag is deleted, as it is without a redirect.
    if (action_.kind == kActionRedirect && has_extension(action_.target, "js")) {
        point_at(tag, "src", action_.target);
        return true;
    }
    // The start tag goes; what the element holds and its end tag pass.
    if (logging()) log_action("deleted", tag.to_string(), "", "");
    return false;
}

bool ContentTypeHtmlFilter::rewrite_flash(std::unique_ptr<HtmlToken>& token) {
    auto& start = static_cast<HtmlTag&>(*token);
    // Decides between two treatments: with a swf target the listed movies are pointed at it and
    // the element stays; otherwise the element is deleted if its movie is listed.
    bool replace = action_.kind == kActionRedirect && has_extension(action_.target, "swf");
    // An object tag that closes itself holds no param or embed to examine.
    if (start.is_closing()) return true;
    // Taken now, because the token moves into the queue and is destroyed by clear_queue before the
    // log entry is written.
    std::string start_text = logging() ? start.to_string() : std::string();
    queue_back(std::move(token));
    std::string movie;
    // Limits how much of the page is held back. If no object tag comes within kObjectWindow
    // tokens, nothing is deleted, but movies already redirected stay so.
    for (int seen = 0; seen < kObjectWindow; ++seen) {
        std::unique_ptr<HtmlToken> next;
        if (!pull_token(next)) break;
        HtmlTag* examined = as_tag(next.get());
        // The pointer stays good after the move: the queue takes over ownership and the token
        // keeps its place in memory, so changes through it reach the queued tag.
        queue_back(std::move(next));
        if (!examined) continue;
        HtmlTag& tag = *examined;
        // A start tag ends the look-ahead as well as an end tag, so a nested object is not
        // searched for the outer one's movie. The tag is already queued, so clear_queue deletes it
        // together with the start tag and all between.
        if (tag.lower_name() == "object"sv) {
            if (!replace && listed(movie)) {
                clear_queue();
                log_action("deleted", start_text, "", "");
                return false;
            }
            break;
        }
        // The element's movie is its first param "movie" or embed; when the movie is replaced,
        // every listed one is, so that no browser plays the old one.
        std::string_view attribute;
        if (tag.lower_name() == "param"sv && text_equals_nocase(tag.get_attribute("name"), "movie")) {
            attribute = "value";
        } else if (tag.lower_name() == "embed"sv) {
            attribute = "src";
        } else {
            continue;
        }
        std::string reference = tag.get_attribute(attribute);
        // Keeps the first reference that is not empty; it alone decides about a deletion.
        if (movie.empty()) movie = reference;
        if (replace && listed(reference)) point_at(tag, attribute, action_.target);
    }
    // The start tag was queued first, so it is what goes out here, and the examined tokens stay
    // queued behind it.
    return pop_queued(token);
}

std::unique_ptr<Filter> new_content_type_filter() {
    return std::unique_ptr<Filter>(new (std::nothrow) ContentTypeFilter());
}

// Constructed at program start, which registers the factory under the same text that type_name
// returns.
const FilterTypeRegistrar register_content_type_filter("Content Type Filter", new_content_type_filter);

}  // namespace vesk
