#include "tests/support/filter_harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "filtering/filter.h"
#include "filtering/html_filter.h"
#include "filtering/http_filter.h"
#include "filtering/raw_filter.h"
#include "foundation/web/http_request.h"
#include "foundation/web/http_response.h"

namespace vesk {
namespace {

// What a scripted object does once it has marked what it saw: pass, block, or redirect to
// "/to-" + its filter's name.
void act(FilterInstance& object, const std::string& how) {
    if (how == "block") object.block();
    if (how == "redirect") object.redirect("/to-" + object.filter_name());
}

// Marks the head it sees with its filter's name, then acts.
template <typename Base, typename Message>
class MarkingHeadFilter : public Base {
public:
    MarkingHeadFilter(const Filter* filter, RequestContext* owner, std::string how)
        : Base(filter, owner), how_(std::move(how)) {}
    void process(Message& message) override {
        message.add_header("X-Seen", this->filter_name());
        act(*this, how_);
    }

private:
    std::string how_;
};

using MarkingRequestFilter = MarkingHeadFilter<HttpRequestFilter, HttpRequest>;
using MarkingResponseFilter = MarkingHeadFilter<HttpResponseFilter, HttpResponse>;

// Upper-cases the first four bytes of the body, then acts.
class ShoutingRawFilter : public RawFilter {
public:
    ShoutingRawFilter(const Filter* filter, RequestContext* owner, std::string how)
        : RawFilter(filter, owner, 4), how_(std::move(how)) {}

protected:
    void decide() override {
        for (char& c : buffer()) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        act(*this, how_);
    }

private:
    std::string how_;
};

// Marks every token with "!"; blocking, it ends the page after the first token.
class MarkingHtmlFilter : public HtmlFilter {
public:
    MarkingHtmlFilter(const Filter* filter, RequestContext* owner, std::string how)
        : HtmlFilter(filter, owner), how_(std::move(how)) {}
    bool next_token(std::unique_ptr<HtmlToken>& token) override {
        if (passed_ == 1) act(*this, how_);
        if (!pull_token(token)) return false;
        ++passed_;
        token = std::make_unique<HtmlText>(token->to_string() + "!");
        return true;
    }

private:
    std::string how_;
    int passed_ = 0;
};

// A filter type whose "stage" setting (request, response, raw or html) says which object it
// makes, and whose "act" setting what that object does.
class ScriptedFilter : public Filter {
public:
    std::string type_name() const override { return "Scripted Filter"; }
    std::unique_ptr<Filter> clone() const override { return std::make_unique<ScriptedFilter>(*this); }
    bool parse_setting(const std::string& key, const std::string& value) override {
        if (Filter::parse_setting(key, value)) return true;
        if (key == "stage") stage_ = value;
        else if (key == "act") how_ = value;
        else return false;
        return true;
    }
    std::unique_ptr<HttpRequestFilter> make_http_request_filter(RequestContext* context) const override {
        if (stage_ != "request") return nullptr;
        return std::make_unique<MarkingRequestFilter>(this, context, how_);
    }
    std::unique_ptr<HttpResponseFilter> make_http_response_filter(RequestContext* context) const override {
        if (stage_ != "response") return nullptr;
        return std::make_unique<MarkingResponseFilter>(this, context, how_);
    }
    std::unique_ptr<StreamFilter> make_raw_filter(RequestContext* context) const override {
        if (stage_ != "raw") return nullptr;
        return std::make_unique<ShoutingRawFilter>(this, context, how_);
    }
    std::unique_ptr<HtmlFilter> make_html_filter(RequestContext* context) const override {
        if (stage_ != "html") return nullptr;
        return std::make_unique<MarkingHtmlFilter>(this, context, how_);
    }

private:
    std::string stage_;
    std::string how_;
};

std::unique_ptr<Filter> new_scripted_filter() { return std::make_unique<ScriptedFilter>(); }

std::string scripted(const std::string& stage, const std::string& how) {
    return "type = Scripted Filter\r\nname = probe\r\nenabled = true\r\nlogging = true\r\ninclude = *\r\nstage = " +
           stage + "\r\nact = " + how + "\r\n\r\n";
}

struct HarnessCase {
    const char* stage;
    const char* how;
    FilterVerdict verdict;
    // What the run gave out: a text its head holds, its body or page.
    const char* output;
    // The crunch record's action line ("" when the run wrote none).
    const char* action_line;
};

void PrintTo(const HarnessCase& c, std::ostream* out) { *out << c.stage << " " << c.how; }

class FilterHarnessTest : public testing::TestWithParam<HarnessCase> {};

// Every request step runs through the real chain of its kind, and the run gives back the
// verdict, what the filters made of the head, body or page, the block list entry and the
// crunch record.
TEST_P(FilterHarnessTest, RunsEachStepThroughItsChain) {
    const HarnessCase& c = GetParam();
    test::FilterHarness harness(scripted(c.stage, c.how), {{"Scripted Filter", new_scripted_filter}});
    ASSERT_EQ(harness.filter_count(), 1u);
    const std::string url = "http://example.com/page.html";
    const std::string stage = c.stage;
    test::FilterRun run;
    if (stage == "request") run = harness.run_request("GET " + url + " HTTP/1.1\r\nHost: example.com\r\n\r\n");
    if (stage == "response") run = harness.run_response(url, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n");
    if (stage == "raw") run = harness.run_raw_body(url, "text/plain", "hello world");
    if (stage == "html") run = harness.run_html(url, "<p>one</p>");
    EXPECT_EQ(run.verdict, c.verdict);
    if (stage == "request" || stage == "response") {
        EXPECT_NE(run.head.find("X-Seen: probe\r\n"), std::string::npos) << run.head;
    } else {
        EXPECT_EQ(run.body, c.output);
    }
    EXPECT_EQ(run.block_entries.size(), c.verdict == FilterVerdict::go_on() ? 0u : 1u);
    if (std::string(c.action_line).empty()) {
        EXPECT_TRUE(run.crunch_records.empty());
    } else {
        ASSERT_EQ(run.crunch_records.size(), 1u);
        EXPECT_EQ(run.crunch_records[0],
                  "user            = alice\r\nfilter          = probe\r\nresource        = " + url + "\r\n" +
                      c.action_line + "\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FilterHarnessTest,
    testing::Values(HarnessCase{"request", "pass", FilterVerdict::go_on(), "", ""},
                    HarnessCase{"request", "block", FilterVerdict::abort(), "", "blocked"},
                    HarnessCase{"response", "redirect", FilterVerdict::redirect("/to-probe"), "",
                                "redirected      = /to-probe"},
                    HarnessCase{"raw", "pass", FilterVerdict::go_on(), "HELLo world", ""},
                    HarnessCase{"raw", "block", FilterVerdict::abort(), "", "blocked"},
                    HarnessCase{"html", "pass", FilterVerdict::go_on(), "<p>!one!</p>!", ""},
                    HarnessCase{"html", "block", FilterVerdict::abort(), "<p>!", "blocked"}));

}  // namespace
}  // namespace vesk
