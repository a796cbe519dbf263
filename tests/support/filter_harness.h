#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "filtering/block_cache.h"
#include "filtering/category_cache.h"
#include "filtering/category_manager.h"
#include "filtering/crunch_log.h"
#include "filtering/external_filter_chain.h"
#include "filtering/file_type.h"
#include "filtering/filter_manager.h"
#include "filtering/filter_services.h"
#include "filtering/filter_verdict.h"
#include "filtering/form_cache.h"
#include "filtering/html_filter_chain.h"
#include "filtering/http_filter_chain.h"
#include "filtering/map_page_cache.h"
#include "filtering/raw_filter_chain.h"
#include "filters/registration.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_token.h"
#include "foundation/web/html_tokenizer.h"
#include "foundation/web/http_request.h"
#include "foundation/web/http_response.h"
#include "foundation/web/url.h"
#include "tests/support/filter_test_support.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

// What one run through the real filter chains gave.
struct FilterRun {
    FilterVerdict verdict;
    // The request or response head as the filters left it.
    std::string head;
    // The body, or the page, as the chains gave it out.
    std::string body;
    // The tokens of a page, as text, in the order the HTML chain gave them.
    std::vector<std::string> tokens;
    // The block list entry that the run left for the request's resource and user, if any.
    std::vector<BlockEntry> block_entries;
    // The crunch records the run wrote, each as its lines without the time and thread lines
    // (which tell when and where, not what).
    std::vector<std::string> crunch_records;
    // Whether the raw chains may change the body's length (so that a Content-Length goes).
    bool changes_length = false;
    // The request's content category and file type after the run.
    std::string category;
    int32_t file_type = 0;
};

// What a crunch record of a run says the filter did: its lines after the resource (and
// referrer) line.
inline std::string record_action(const std::string& record) {
    size_t at = record.find("\r\nresource ");
    if (at == std::string::npos) return record;
    at = record.find("\r\n", at + 2) + 2;
    if (record.compare(at, 9, "referrer ") == 0) at = record.find("\r\n", at) + 2;
    return record.substr(at);
}

// What each crunch record of the run says, in order (record_action of each).
inline std::vector<std::string> record_actions(const FilterRun& run) {
    std::vector<std::string> actions;
    for (const std::string& record : run.crunch_records) actions.push_back(record_action(record));
    return actions;
}

// Every registered filter type, configured by a filters.cfg text in a manager of its own, run
// through the chains the request handler builds, against a fake request and with a private
// block list, crunch log, form cache, category dictionary, category cache and map page set.
// Each run starts from an empty block list; the request gets its content class, file type and
// host category as the request handler gives them. One thread.
class FilterHarness {
public:
    // A type of a test's own, registered beside the program's types.
    struct ExtraType {
        const char* name;
        FilterFactory factory;
    };

    explicit FilterHarness(const std::string& filters_cfg, std::initializer_list<ExtraType> extra_types = {}) {
        register_all_filter_types(manager_);
        crunch_log_.open(dir_.file("crunch.log"));
        ScopedLock guard(manager_.lock());
        for (const ExtraType& type : extra_types) manager_.register_factory(type.name, type.factory);
        StringStream text(filters_cfg);
        manager_.read(text);
    }
    ~FilterHarness() { crunch_log_.close(); }
    FilterHarness(const FilterHarness&) = delete;
    FilterHarness& operator=(const FilterHarness&) = delete;

    // How many filters the text configured (and add_new_filter added).
    size_t filter_count() {
        ScopedLock guard(manager_.lock());
        return manager_.count();
    }

    // Appends a filter of the type with the values the New Filter page gives it; null for a
    // type that is not registered.
    Filter* add_new_filter(const std::string& type_name) {
        ScopedLock guard(manager_.lock());
        return manager_.create_named(type_name, "");
    }

    // Replaces the private dictionary by a categories.cfg text.
    void load_categories(const std::string& categories_cfg) {
        StringStream text(categories_cfg);
        categories_.load(text);
    }

