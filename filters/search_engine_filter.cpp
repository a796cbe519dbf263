/*
 * Cleans result pages of three search engines. SearchEngineFilter picks the engine from the host
 * and makes a page object for that number; its next_token passes each token to that engine's
 * rules, which straighten result links and, with delete_ads_ on, may open an ad block. The open
 * block is described by ad_tag_ and ad_depth_, shared by all three rule sets: while the depth is
 * not 0, tokens are dropped, and closes_ad_block counts it down.
 */
#include "filters/search_engine_filter.h"

#include <new>

#include "filters/registration.h"
#include "filters/search_engines.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "foundation/web/html_token.h"
#include "foundation/web/url.h"
#include "foundation/web/url_coding.h"
#include "server/request_context.h"

namespace vesk {

namespace {

constexpr std::string_view kClickFunction = "function clk(";

// The percent sign is not in the set, so "%XX" sequences already in a text pass through
// encode_markup_bytes unchanged.
bool is_markup_byte(unsigned char c) {
    return c < 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == ' ';
}

}  // namespace

int32_t search_engine_of_host(std::string_view host) {
    for (size_t i = 0; i < kSearchEngineSites.size(); ++i) {
        // The number is the table index plus one, which keeps 0 free for "none"; engine 2 is thus
        // entry 1, the index treat_second_engine uses.
        if (text_contains(host, kSearchEngineSites[i].host_fragment)) return static_cast<int32_t>(i + 1);
    }
    return 0;
}

std::string encode_markup_bytes(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        // Made unsigned so that the shift and mask give indexes from 0 to 15 for bytes above 0x7F
        // too: 0xE9 gives 14 and 9, written "%E9".
        unsigned char byte = static_cast<unsigned char>(c);
        if (is_markup_byte(byte)) {
            result += '%';
            result += kHex[byte >> 4];
            result += kHex[byte & 15];
        } else {
            result += c;
        }
    }
    return result;
}

SearchEngineFilter::SearchEngineFilter() {
    // The reset has to come first; after the parse_setting calls it would undo what they set. It
    // also leaves delete_ads off in a new filter.
    reset_settings();
    parse_setting("enabled", "true");
    parse_setting("logging", "true");
    for (const SearchEngineSite& site : kSearchEngineSites) parse_setting("include", std::string(site.result_pages));
}

std::string SearchEngineFilter::type_name() const { return "Search Engine Filter"; }

std::unique_ptr<Filter> SearchEngineFilter::clone() const {
    return std::unique_ptr<Filter>(new (std::nothrow) SearchEngineFilter(*this));
}

void SearchEngineFilter::reset_settings() {
    Filter::reset_settings();
    delete_ads_ = false;
}

std::unique_ptr<HtmlFilter> SearchEngineFilter::make_html_filter(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return nullptr;
    // The lists alone are not enough: a page they take from some other host has no rules to apply
    // and gets no object.
    int32_t engine = search_engine_of_host(context->request_url().host());
    if (engine == 0) return nullptr;
    return std::make_unique<SearchEngineHtmlFilter>(*this, context, engine);
}

std::string SearchEngineFilter::render_settings_form() const {
    std::string html = Filter::render_settings_form();
    html.append(html_checkbox("Strip \"sponsored links\"", "delete_ads", "true", delete_ads_));
    html.append("<br>\r\n");
    return html;
}

bool SearchEngineFilter::parse_setting(const std::string& key, const std::string& value) {
    if (Filter::parse_setting(key, value)) return true;
    if (key == "delete_ads") {
        delete_ads_ = parse_bool(value, false);
        return true;
    }
    return false;
}

void SearchEngineFilter::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    write_setting_bool(stream, "delete_ads", delete_ads_);
}

SearchEngineHtmlFilter::SearchEngineHtmlFilter(const SearchEngineFilter& filter, RequestContext* owner,
                                               int32_t engine)
    : HtmlFilter(&filter, owner), engine_(engine), delete_ads_(filter.delete_ads()) {}

bool SearchEngineHtmlFilter::next_token(std::unique_ptr<HtmlToken>& token) {
    while (pull_token(token)) {
        HtmlTag* tag = as_tag(token.get());
        // The tag that closes a block is skipped here, since after the count down to 0 the test
        // below would let it through.
        if (tag && ad_depth_ != 0 && closes_ad_block(*tag)) continue;
        // The rules also run for tokens inside an ad block, which keeps script_depth_ right there.
        // A marking tag comes back as kept but has just set ad_depth_ to 1, so it is dropped with
        // its block.
        bool kept = engine_ == 1   ? treat_first_engine(*token, tag)
                    : engine_ == 2 ? treat_second_engine(tag)
                                   : treat_third_engine(tag);
        if (kept && ad_depth_ == 0) return true;
    }
    return false;
}

// A div block with one div inside goes 1, 2, 1, 0 and ends at the outer end tag.
bool SearchEngineHtmlFilter::closes_ad_block(const HtmlTag& tag) {
    if (tag.lower_name() != ad_tag_) return false;
    // A table block ends at the first table end tag, nested tables or not.
    if (tag.is_opening() && !(engine_ == 1 && ad_tag_ == "table")) ++ad_depth_;
    if (tag.is_closing()) --ad_depth_;
    return ad_depth_ == 0;
}

void SearchEngineHtmlFilter::start_ad_block(const HtmlTag& tag, const std::string& block_tag) {
    log_action("deleted", tag.to_string(), "", "");
    ad_tag_ = block_tag;
    // The depth starts at 1 because the marking tag itself is the first one open.
    ad_depth_ = 1;
}

