#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "filtering/filter.h"
#include "filtering/html_filter.h"

namespace vesk {

class HtmlTag;
class HtmlText;
class RequestContext;
class Stream;

// The "Search Engine Filter" type: cleans the result pages of the engines of
// filters/search_engines.h. Result links lose the engine's click tracking, and with delete_ads
// on the blocks of sponsored links go. A new filter is on, logs and includes the three engines'
// result pages; a filter read from filters.cfg starts with no include entry, so it applies to
// nothing until one is given. Touched only under the FilterManager's lock, as every Filter.
class SearchEngineFilter : public Filter {
public:
    SearchEngineFilter();

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset; delete_ads off.
    void reset_settings() override;
    // An object for a page whose URL the lists take and whose host is an engine's; null
    // otherwise.
    std::unique_ptr<HtmlFilter> make_html_filter(RequestContext* context) const override;
    // The common form, then the delete_ads check box.
    std::string render_settings_form() const override;
    // The common keys, then "delete_ads".
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, then "delete_ads".
    void save_settings(Stream& stream) const override;

    bool delete_ads() const { return delete_ads_; }

private:
    SearchEngineFilter(const SearchEngineFilter& other) = default;

    bool delete_ads_ = false;
};

// The per-request object of a Search Engine Filter, made for one engine's page. It applies
// that engine's rules to every token: result links rewritten to lead straight to the result,
// and with delete_ads on each ad block deleted from its marking tag to the end tag that closes
// it. A result URL is written double-quoted, with nothing in it that could end the value.
// Used by the request's worker thread.
class SearchEngineHtmlFilter : public HtmlFilter {
public:
    // `engine` is 1, 2 or 3.
    SearchEngineHtmlFilter(const SearchEngineFilter& filter, RequestContext* owner, int32_t engine);

    bool next_token(std::unique_ptr<HtmlToken>& token) override;

private:
    // Each gives false when its rules deleted the token.
    bool treat_first_engine(HtmlToken& token, HtmlTag* tag);
    bool treat_second_engine(HtmlTag* tag);
    bool treat_third_engine(HtmlTag* tag);

    // Inside an ad block: counts the block's own tags; true when the tag closes the block.
    bool closes_ad_block(const HtmlTag& tag);
    // Logs the marking tag and deletes from it on, to the end of a block of `block_tag`.
    void start_ad_block(const HtmlTag& tag, const std::string& block_tag);
    // Makes a click-tracking function of a script return at once.
    void disarm_click_function(HtmlText& text);
    // The link's href becomes the result URL, double-quoted; the change is logged.
    void set_result_link(HtmlTag& tag, const std::string& href);

    int32_t engine_;
    bool delete_ads_;
    std::string ad_tag_;
    int32_t ad_depth_ = 0;
    int32_t script_depth_ = 0;
};

// The engine (1 to 3) whose host fragment the host holds (the first in engine order); 0 when
// it holds none.
int32_t search_engine_of_host(std::string_view host);

// The text with every byte that could end an attribute value or start markup (quotes, '<',
// '>', the blank, control bytes and bytes of 0x7F and above) written as "%XX".
std::string encode_markup_bytes(std::string_view text);

// A new Search Engine Filter with its construction values; null when memory runs out.
std::unique_ptr<Filter> new_search_engine_filter();

}  // namespace vesk