    // A request head (absolute target, or origin form with a Host header) through the request
    // head chain; its Referer and Content-Type are the request's.
    FilterRun run_request(const std::string& head, const std::string& user = "alice") {
        HttpRequest request;
        StringStream text(head);
        request.read_head(text);
        FakeContext context(request_url_of(request), user, services());
        describe_request(request, context);
        prepare(context, "");
        return run_head<HttpRequestFilterChain>(request, context, &FilterManager::build_http_request_chain);
    }

    // A request head through the request head chain, then its body through the request body
    // chain, as the request handler sends them; the body comes out as the server would get it.
    FilterRun run_request_with_body(const std::string& head, const std::string& body,
                                    const std::string& user = "alice") {
        HttpRequest request;
        StringStream text(head);
        request.read_head(text);
        FakeContext context(request_url_of(request), user, services());
        describe_request(request, context);
        prepare(context, "");
        FilterRun run = run_head<HttpRequestFilterChain>(request, context, &FilterManager::build_http_request_chain);
        StringStream source(body);
        RawFilterChain chain;
        manager_.build_raw_request_chain(&context, chain);
        chain.set_source(&source);
        run.body = read_all(chain);
        return run;
    }

    // The response head to a request for the URL through the response head chain.
    FilterRun run_response(const std::string& url, const std::string& head, const std::string& user = "alice") {
        HttpResponse response;
        StringStream text(head);
        response.read_head(text);
        FakeContext context(url, user, services());
        set_referrer_of(context);
        prepare(context, response.header("Content-Type"));
        return run_head<HttpResponseFilterChain>(response, context, &FilterManager::build_http_response_chain);
    }

    // A response body of the content type for the URL through the external and raw chains,
    // started before anything is read, as the request handler does. The chains are gone when
    // the run is reported, so that what their stages do at their end is in it too.
    FilterRun run_raw_body(const std::string& url, const std::string& content_type, const std::string& body,
                           const std::string& user = "alice") {
        FakeContext context(url, user, services());
        set_referrer_of(context);
        prepare(context, content_type);
        start_run();
        std::string out;
        FilterVerdict verdict;
        bool changes_length = false;
        {
            StringStream source(body);
            ExternalFilterChain external;
            manager_.build_external_raw_chain(&context, external);
            external.set_source(&source);
            RawFilterChain raw;
            manager_.build_raw_chain(&context, raw);
            raw.set_source(&external);
            raw.start();
            verdict = raw.verdict();
            if (verdict.kind == FilterVerdict::Kind::go_on) out = read_all(raw);
            changes_length = raw.changes_length() || external.changes_length();
        }
        FilterRun run = finish_run(context, verdict);
        run.body = out;
        run.changes_length = changes_length;
        return run;
    }

    // A page for the URL through the HTML chain, fed by the tokenizer.
    FilterRun run_html(const std::string& url, const std::string& html, const std::string& user = "alice") {
        FakeContext context(url, user, services());
        set_referrer_of(context);
        prepare(context, "text/html");
        start_run();
        StringStream source(html);
        HtmlTokenizer tokenizer(source);
        HtmlFilterChain chain;
        manager_.build_html_chain(&context, chain);
        chain.set_source(&tokenizer);
        std::vector<std::string> tokens = drain_tokens(chain.token_side());
        FilterRun run = finish_run(context, chain.verdict());
        run.tokens = tokens;
        for (const std::string& token : tokens) run.body += token;
        return run;
    }

    // The private block list, for what a test checks beyond the run's own resource.
    BlockCache& block_list() { return block_list_; }
    // The private form cache (never saved), which runs learn into and fill from.
    FormCache& form_cache() { return form_cache_; }
    // The private dictionary and the cache it remembers hosts in.
    CategoryManager& categories() { return categories_; }
    CategoryCache& category_cache() { return category_cache_; }
    // The private set of pages with image maps, kept from run to run.
    MapPageCache& map_pages() { return map_pages_; }

