/*
 * Settles a response's content category and file type and leaves both in the RequestContext, the
 * state that these stages share. The two label filters read the response head and the meta tags
 * and end in note_category, which also fills the host cache. The body filter first settles the
 * file type from its buffer, then scores the text only if the context holds no category yet.
 */
#include "filtering/classifier_stages.h"

#include <string>

#include "filtering/category_cache.h"
#include "filtering/category_manager.h"
#include "filtering/file_type.h"
#include "filtering/pics_label_reader.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/text/text_util.h"
#include "foundation/web/host_names.h"
#include "foundation/web/http_response.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

namespace {

using namespace std::string_view_literals;

// The statement by which a wiki's script breaks out of frames; the patch keeps only its ';'.
constexpr std::string_view kFrameBreaker = "window.top.location = window.location;";

// Remembers a category found for the request's page and for a host.
void note_category(RequestContext* owner, const std::string& host, const std::string& category) {
    owner->set_category(category);
    owner->filter_services().category_cache->set(host, category);
}

}  // namespace

void apply_pics_label(RequestContext* owner, std::string_view text) {
    const Url& page = owner->request_url();
    PicsLabelReader reader(page, text);
    Url target;
    std::string category;
    while (reader.read_label(target, category)) {
        // A label without a category or for an unrelated host is skipped rather than ending the
        // loop, so labels further on still count.
        if (category.empty() || !domain_suffix_match(page.host(), target.host())) continue;
        note_category(owner, target.host(), category);
        log_debug("PICS-label category: " + category);
    }
}

PicsResponseFilter::PicsResponseFilter(RequestContext* owner) : HttpResponseFilter(nullptr, owner) {}

void PicsResponseFilter::process(HttpResponse& response) {
    std::string label = response.header("PICS-Label");
    if (!label.empty()) apply_pics_label(owner(), label);
}

PicsHtmlFilter::PicsHtmlFilter(RequestContext* owner) : HtmlFilter(nullptr, owner) {}

bool PicsHtmlFilter::next_token(std::unique_ptr<HtmlToken>& token) {
    if (!pull_token(token)) return false;
    const HtmlTag* meta = as_tag(token.get());
    // The token is only looked at, never replaced. The null test comes first because not every
    // token is a tag.
    if (meta && meta->lower_name() == "meta"sv && meta->is_opening()) read_meta(*meta);
    return true;
}

void PicsHtmlFilter::read_meta(const HtmlTag& tag) {
    if (text_contains_nocase(tag.get_attribute("name"), "rating")) {
        std::string content = tag.get_attribute("content");
        if (text_contains_nocase(content, "mature") || text_contains_nocase(content, "adult")) {
            note_category(owner(), owner()->request_url().host(), "Adult");
            log_debug("Meta rating of mature content: category Adult");
        }
    } else if (tag.get_attribute("http-equiv") == "PICS-Label") {
        apply_pics_label(owner(), tag.get_attribute("content"));
    }
}

ClassifierRawFilter::ClassifierRawFilter(RequestContext* owner) : RawFilter(nullptr, owner, kBufferLimit) {}

// Answered from the request alone, before the buffer is searched, so it is true even for a script
// that does not hold the statement.
bool ClassifierRawFilter::changes_length() const { return is_patched_script(); }

bool ClassifierRawFilter::is_patched_script() const {
    return owner()->content_class() == kContentJavascript &&
           text_ends_with(owner()->request_url().path(), "/wikibits.js");
}

void ClassifierRawFilter::detect_file_type() {
    FileType sniffed = sniff_file_type(std::string_view(buffer()).substr(0, kSniffedBytes));
    // The type noted earlier decides whether a vague result may replace it: a noted GIF survives a
    // sniffed Text, a noted Text survives a sniffed Binary, and a sniffed PNG replaces either.
    FileType noted = owner()->get_int();
    if (sniffed == kFileTypeUnknown) {
        // Nothing learned.
    } else if (sniffed != kFileTypeBinary && sniffed != kFileTypeText) {
        owner()->set_int(sniffed);
    } else if (noted == kFileTypeUnknown || noted == sniffed) {
        owner()->set_int(sniffed);
    }
    log_debug("File type " + file_type_name(owner()->get_int()) + ": " +
              strip_url_password(owner()->request_url().to_string()));
}

void ClassifierRawFilter::decide() {
    // Runs first because the HTML test below reads the type that it stores.
    detect_file_type();
    RequestContext* context = owner();
    if (context->content_class() == kContentHtml || context->get_int() == kFileTypeHtml) {
        if (!context->category().empty()) return;
        CategoryScores scores;
        context->filter_services().categories->score_text(context->request_url().host(), buffer(), scores,
                                                           kScoreSkipMarkup);
        context->set_category(scores.winner_name());
    } else if (is_patched_script()) {
        size_t at = buffer().find(kFrameBreaker);
        // Erases 37 of the statement's 38 characters; the ';' left behind is an empty statement,
        // so the script still parses. Only the first match within the buffered bytes goes.
        if (at != std::string::npos) buffer().erase(at, kFrameBreaker.size() - 1);
    }
}

}  // namespace vesk
