/*
 * Runs the request head, raw body, HTML and external chains with small scripted filters and checks
 * order, blocking, redirects and errors. A chain owns its children and passes the head, the bytes
 * or the tokens through them in the order they were added. Each child acts through block() or
 * redirect(), and the chain turns that into its own result, target or verdict. Raw and HTML chains
 * pull from a source given by set_source(), so much of their work happens while a test reads or
 * drains them. Filters, contexts and sources belong to the test and are handed over as plain
 * pointers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "filtering/external_filter_chain.h"
#include "filtering/filter.h"
#include "filtering/html_filter_chain.h"
#include "filtering/http_filter_chain.h"
#include "filtering/raw_filter.h"
#include "filtering/raw_filter_chain.h"
#include "foundation/io/socket_error.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/body_error.h"
#include "foundation/web/http_request.h"
#include "tests/support/filter_test_support.h"

namespace vesk {
namespace {

using test::FakeContext;

// The configured filter a test object is made from: only its name matters here.
std::unique_ptr<Filter> named_filter(const std::string& name) {
    // The objects made from this filter receive it as a plain pointer, so each test keeps the
    // returned owner alive as long as its chain.
    auto filter = std::make_unique<Filter>();
    filter->set_name(name);
    filter->set_logging(false);
    return filter;
}

// What a test object does when it runs: pass, block, or redirect to "/to-" + its name.
enum class Act { Pass, Block, Redirect };

// A request head filter that notes its name in a trail and then acts.
class TrailRequestFilter : public HttpRequestFilter {
public:
    TrailRequestFilter(const Filter* filter, RequestContext* owner, Act act, std::vector<std::string>* trail)
        : HttpRequestFilter(filter, owner), act_(act), trail_(trail) {}

    void process(HttpRequest& request) override {
        // The name is noted before acting, so a child that blocks or redirects still counts as
        // having run.
        trail_->push_back(filter_name());
        // Each child adds one more value under the same header, which lets the test count the
        // children that touched this head.
        request.add_header("X-Seen", filter_name());
        if (act_ == Act::Block) block();
        if (act_ == Act::Redirect) redirect("/to-" + filter_name());
    }

private:
    Act act_;
    // Borrowed from the test and shared by all children of a chain, so its order is the order in
    // which they ran.
    std::vector<std::string>* trail_;
};

// One row holds one act per child, the names expected to run up to and including the first that
// acts, and the chain's final outcome.
struct HttpChainCase {
    std::vector<Act> acts;
    std::vector<std::string> ran;
    int result;
    std::string target;
};

class HttpChainTest : public testing::TestWithParam<HttpChainCase> {};

// With Pass, Redirect, Block only a and b run: the redirect of b ends the run, so the block of c
// never happens and the target is "/to-b".
TEST_P(HttpChainTest, RunsInListOrderAndTheFirstBlockOrRedirectWins) {
    const HttpChainCase& c = GetParam();
    FakeContext context;
    std::vector<std::unique_ptr<Filter>> filters;
    std::vector<std::string> trail;
    HttpRequestFilterChain chain;
    // Three names allow at most three acts in a row of the table.
    const char* names[] = {"a", "b", "c"};
    for (size_t i = 0; i < c.acts.size(); ++i) {
        filters.push_back(named_filter(names[i]));
        // The pointer stays good when the vector grows, because only the owning pointers move and
        // not the filters they own.
        chain.add_child(std::make_unique<TrailRequestFilter>(filters.back().get(), &context, c.acts[i], &trail));
    }
    HttpRequest request;
    chain.process(request);
    EXPECT_EQ(trail, c.ran);
    EXPECT_EQ(chain.result(), c.result);
    EXPECT_EQ(chain.filter_chain_redirect_target(), c.target);
    // Every child that ran saw the same head, changed by the ones before it.
    const HeaderNode* seen = request.find_header("X-Seen");
    // Must hold before the next line reads through the pointer.
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->values.size(), c.ran.size());
}

INSTANTIATE_TEST_SUITE_P(
    Acts, HttpChainTest,
    testing::Values(
        HttpChainCase{{Act::Pass, Act::Pass, Act::Pass}, {"a", "b", "c"}, kFilterResultNone, ""},
        HttpChainCase{{Act::Pass, Act::Redirect, Act::Pass}, {"a", "b"}, kFilterResultRedirected, "/to-b"},
        HttpChainCase{{Act::Pass, Act::Redirect, Act::Block}, {"a", "b"}, kFilterResultRedirected, "/to-b"},
        HttpChainCase{{Act::Block, Act::Redirect, Act::Pass}, {"a"}, kFilterResultBlocked, ""},
        HttpChainCase{{Act::Pass, Act::Pass, Act::Block}, {"a", "b", "c"}, kFilterResultBlocked, ""}));

// A null child is dropped rather than stored. Filters return null from their make functions for a
// stage they do not serve, so a chain must still count as empty after being given only those.
TEST(HttpChain, AnEmptyResponseChainSaysSo) {
    HttpResponseFilterChain chain;
    EXPECT_TRUE(chain.empty());
    chain.add_child(nullptr);
    EXPECT_TRUE(chain.empty());
}

// A raw stage that can block or redirect at start, or after it has passed `after` bytes,
// and that may change the body (upper-casing what it holds back).
class ScriptedRawFilter : public RawFilter {
public:
    ScriptedRawFilter(const Filter* filter, RequestContext* owner, uint32_t limit)
        : RawFilter(filter, owner, limit) {}

    Act at_start = Act::Pass;
    Act mid_body = Act::Pass;
    // Counts bytes this stage has handed on, not bytes it has read; it matters only when mid_body
    // is not Pass.
    size_t after = 0;
    bool upper = false;
    bool started = false;
    bool length_changes = false;

    bool changes_length() const override { return length_changes; }

protected:
    // Runs once the stage holds its first bytes, up to the limit. Changing buffer() here changes
    // what readers get later, and `started` lets a test prove that a stage was never reached.
    void decide() override {
        started = true;
        if (upper) {
            for (char& c : buffer()) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        act(at_start);
    }

    size_t read_filtered(void* out, size_t count) override {
        size_t got = RawFilter::read_filtered(out, count);
        passed_ += got;
        // The act comes after the bytes were fetched, so this read still returns them. Testing for
        // kFilterResultNone makes the stage act once and leaves an outcome set at start alone.
        if (mid_body != Act::Pass && passed_ >= after && result() == kFilterResultNone) act(mid_body);
        return got;
    }

private:
    void act(Act what) {
        if (what == Act::Block) block();
        if (what == Act::Redirect) redirect("/to-" + filter_name());
    }

    size_t passed_ = 0;
};

// A source that notes whether it was closed.
class BodySource : public StringStream {
public:
    explicit BodySource(const std::string& text) : StringStream(text) {}
    // Only notes the call, so the text stays in place and a test can tell that the chain closed
    // its source.
    void close() override { closed = true; }
    bool closed = false;
};

// Small reads of 7 bytes make the output cross the end of the 8 bytes a stage holds back by
// default, so a stage that lost or repeated bytes there would show.
std::string read_all(Stream& stream, size_t piece = 7) {
    std::string text;
    char buffer[64];
    // Bounds the loop, so a stream that never ends fails a comparison instead of hanging the test
    // run.
    for (int guard = 0; guard < 100000; ++guard) {
        // The piece is capped at the 64 bytes of the buffer, whatever the caller asks for.
        size_t got = stream.read(buffer, std::min(piece, sizeof buffer));
        if (got == 0) break;
        text.append(buffer, got);
    }
    return text;
}

class RawChainTest : public testing::Test {
protected:
    ScriptedRawFilter* add(const std::string& name, uint32_t limit = 8) {
        filters_.push_back(named_filter(name));
        auto child = std::make_unique<ScriptedRawFilter>(filters_.back().get(), &context_, limit);
        // The plain pointer is taken before the move, since the chain owns the child afterwards.
        // Tests use it to set the script, which has to happen before start() or the first read.
        ScriptedRawFilter* raw = child.get();
        chain.add_child(std::move(child));
        return raw;
    }

    FakeContext context_;
    std::vector<std::unique_ptr<Filter>> filters_;
    BodySource body{"the quick brown fox jumps over the lazy dog"};
    // Declared last and so destroyed first, while the source, filters and context that its
    // children point to still exist.
    RawFilterChain chain;
};

// start() is not called here: reading alone is enough to get the body.
TEST_F(RawChainTest, WithoutChildrenTheSourcePassesUnchanged) {
    chain.set_source(&body);
    EXPECT_EQ(read_all(chain), "the quick brown fox jumps over the lazy dog");
    EXPECT_EQ(chain.error_code(), 0);
    EXPECT_FALSE(chain.changes_length());
}

// Stage a holds 8 bytes and upper-cases just those, "the quic", while b holds 4 and changes
// nothing. The rest of the body flows past both untouched.
TEST_F(RawChainTest, ChildrenSeeTheBodyInListOrder) {
    add("a")->upper = true;
    add("b", 4);
    chain.set_source(&body);
    chain.start();
    EXPECT_EQ(chain.result(), kFilterResultNone);
    EXPECT_EQ(read_all(chain), "THE QUIC" "k brown fox jumps over the lazy dog");
    EXPECT_EQ(chain.error_code(), 0);
}

TEST_F(RawChainTest, AChildThatBlocksAtStartStopsTheChain) {
    ScriptedRawFilter* first = add("a");
    first->at_start = Act::Block;
    ScriptedRawFilter* second = add("b");
    chain.set_source(&body);
    chain.start();
    EXPECT_EQ(chain.result(), kFilterResultBlocked);
    EXPECT_FALSE(second->started);
    char byte;
    // Zero bytes alone would look like the end of the body, so a reader has to ask error_code() to
    // tell a block from a normal end.
    EXPECT_EQ(chain.read(&byte, 1), 0u);
    EXPECT_EQ(chain.error_code(), kFilterBlockedError);
    EXPECT_TRUE(body.closed);
}

// The block of b is never taken into account, because the chain stops at the first child with an
// outcome.
TEST_F(RawChainTest, TheFirstChildThatActsWinsAtStart) {
    add("a")->at_start = Act::Redirect;
    add("b")->at_start = Act::Block;
    chain.set_source(&body);
    chain.start();
    EXPECT_EQ(chain.result(), kFilterResultRedirected);
    EXPECT_EQ(chain.filter_chain_redirect_target(), "/to-a");
}

TEST_F(RawChainTest, ARedirectWhileBytesPassIsTakenOverAndTheReadKeepsItsBytes) {
    add("a");
    ScriptedRawFilter* last = add("b");
    last->mid_body = Act::Redirect;
    // One byte is enough to trigger the redirect, so it falls within the first read and not within
    // start().
    last->after = 1;
    chain.set_source(&body);
    chain.start();
    EXPECT_EQ(chain.result(), kFilterResultNone);
    char buffer[5];
    // All five bytes are delivered although the redirect came up during this read; the chain takes
    // over the result of b afterwards.
    EXPECT_EQ(chain.read(buffer, sizeof buffer), sizeof buffer);
    EXPECT_EQ(chain.result(), kFilterResultRedirected);
    EXPECT_EQ(chain.filter_chain_redirect_target(), "/to-b");
}

TEST_F(RawChainTest, ABlockInTheMiddleOfTheBodyIsAnErrorNotAnEnd) {
    add("a");
    ScriptedRawFilter* middle = add("b");
    middle->mid_body = Act::Block;
    middle->after = 12;
    add("c");
    chain.set_source(&body);
    StringStream client;
    // The copy must report failure, or a body cut off by a filter would pass for a complete one.
    EXPECT_FALSE(copy_stream(chain, client, kCopyUntilEnd));
    EXPECT_EQ(chain.result(), kFilterResultBlocked);
    EXPECT_EQ(chain.error_code(), kFilterBlockedError);
    EXPECT_FALSE(chain.error_text(chain.error_code()).empty());
    // The body has 43 characters and b acts once it has passed 12, so the client may get a
    // beginning but not the whole.
    EXPECT_LT(client.text().size(), std::string("the quick brown fox jumps over the lazy dog").size());
}

TEST_F(RawChainTest, ASourceErrorKeepsItsOwnText) {
    // A source that failed as a connection to an unknown host, or as a body cut short, does.
    class FailedSource : public StringStream {
    public:
        explicit FailedSource(int code) : code_(code) {}
        // Reports its failure from the outset, before a single byte is read.
        int error_code() override { return code_; }
        // Answers "its own" only for its own code, so the test also notices a chain that passes on
        // a different number.
        std::string error_text(int code) override { return code == code_ ? "its own" : "other"; }

    private:
        int code_;
    };
    // Each code gets its own chain and source, so no error state is carried over.
    for (int code : {kUnknownHostError, kBodyTruncatedError}) {
        RawFilterChain fresh;
        FailedSource failed(code);
        fresh.set_source(&failed);
        fresh.start();
        EXPECT_EQ(fresh.error_code(), code);
        EXPECT_EQ(fresh.error_text(fresh.error_code()), "its own") << code;
    }
}

TEST_F(RawChainTest, ChangesLengthWhenAnyChildDoes) {
    add("a");
    EXPECT_FALSE(chain.changes_length());
    add("b")->length_changes = true;
    EXPECT_TRUE(chain.changes_length());
}

// An HTML stage that marks every text token with its name and may queue a token of its own
// or block at the n-th token.
class MarkingHtmlFilter : public HtmlFilter {
public:
    MarkingHtmlFilter(const Filter* filter, RequestContext* owner) : HtmlFilter(filter, owner) {}

    // The count of seen tokens starts at 0, so -1 never matches and the filter does not block.
    int block_at = -1;

    void inject(const std::string& text) { queue_back(std::make_unique<HtmlText>(text)); }

    bool next_token(std::unique_ptr<HtmlToken>& token) override {
        // Tested before the pull, so block_at is the number of tokens let through first: with 1,
        // one token passes and the next call blocks.
        if (seen_ == block_at) block();
        if (!pull_token(token)) return false;
        ++seen_;
        // The cast is unchecked and holds only while the tests feed text tokens; markup tokens
        // would need a look at their kind first.
        auto* text = static_cast<HtmlText*>(token.get());
        text->text += "[" + filter_name() + "]";
        return true;
    }

private:
    int seen_ = 0;
};

class HtmlChainTest : public testing::Test {
protected:
    MarkingHtmlFilter* add(const std::string& name) {
        filters_.push_back(named_filter(name));
        auto child = std::make_unique<MarkingHtmlFilter>(filters_.back().get(), &context_);
        MarkingHtmlFilter* html = child.get();
        chain.add_child(std::move(child));
        return html;
    }

    FakeContext context_;
    std::vector<std::unique_ptr<Filter>> filters_;
    test::TextTokens tokens{{"x", "y", "z"}};
    // Last for the same reason as in the raw fixture: the children must go before the filters and
    // context they point to.
    HtmlFilterChain chain;
};

TEST_F(HtmlChainTest, WithoutChildrenTokensPassUnchanged) {
    chain.set_source(&tokens);
    EXPECT_EQ(test::drain_tokens(chain.token_side()), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(chain.verdict(), FilterVerdict::go_on());
}

TEST_F(HtmlChainTest, TokensPassTheChildrenInListOrder) {
    // The source is set before the children are added here and after them in the next test; both
    // orders have to work.
    chain.set_source(&tokens);
    add("a");
    add("b");
    add("c");
    EXPECT_EQ(test::drain_tokens(chain.token_side()),
              (std::vector<std::string>{"x[a][b][c]", "y[a][b][c]", "z[a][b][c]"}));
}

// The queued token carries no mark, not even that of b: it skips the marking in next_token(), and
// no child follows b to add one.
TEST_F(HtmlChainTest, QueuedTokensComeOutBeforeWhatTheChildPassesOn) {
    add("a");
    add("b")->inject("injected");
    chain.set_source(&tokens);
    EXPECT_EQ(test::drain_tokens(chain.token_side()),
              (std::vector<std::string>{"injected", "x[a][b]", "y[a][b]", "z[a][b]"}));
}

TEST_F(HtmlChainTest, AChildThatBlocksEndsThePageAndTheChainTellsIt) {
    add("a")->block_at = 1;
    add("b");
    chain.set_source(&tokens);
    EXPECT_EQ(test::drain_tokens(chain.token_side()), (std::vector<std::string>{"x[a][b]"}));
    EXPECT_EQ(chain.verdict(), FilterVerdict::abort());
    // For an HTML chain the block shows in verdict() and not in result(), so code that asks only
    // for the result would take the page as complete.
    EXPECT_EQ(chain.result(), kFilterResultNone);
}

// Whatever a chain keeps inside, its outcome reads the same way: a block aborts, a redirect
// carries its target, anything else goes on; an HTML chain whose stage blocked aborts too.
TEST(ChainVerdict, EveryChainGivesItsOutcomeAsOneVerdict) {
    struct Case {
        Act act;
        FilterVerdict head_and_body;
        // Kept apart from the other column because a redirect by an HTML stage is not followed:
        // the page simply goes on.
        FilterVerdict page;
    } cases[] = {
        {Act::Pass, FilterVerdict::go_on(), FilterVerdict::go_on()},
        {Act::Block, FilterVerdict::abort(), FilterVerdict::abort()},
        {Act::Redirect, FilterVerdict::redirect("/to-a"), FilterVerdict::go_on()},
    };
    for (const Case& c : cases) {
        FakeContext context;
        // Declared ahead of the three chains, so it outlives the children built from it.
        auto filter = named_filter("a");
        std::vector<std::string> trail;

        HttpRequestFilterChain head;
        head.add_child(std::make_unique<TrailRequestFilter>(filter.get(), &context, c.act, &trail));
        HttpRequest request;
        head.process(request);
        EXPECT_EQ(head.verdict(), c.head_and_body);

        RawFilterChain body;
        auto raw = std::make_unique<ScriptedRawFilter>(filter.get(), &context, 8);
        raw->at_start = c.act;
        body.add_child(std::move(raw));
        BodySource source("some body");
        body.set_source(&source);
        // The scripted act happens as the chain starts, so the verdict can be asked for without
        // reading any body.
        body.start();
        EXPECT_EQ(body.verdict(), c.head_and_body);

        HtmlFilterChain page;
        auto html = std::make_unique<MarkingHtmlFilter>(filter.get(), &context);
        if (c.act == Act::Block) html->block_at = 0;
        // This filter has no scripted redirect, so the outcome is set on the object before the
        // chain runs.
        if (c.act == Act::Redirect) html->redirect("/to-a");
        page.add_child(std::move(html));
        test::TextTokens tokens({"x"});
        page.set_source(&tokens);
        // A blocking stage acts only when a token is asked for, so the page has to be drained
        // before its verdict means anything.
        test::drain_tokens(page.token_side());
        EXPECT_EQ(page.verdict(), c.page);
    }
}

// With no commands there is no pipeline: the command line is empty, the length stays as it was and
// the source is read directly.
TEST(ExternalChain, WithoutCommandsPassesTheBodyThrough) {
    ExternalFilterChain chain;
    StringStream body("unchanged body");
    chain.set_source(&body);
    EXPECT_EQ(read_all(chain), "unchanged body");
    EXPECT_FALSE(chain.changes_length());
    EXPECT_EQ(chain.command_line("in", "out"), "");
}

TEST(ExternalChain, JoinsItsCommandsIntoOnePipeline) {
    FakeContext context;
    auto filter = named_filter("ext");
    ExternalFilterChain chain;
    chain.add(std::make_unique<ExternalRawFilter>(filter.get(), &context, "sort"));
    chain.add(std::make_unique<ExternalRawFilter>(filter.get(), &context, "more"));
    // The first command reads the input file and the last writes the output file, with pipes
    // between them in the order of adding. No body is read in this test, so it checks the text
    // alone.
    EXPECT_EQ(chain.command_line("/tmp/in", "/tmp/out"), "sort < /tmp/in | more > /tmp/out");
    // Adding commands is enough to report a changed length, before any of them has produced
    // output.
    EXPECT_TRUE(chain.changes_length());
}

}  // namespace
}  // namespace vesk