    // The Referer URL of the following response, body and page runs ("" for none); a request
    // run takes the Referer of its head.
    void set_referrer(const std::string& url) { referrer_ = url; }
    // The present moment that the following runs' filters see.
    void set_clock(FilterServices::Clock clock) { clock_ = clock; }

private:
    FilterServices services() {
        return FilterServices{.block_cache = &block_list_,
                              .crunch_log = &crunch_log_,
                              .form_cache = &form_cache_,
                              .categories = &categories_,
                              .category_cache = &category_cache_,
                              .map_pages = &map_pages_};
    }

    // What the request handler notes for a request: the content class and type from the URL,
    // then from the response's Content-Type when there is one, the file type each gives, and
    // the host's category.
    void prepare(FakeContext& context, const std::string& response_content_type) {
        context.kind = content_kind_of_url(context.request_url(), context.class_text);
        context.content_type = response_content_type;
        content_class_from_response(response_content_type, context.kind, context.class_text);
        context.set_int(file_type_of_content_kind(context.kind));
        context.set_category(categories_.categorize_host(context.request_url().host()));
    }

    static std::string request_url_of(const HttpRequest& request) {
        Url url = request.url;
        if (url.host().empty()) url.resolve(Url("http://" + request.header("Host"), true));
        return url.to_string();
    }

    static void describe_request(const HttpRequest& request, FakeContext& context) {
        context.set_referrer(request.header("Referer"));
        context.request_type = request.header("Content-Type");
    }

    void set_referrer_of(FakeContext& context) const {
        if (!referrer_.empty()) context.set_referrer(referrer_);
    }

    // A head through the chain that `build` makes for the context.
    template <typename Chain, typename Message>
    FilterRun run_head(Message& message, FakeContext& context, void (FilterManager::*build)(RequestContext*, Chain&)) {
        start_run();
        Chain chain;
        (manager_.*build)(&context, chain);
        chain.process(message);
        FilterRun run = finish_run(context, chain.verdict());
        run.head = head_text(message);
        return run;
    }

    void start_run() {
        block_list_.clear();
        records_seen_ = read_file(dir_.file("crunch.log")).size();
    }

    FilterRun finish_run(FakeContext& context, const FilterVerdict& verdict) {
        FilterRun run;
        run.verdict = verdict;
        run.category = context.category();
        run.file_type = context.get_int();
        BlockEntry entry;
        if (block_list_.lookup(context.request_url(), context.user(), entry)) run.block_entries.push_back(entry);
        run.crunch_records = records_since(records_seen_);
        return run;
    }

    std::vector<std::string> records_since(size_t offset) {
        std::string text = read_file(dir_.file("crunch.log")).substr(offset);
        std::vector<std::string> records;
        size_t at = 0;
        for (size_t end; (end = text.find("\r\n\r\n", at)) != std::string::npos; at = end + 4) {
            std::string record;
            std::string lines = text.substr(at, end + 2 - at);
            std::string line;
            size_t position = 0;
            while (next_line(lines, line, position)) {
                std::string name = line.substr(0, line.find(' '));
                if (name != "time" && name != "thread") record += line + "\r\n";
            }
            records.push_back(record);
        }
        return records;
    }

    static std::string head_text(const HttpMessage& message) {
        StringStream out;
        message.write_head(out);
        return out.text();
    }

    static std::string read_all(Stream& stream) {
        std::string text;
        char piece[4096];
        for (size_t got; (got = stream.read(piece, sizeof piece)) != 0;) text.append(piece, got);
        return text;
    }

    TempDir dir_;
    TimerService timers_;
    BlockCache block_list_{nullptr, &timers_};
    CrunchLog crunch_log_;
    FormCache form_cache_{nullptr, &timers_};
    CategoryCache category_cache_{nullptr, &timers_};
    CategoryManager categories_{&category_cache_};
    MapPageCache map_pages_;
    FilterManager manager_;
    size_t records_seen_ = 0;
    std::string referrer_;
    FilterServices::Clock clock_ = now;
};

}  // namespace vesk::test
