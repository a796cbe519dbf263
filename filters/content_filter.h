#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filtering/category_manager.h"
#include "filtering/filter.h"
#include "filtering/filter_action.h"
#include "filtering/html_filter.h"
#include "filtering/http_filter.h"
#include "filtering/raw_filter.h"
#include "foundation/text/text_util.h"

namespace vesk {

class HttpRequest;
class RequestContext;
class Stream;

// Modes of a Content Filter.
constexpr int kContentModeBlock = 0;      // block or redirect pages and hosts of the categories
constexpr int kContentModeCensor = 1;     // star out the categories' words
constexpr int kContentModeHighlight = 2;  // mark the words and count them in a table

// The mode a text names ("block", "censor", "highlight", trimmed, any case); the default for
// anything else.
int parse_content_filter_mode(std::string_view text, int default_mode);
// "block", "censor" or "highlight"; "" for other numbers.
std::string content_filter_mode_text(int mode);
// The table appended to a highlighted page: one row per highlighted word form, in the order of
// the forms, with how often it was marked.
std::string render_word_count_summary(const std::string& filter_name, const std::map<std::string, int>& counts);
// A check box per category of the dictionary ("category" + its index), ticked when its
// lower-case name is selected, in columns of a third of the categories from six on; then a
// ticked box for each selected name that the dictionary does not have.
std::string render_category_checkboxes(CategoryManager& categories, const std::set<std::string>& selected);

// The "Content Filter" type: acts on pages by content category. In block mode it blocks or
// redirects requests whose host already has a listed category, and page bodies that the
// classifier found to be of one (the block then covers the page's directory); in censor mode it
// stars out the listed categories' dictionary words of the page's text, in highlight mode it
// marks them and appends a table of the marked words. Touched only under the FilterManager's
// lock, as every Filter.
class ContentFilter : public Filter {
public:
    // The construction values of a Filter; no categories, block mode, disconnect.
    ContentFilter();
    ~ContentFilter() override;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset; block mode, no categories, disconnect.
    void reset_settings() override;
    // Block mode, a request whose category is listed, and lists that take its URL.
    std::unique_ptr<HttpRequestFilter> make_http_request_filter(RequestContext* context) const override;
    // Block mode and lists that take the URL.
    std::unique_ptr<StreamFilter> make_raw_filter(RequestContext* context) const override;
    // Censor or highlight mode, an HTML page and lists that take its URL.
    std::unique_ptr<HtmlFilter> make_html_filter(RequestContext* context) const override;
    // The common form, the category check boxes, the mode buttons and the block mode chooser.
    std::string render_settings_form() const override;
    // The common keys, "dictionary", "mode", "action" and "redirect_to"; a key beginning
    // "categor" adds its value lower-cased to the categories but is reported as not accepted,
    // so that it leaves the filter's content hash alone.
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, "mode", "action" and one "category" line per category.
    void save_settings(Stream& stream) const override;

    const std::set<std::string>& categories() const { return categories_; }
    const FilterAction& action() const { return action_; }
    int mode() const { return mode_; }

private:
    ContentFilter(const ContentFilter& other) = default;

    std::set<std::string> categories_;
    FilterAction action_;
    int mode_ = kContentModeBlock;
};

// Applies the filter's action to a request of a listed category before it goes out.
class ContentRequestFilter : public HttpRequestFilter {
public:
    ContentRequestFilter(const ContentFilter& filter, RequestContext* owner);

    void process(HttpRequest& request) override;

private:
    FilterAction action_;
};

// Looks at the request's category once the first 4096 bytes of the body are held (the
// classifier has scored a page by then) and applies the action to a listed one; its block
// list entry covers the resource's directory.
class ContentRawFilter : public RawFilter {
public:
    static constexpr uint32_t kBufferLimit = 4096;

    ContentRawFilter(const ContentFilter& filter, RequestContext* owner);

    BlockEntry make_block_entry(int kind, const std::string& target) const override;

protected:
    void decide() override;

private:
    std::set<std::string> categories_;
    FilterAction action_;
};

// Censors or highlights the listed categories' words in the text of a page's body: censoring
// also reaches script, style, textarea and title text, highlighting does not. Each text token
// is scored once in every category.
class ContentHtmlFilter : public HtmlFilter {
public:
    ContentHtmlFilter(const ContentFilter& filter, RequestContext* owner);

    bool next_token(std::unique_ptr<HtmlToken>& token) override;

private:
    // At the end of the page: the summary of the highlighted words, once, when highlighting
    // found any; false otherwise.
    bool give_summary(std::unique_ptr<HtmlToken>& token);
    // Scores the text and censors or highlights the words of the listed categories in it.
    void mark_words(std::string& text);
    // Changes the text by the sorted hits, one per position.
    void censor(std::string& text) const;
    void highlight(std::string& text);
    // The hits of the listed categories in the scored text, sorted by position, one per
    // position (the strongest).
    void collect_hits();

    std::vector<std::string> category_names_;
    int mode_;
    CategoryManager* dictionary_;
    CategoryScores scores_;
    // Where the listed categories are among the scores; found again when the dictionary's
    // number of categories is not the one they were found for.
    std::vector<const CategoryScore*> listed_scores_;
    size_t listed_for_ = 0;
    std::vector<const WordMatch*> hits_;
    std::string marked_;
    std::unordered_map<std::string, int, StringHash> word_counts_;
    bool in_body_ = false;
    int nesting_ = 0;
    bool summary_done_ = false;
};

// A new Content Filter with its construction values; null when memory runs out. The caller owns it.
std::unique_ptr<Filter> new_content_filter();

}  // namespace vesk