void SearchEngineHtmlFilter::disarm_click_function(HtmlText& text) {
    size_t at = text.text.find(kClickFunction);
    if (at == std::string::npos) return;
    // The search starts at the opening parenthesis, the last character of kClickFunction, and so
    // skips the parameters: "function clk(a){" becomes "function clk(a){return true;". The
    // function stays defined, so calls left in the page still work.
    size_t brace = text.text.find('{', at + kClickFunction.size() - 1);
    if (brace == std::string::npos) return;
    // Copied before the insert, which changes the text; substr simply gives less when fewer than
    // 60 bytes are left.
    std::string before = text.text.substr(at, 60) + "...";
    text.text.insert(brace + 1, "return true;");
    log_action("changed", before, "to", text.text.substr(at, 60) + "...");
}

void SearchEngineHtmlFilter::set_result_link(HtmlTag& tag, const std::string& href) {
    change_tag(tag, [&] { tag.set_attribute_escaped("href", href); });
}

bool SearchEngineHtmlFilter::treat_first_engine(HtmlToken& token, HtmlTag* tag) {
    if (!tag) {
        // Text outside scripts is left alone, even when it happens to show the same words;
        // script_depth_ tells the two apart.
        if (script_depth_ != 0 && token.kind() == kHtmlTextToken) disarm_click_function(static_cast<HtmlText&>(token));
        return true;
    }
    const std::string& name = tag->lower_name();
    if (name == "a" && text_starts_with(tag->get_attribute("onmousedown"), "return clk(this")) {
        change_tag(*tag, [tag] { tag->remove_attribute("onmousedown"); });
    }
    if (name == "script") {
        if (tag->is_opening()) ++script_depth_;
        // A stray end tag closes no script.
        if (tag->is_closing() && script_depth_ > 0) --script_depth_;
    }
    // Link and script cleaning above apply always; everything below is for ads alone.
    if (!delete_ads_) return true;
    if (name == "td" || name == "div" || name == "a") {
        if (ad_depth_ == 0 && tag->is_opening() && text_contains(tag->get_attribute("onmouseover"), "ss('go to")) {
            start_ad_block(*tag, name);
        }
    } else if (name == "table") {
        tag->remove_attribute("height");
        if (ad_depth_ == 0 && tag->is_opening() && tag->get_attribute("width") == "25%" &&
            tag->get_attribute("align") == "right") {
            start_ad_block(*tag, name);
        }
    } else if (name == "p" && tag->get_attribute("class") == "e") {
        // Only the tag itself goes: no block is started, so what follows it stays.
        return false;
    }
    return true;
}

bool SearchEngineHtmlFilter::treat_second_engine(HtmlTag* tag) {
    if (!tag) return true;
    const std::string& name = tag->lower_name();
    if (name == "a" && (tag->get_attribute("class") == "yschttl" || tag->get_attribute("target") == "_blank")) {
        std::string href = tag->get_attribute("href");
        if (text_starts_with(href, kSearchEngineSites[1].redirect_prefix) && text_contains_nocase(href, ";_y")) {
            // find minds case, so both spellings of the encoded colon are tried before the plain
            // one. The result URL is taken from there to the end of the href; when none is found,
            // the link stays as it is.
            size_t start = href.find("http%3a");
            if (start == std::string::npos) start = href.find("http%3A");
            if (start == std::string::npos) start = href.find("http:");
            // Decoded, the result could hold quotes or markup; it goes back encoded.
            if (start != std::string::npos) set_result_link(*tag, encode_markup_bytes(url_decode(href.substr(start))));
        }
    }
    // The depth test keeps a marked div inside an open block from setting the count back to 1,
    // which would end the block at the inner end tag.
    if (delete_ads_ && name == "div" && ad_depth_ == 0 && tag->is_opening() &&
        (tag->get_attribute("class") == "yschspns" || tag->get_attribute("id") == "yschsec")) {
        start_ad_block(*tag, "div");
    }
    return true;
}

bool SearchEngineHtmlFilter::treat_third_engine(HtmlTag* tag) {
    if (!tag) return true;
    const std::string& name = tag->lower_name();
    if (name == "a") {
        std::string href = tag->get_attribute("href");
        if (text_starts_with(href, kSearchEngineSites[2].redirect_prefix)) {
            size_t start = href.find("http://", 7);
            if (start != std::string::npos) {
                // The result URL ends at a double ampersand, looked for first in its escaped form.
                // With the URL starting at 30 and the ampersands at 50, 20 characters are taken;
                // without an end mark the link is not changed. Nothing is decoded, so nothing
                // needs encoding again.
                size_t end = href.find("&amp;&amp;", start + 7);
                if (end == std::string::npos) end = href.find("&&", start + 7);
                if (end != std::string::npos) set_result_link(*tag, href.substr(start, end - start));
            }
        }
    }
    if (delete_ads_ && name == "div" && ad_depth_ == 0 && tag->is_opening() &&
        text_starts_with_nocase(tag->get_attribute("id"), "ads_")) {
        start_ad_block(*tag, "div");
    }
    return true;
}

std::unique_ptr<Filter> new_search_engine_filter() {
    return std::unique_ptr<Filter>(new (std::nothrow) SearchEngineFilter());
}

// The name is the same string that type_name returns, and the two have to be changed together.
const FilterTypeRegistrar register_search_engine_filter("Search Engine Filter", new_search_engine_filter);

}  // namespace vesk
