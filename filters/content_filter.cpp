/*
 * Acts on requests and pages by content category, in one of three modes. ContentFilter holds the
 * settings, and its make_ methods return null when the mode or the URL lists leave an object
 * nothing to do. In block mode the category is looked at when the request filter is made and again
 * by ContentRawFilter::decide, with part of the body held. In the other modes ContentHtmlFilter
 * takes body text through scoring, collect_hits and then censor or highlight, whose counts feed
 * the table given out after the last token. Selected category names are kept in lower case, and
 * the lookups depend on it.
 */
#include "filters/content_filter.h"

#include <algorithm>
#include <new>

#include "filtering/block_cache.h"
#include "filtering/filter_services.h"
#include "filters/registration.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "foundation/web/html_tokenizer.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kHighlightStart = "<span style=\"{color:red;background-color:yellow;}\">";
constexpr std::string_view kHighlightEnd = "</span>";
// Categories from this many on are shown in columns.
constexpr int32_t kCategoriesInOneColumn = 6;

// A hit that changes the page: weak words only ever count towards a score.
bool marks(const WordMatch& hit) { return hit.weight > 1; }

}  // namespace

int parse_content_filter_mode(std::string_view text, int default_mode) {
    std::string mode = to_lower(trim(text));
    if (mode == "block") return kContentModeBlock;
    if (mode == "censor") return kContentModeCensor;
    if (mode == "highlight") return kContentModeHighlight;
    return default_mode;
}

std::string content_filter_mode_text(int mode) {
    switch (mode) {
        case kContentModeBlock: return "block";
        case kContentModeCensor: return "censor";
        case kContentModeHighlight: return "highlight";
        // Read back by parse_content_filter_mode, the empty text gives that function's default
        // mode.
        default: return "";
    }
}

std::string render_word_count_summary(const std::string& filter_name, const std::map<std::string, int>& counts) {
    std::string html =
        "\r\n<br><hr>\r\n<center>\r\n<table summary=\"Word counts\" style=\"{border-style:none;color:black;"
        "background-color:#F8F8F8;font-family:arial;font-style:normal;font-weight:normal;font-size:9pt;}\">\r\n"
        "<tr><th align=\"center\" colspan=2 bgcolor=#F0F0F0>Filter &ldquo;";
    html.append(html_escape(filter_name)).append("&rdquo; summary</th></tr>\r\n");
    for (const auto& [form, count] : counts) {
        html.append("<tr><td align=\"left\" width=110><font color=\"black\">").append(form);
        html.append("</font></td><td align=\"right\" width=30><font color=\"black\">").append(format_int(count));
        html.append("</font></td></tr>\r\n");
    }
    html.append("</table>\r\n</center><br><br>\r\n\r\n");
    return html;
}

std::string render_category_checkboxes(CategoryManager& categories, const std::set<std::string>& selected) {
    std::string html = "<table border=0><tr valign=\"top\"><td>\r\n";
    int32_t count = categories.category_count();
    // Seven categories give 2 here: a column ends after the second, fourth and sixth box, and the
    // seventh stands in a fourth column.
    int32_t per_column = count / 3;
    std::set<std::string> listed;
    for (int32_t i = 0; i < count; ++i) {
        std::string name = categories.category_name(i);
        // Lower-cased like the names in selected, so that the second loop can look those up
        // directly.
        listed.insert(to_lower(name));
        html.append(html_checkbox(name, "category" + format_int(i), name, selected.count(to_lower(name)) != 0));
        // The count is tested first: with one or two categories per_column is 0, and the remainder
        // would be a division by zero.
        bool column_ends = count >= kCategoriesInOneColumn && (i + 1) % per_column == 0;
        html.append(column_ends ? "</td><td>\r\n" : "<br>\r\n");
    }
    // A selected category that the dictionary no longer has gets a ticked box of its own, so
    // that saving the form unchanged keeps it, and unticking it removes it.
    int32_t index = count;
    for (const std::string& name : selected) {
        if (listed.count(name) != 0) continue;
        // The index runs on from the dictionary's last category, so no two boxes share a field
        // name.
        html.append(html_checkbox(name, "category" + format_int(index++), name, true)).append("<br>\r\n");
    }
    html.append("</td></tr></table>\r\n");
    return html;
}

ContentFilter::ContentFilter() = default;

ContentFilter::~ContentFilter() = default;

std::string ContentFilter::type_name() const { return "Content Filter"; }

std::unique_ptr<Filter> ContentFilter::clone() const {
    // make_unique cannot reach the private copy constructor; nothrow makes a failed allocation of
    // the object a null result.
    return std::unique_ptr<Filter>(new (std::nothrow) ContentFilter(*this));
}

void ContentFilter::reset_settings() {
    Filter::reset_settings();
    mode_ = kContentModeBlock;
    // parse_setting only adds names, so a category unticked in the form disappears only when this
    // reset comes before the new values.
    categories_.clear();
    action_ = FilterAction();
}

std::unique_ptr<HttpRequestFilter> ContentFilter::make_http_request_filter(RequestContext* context) const {
    // A request without a category finds no match, since parse_setting keeps empty names out of
    // categories_.
    if (mode_ != kContentModeBlock || categories_.count(to_lower(context->category())) == 0) return nullptr;
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<ContentRequestFilter>(*this, context);
}

std::unique_ptr<StreamFilter> ContentFilter::make_raw_filter(RequestContext* context) const {
    // Unlike for the request filter, the category is not tested here: the classifier may name it
    // only while the body arrives, so that test is left to decide.
    if (mode_ != kContentModeBlock || !url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<ContentRawFilter>(*this, context);
}

std::unique_ptr<HtmlFilter> ContentFilter::make_html_filter(RequestContext* context) const {
    if (mode_ == kContentModeBlock || context->content_class() != kContentHtml) return nullptr;
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<ContentHtmlFilter>(*this, context);
}

std::string ContentFilter::render_settings_form() const {
    std::string html = Filter::render_settings_form();
    html.append("Categories:<br>\r\n");
    // Needs the process's category manager to be in place, as its pointer is used directly.
    html.append(render_category_checkboxes(*process_filter_services().categories, categories_));
    html.append("<br>\r\n").append(html_label("Mode:", "mode")).append("<br>\r\n");
    html.append(html_radio("Block", "mode", "block", mode_ == kContentModeBlock)).append("<br>\r\n");
    html.append(html_radio("Censor", "mode", "censor", mode_ == kContentModeCensor)).append("<br>\r\n");
    html.append(html_radio("Highlight", "mode", "highlight", mode_ == kContentModeHighlight)).append("<br><br>\r\n");
    html.append(render_action_chooser("Block mode", "action", action_)).append("\r\n");
    return html;
}

bool ContentFilter::parse_setting(const std::string& key, const std::string& value) {
    // The common keys come first, so a key that the base class accepts does not reach the tests
    // below.
    if (Filter::parse_setting(key, value)) return true;
    if (key == "dictionary") {
        // Only the beginning of the value counts, in any case: "Adult sites" selects "adult".
        // Other values are accepted and change nothing.
        if (text_starts_with_nocase(value, "adult")) categories_.insert("adult");
        else if (text_starts_with_nocase(value, "hate")) categories_.insert("hate");
        return true;
    }
    // The prefix covers the saved "category" lines as well as the form's "category0", "category1"
    // and so on, whose number plays no part here.
    if (text_starts_with(key, "categor")) {
        if (!value.empty()) categories_.insert(to_lower(value));
        return false;
    }
    if (action_.parse_setting(key, value)) return true;
    if (key == "mode") {
        // An unknown text sets block mode, whatever the mode was before.
        mode_ = parse_content_filter_mode(value, kContentModeBlock);
        return true;
    }
    return false;
}

void ContentFilter::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    write_setting(stream, "mode", content_filter_mode_text(mode_));
    write_setting(stream, "action", action_.text());
    // Each line comes back through the "categor" branch of parse_setting, which is why one key may
    // appear many times.
    for (const std::string& category : categories_) write_setting(stream, "category", category);
}

// The action is copied, so a later change of the filter's settings does not reach a request
// already under way.
ContentRequestFilter::ContentRequestFilter(const ContentFilter& filter, RequestContext* owner)
    : HttpRequestFilter(&filter, owner), action_(filter.action()) {}

// No test is left to make, because make_http_request_filter creates this object only for a listed
// category.
void ContentRequestFilter::process(HttpRequest&) { apply(action_); }

ContentRawFilter::ContentRawFilter(const ContentFilter& filter, RequestContext* owner)
    : RawFilter(&filter, owner, kBufferLimit), categories_(filter.categories()), action_(filter.action()) {}

BlockEntry ContentRawFilter::make_block_entry(int kind, const std::string& target) const {
    return BlockEntry(filter_name(), kind, target, false);
}

void ContentRawFilter::decide() {
    // Read at this point and not in the constructor, because the category may have been set since
    // then.
    std::string category = owner()->category();
    if (!category.empty() && categories_.count(to_lower(category)) != 0) apply(action_);
}

// Names and mode are copies, but the dictionary is only pointed to and has to outlive this object.
ContentHtmlFilter::ContentHtmlFilter(const ContentFilter& filter, RequestContext* owner)
    : HtmlFilter(&filter, owner),
      category_names_(filter.categories().begin(), filter.categories().end()),
      mode_(filter.mode()),
      dictionary_(owner->filter_services().categories) {}

bool ContentHtmlFilter::next_token(std::unique_ptr<HtmlToken>& token) {
    // With no token left, the summary may still go out as one extra text token; the call after it
    // returns false.
    if (!pull_token(token)) return give_summary(token);
    if (const HtmlTag* found = as_tag(token.get())) {
        const HtmlTag& tag = *found;
        bool raw_text = is_raw_text_element(tag.lower_name());
        if (tag.is_opening() && tag.lower_name() == "body"sv) {
            // Not set back at the end tag, so text behind the body is treated like text in it.
            in_body_ = true;
        } else if (tag.is_opening() && raw_text) {
            ++nesting_;
        }
        // No else of the test above: a raw text tag that is both opening and closing counts up and
        // down again and leaves nesting_ as it was.
        if (tag.is_closing() && raw_text) --nesting_;
        return true;
    }
    // Text outside the body, and raw text when highlighting, is never changed, so it is not
    // scored either.
    if (token->kind() != kHtmlTextToken || !in_body_ || (nesting_ != 0 && mode_ != kContentModeCensor)) return true;
    // A reference into the token, so that mark_words changes the very text that is given out.
    std::string& text = static_cast<HtmlText&>(*token).text;
    // The blanks and line ends between tags hold no word.
    if (holds_word_start(text)) mark_words(text);
    return true;
}

bool ContentHtmlFilter::give_summary(std::unique_ptr<HtmlToken>& token) {
    // Only highlight fills word_counts_. The flag keeps a further call at the end of the page from
    // giving the table again.
    if (mode_ != kContentModeHighlight || word_counts_.empty() || summary_done_) return false;
    summary_done_ = true;
    // The copy into a std::map sorts the forms, which the hash map holds in no useful order.
    std::map<std::string, int> by_form(word_counts_.begin(), word_counts_.end());
    token = std::make_unique<HtmlText>(render_word_count_summary(filter_name(), by_form));
    return true;
}

void ContentHtmlFilter::mark_words(std::string& text) {
    // The recorded matches carry positions in this text. hits_ points into scores_, so the hits
    // must be used up before the next text is scored.
    dictionary_->score_text("", text, scores_, kScoreSkipMarkup | kScoreRecordMatches);
    collect_hits();
    if (hits_.empty()) return;
    if (mode_ == kContentModeCensor) {
        censor(text);
    } else {
        highlight(text);
    }
}

void ContentHtmlFilter::collect_hits() {
    // Looking the names up once per token would be wasted work while the scores stay the same in
    // number. Reusing the pointers relies on score_text keeping its entries in place between
    // calls.
    if (listed_for_ != scores_.scores.size()) {
        listed_scores_.clear();
        for (const std::string& name : category_names_) {
            if (const CategoryScore* score = scores_.find(name)) listed_scores_.push_back(score);
        }
        listed_for_ = scores_.scores.size();
    }
    hits_.clear();
    for (const CategoryScore* score : listed_scores_) {
        for (const WordMatch& match : score->matches) hits_.push_back(&match);
    }
    // One word can be listed in several categories and then gives several hits at one position.
    // Hits at 10 with weight 2, at 4 with weight 3 and at 10 with weight 5 come out as 4, then 10
    // with weight 5, then 10 with weight 2.
    std::sort(hits_.begin(), hits_.end(), [](const WordMatch* a, const WordMatch* b) {
        return a->position != b->position ? a->position < b->position : a->weight > b->weight;
    });
    // unique keeps the first of equal neighbours, which after the sort is the heaviest; in the
    // example the hit of weight 2 goes.
    hits_.erase(std::unique(hits_.begin(), hits_.end(),
                            [](const WordMatch* a, const WordMatch* b) { return a->position == b->position; }),
                hits_.end());
}

void ContentHtmlFilter::censor(std::string& text) const {
    for (const WordMatch* hit : hits_) {
        // As many stars as bytes taken out leave the length unchanged, so the positions of later
        // hits stay right: starring 4 bytes at 10 does not move a hit at 20.
        if (marks(*hit)) text.replace(static_cast<size_t>(hit->position), static_cast<size_t>(hit->length),
                                      static_cast<size_t>(hit->length), '*');
    }
}

void ContentHtmlFilter::highlight(std::string& text) {
    // Built in a buffer of the filter's own that takes the old text's storage in exchange, so
    // that a page's text tokens share a few allocations.
    std::string& marked = marked_;
    marked.clear();
    // Enough for the case that every hit is marked, so the appends below need no further
    // allocation.
    marked.reserve(text.size() + hits_.size() * (kHighlightStart.size() + kHighlightEnd.size()));
    size_t copied = 0;
    for (const WordMatch* hit : hits_) {
        if (!marks(*hit)) continue;
        auto position = static_cast<size_t>(hit->position);
        auto length = static_cast<size_t>(hit->length);
        // copied is the end of the last marked word. For "a bad day" with a hit at 2 of length 3
        // this adds "a ", the next line adds the marked "bad", and copied becomes 5. Hits must be
        // sorted and must not overlap, as the difference is unsigned.
        marked.append(text, copied, position - copied);
        marked.append(kHighlightStart).append(text, position, length).append(kHighlightEnd);
        copied = position + length;
        ++word_counts_[hit->form];
    }
    // Adds the tail, " day" in the example. With weak hits only, copied is still 0 and the text
    // comes out as it was.
    marked.append(text, copied, std::string::npos);
    text.swap(marked);
}

std::unique_ptr<Filter> new_content_filter() { return std::unique_ptr<Filter>(new (std::nothrow) ContentFilter()); }

// Constructed at program start as a namespace-scope object; this hands over the type's name and
// its factory.
const FilterTypeRegistrar register_content_filter("Content Filter", new_content_filter);

}  // namespace vesk
