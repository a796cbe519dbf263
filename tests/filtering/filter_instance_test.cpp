/*
 * Checks how a single filter stage reaches a verdict and what the verdict does to the data passing
 * through it. The first tests cover the choice of a substitute object and the way an instance
 * keeps, logs and caches a block or redirect. The raw tests then drive a stage that holds back
 * bytes up to a limit, calls decide() once, and gives out the held bytes followed by the rest of
 * the source. The HTML tests do the same for tokens, with a queue that goes ahead of the source.
 * Stages hold plain pointers to their filter, context and source, so each test keeps those alive
 * for longer than the stage.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filtering/block_cache.h"
#include "filtering/crunch_log.h"
#include "filtering/filter.h"
#include "filtering/html_filter.h"
#include "filtering/raw_filter.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/url.h"
#include "tests/support/filter_test_support.h"
#include "tests/support/test_streams.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::FakeContext;

// One row of the table: the blocked resource's address and content type, the target the filter
// asks for, and the name that should come out. An empty content_type leaves the address's
// extension to tell the kind, so a.jpg gives null.jpg.
struct ReplacementCase {
    const char* url;
    const char* content_type;
    const char* target;
    const char* expected;
};

class ReplacementNameTest : public testing::TestWithParam<ReplacementCase> {};

TEST_P(ReplacementNameTest, GivesAnObjectOfTheKindAskedFor) {
    const ReplacementCase& c = GetParam();
    EXPECT_EQ(replacement_name(Url(c.url, false), c.target, c.content_type), c.expected)
        << c.url << " " << c.content_type << " -> " << c.target;
}

// The content type outranks the extension: a.gif served as text/html gives null.html, and the
// charset part is ignored. A target survives if its kind suits the resource or is unknown, so
// thing.xyz stays, while clip.mp3 for a GIF falls back to null.gif. A target ending in .html is
// also kept for an image, and a .gif target for an mp3.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ReplacementNameTest,
    testing::Values(
        ReplacementCase{"http://x.example/a.gif", "image/gif", "", "null.gif"},
        ReplacementCase{"http://x.example/page", "text/html", "", "null.html"},
        ReplacementCase{"http://x.example/a.gif", "text/html; charset=utf-8", "", "null.html"},
        ReplacementCase{"http://x.example/file.xyz", "application/octet-stream", "", "null.dat"},
        ReplacementCase{"http://x.example/a.jpg", "", "", "null.jpg"},
        ReplacementCase{"http://x.example/a.gif", "image/gif", "http://y.example/blocked.html", "http://y.example/blocked.html"},
        ReplacementCase{"http://x.example/a.gif", "image/gif", "other.swf", "null.gif"},
        ReplacementCase{"http://x.example/a.gif", "image/gif", "clip.mp3", "null.gif"},
        ReplacementCase{"http://x.example/a.gif", "image/gif", "http://y.example/pic.png", "http://y.example/pic.png"},
        ReplacementCase{"http://x.example/a.gif", "image/gif", "thing.xyz", "thing.xyz"},
        ReplacementCase{"http://x.example/movie.swf", "application/x-shockwave-flash", "pic.gif", "null.swf"},
        ReplacementCase{"http://x.example/movie.swf", "", "clip.mp3", "null.swf"},
        ReplacementCase{"http://x.example/song.mp3", "", "x.gif", "x.gif"}));

// The flag picks the fallback, null.gif or null.swf, for an empty or unsuitable target. It does
// not narrow what is accepted: x.png stays even when the flag is true. The .html and .txt targets
// are refused here, although the table above keeps an .html target for an image.
TEST(ReplacementName, ImageAndHtmlForms) {
    EXPECT_EQ(image_replacement_name("", false), "null.gif");
    EXPECT_EQ(image_replacement_name("", true), "null.swf");
    EXPECT_EQ(image_replacement_name("x.png", true), "x.png");
    EXPECT_EQ(image_replacement_name("x.xyz", false), "x.xyz");
    EXPECT_EQ(image_replacement_name("x.html", false), "null.gif");
    EXPECT_EQ(image_replacement_name("x.txt", true), "null.swf");
    EXPECT_EQ(html_replacement_name(""), "null.html");
    EXPECT_EQ(html_replacement_name("blocked.html"), "blocked.html");
}

// Makes a named filter with logging off, so that verdicts in these tests add nothing to the crunch
// log. The caller must hold the result for as long as an instance points to it.
std::unique_ptr<Filter> quiet_filter(const std::string& name) {
    auto filter = std::make_unique<Filter>();
    filter->set_name(name);
    filter->set_logging(false);
    return filter;
}

TEST(FilterInstance, CopiesNameAndLoggingFromItsFilter) {
    FakeContext context;
    auto filter = quiet_filter("Ads");
    FilterInstance made(filter.get(), &context);
    EXPECT_EQ(made.filter_name(), "Ads");
    EXPECT_FALSE(made.logging());
    EXPECT_EQ(made.user(), "alice");
    // Both pointers may be null. The name is then empty, and logging is on rather than off.
    FilterInstance bare(nullptr, nullptr);
    EXPECT_EQ(bare.filter_name(), "");
    EXPECT_TRUE(bare.logging());
    EXPECT_EQ(bare.result(), kFilterResultNone);
}

TEST(FilterInstance, ApplyBlocksOrRedirectsToASuitableName) {
    FakeContext context("http://x.example/a.gif");
    context.content_type = "image/gif";
    auto filter = quiet_filter("Ads");
    FilterInstance redirected(filter.get(), &context);
    // An empty redirect target is filled in from the context: the type image/gif leads to
    // null.gif. The content type therefore has to be set before apply() runs.
    redirected.apply(FilterAction(kActionRedirect, ""));
    EXPECT_EQ(redirected.result(), kFilterResultRedirected);
    EXPECT_EQ(redirected.filter_chain_redirect_target(), "null.gif");
    FilterInstance blocked(filter.get(), &context);
    // A disconnect ends as a plain block even though the action carries a target text.
    blocked.apply(FilterAction(kActionDisconnect, "ignored.gif"));
    EXPECT_EQ(blocked.result(), kFilterResultBlocked);
    FilterInstance other(filter.get(), &context);
    // The verdict and its redirect target travel together; a copied result without the target
    // would leave nowhere to redirect to.
    other.copy_result(redirected);
    EXPECT_EQ(other.result(), kFilterResultRedirected);
    EXPECT_EQ(other.filter_chain_redirect_target(), "null.gif");
}

TEST(FilterInstance, BlockAndRedirectAreRememberedAndLogged) {
    test::TempDir dir;
    std::string log_path = dir.file("crunch.log");
    crunch_log().open(log_path);
    // The host and user name are peculiar to this test because the block cache outlives the
    // instances, and entries from other tests must not answer the lookups below.
    FakeContext context("http://instance-test.example/ads/banner.gif", "instance-user");
    context.set_referrer("http://instance-test.example/page.html");
    auto filter = std::make_unique<Filter>();
    filter->set_name("Ads");

    FilterInstance blocked(filter.get(), &context);
    blocked.block();
    BlockEntry entry;
    ASSERT_TRUE(block_cache().lookup(context.request_url(), "instance-user", entry));
    EXPECT_EQ(entry.filter_name, "Ads");
    EXPECT_EQ(entry.action.kind, kActionDisconnect);
    EXPECT_TRUE(entry.exact);

    FakeContext other("http://instance-test.example/x.gif", "instance-user");
    FilterInstance redirected(filter.get(), &other);
    redirected.redirect("null.gif");
    ASSERT_TRUE(block_cache().lookup(other.request_url(), "instance-user", entry));
    EXPECT_EQ(entry.action.text(), "redirect:null.gif");
    // The user is part of the cache key, so the same address misses for someone else.
    EXPECT_FALSE(block_cache().lookup(other.request_url(), "someone-else", entry));

    // Logging is switched off before the third instance is made, since an instance takes the flag
    // from its filter.
    filter->set_logging(false);
    FilterInstance quiet(filter.get(), &context);
    quiet.block();
    // Closing comes before reading so that the whole log is in the file.
    crunch_log().close();

    std::string log = test::read_file(log_path);
    EXPECT_NE(log.find("filter          = Ads\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("resource        = http://instance-test.example/ads/banner.gif\r\n"
                       "referrer        = http://instance-test.example/page.html\r\n"
                       "blocked\r\n\r\n"),
              std::string::npos)
        << log;
    // No referrer line stands between these two, unlike the record above, whose context was given
    // a referrer.
    EXPECT_NE(log.find("resource        = http://instance-test.example/x.gif\r\n"
                       "redirected      = null.gif\r\n\r\n"),
              std::string::npos)
        << log;
    // Each record ends with an empty line, so counting "\r\n\r\n" counts records. Moving on by 4
    // steps past the match just found. Three verdicts were given but the quiet one left no record,
    // hence 2.
    size_t records = 0;
    for (size_t at = log.find("\r\n\r\n"); at != std::string::npos; at = log.find("\r\n\r\n", at + 4)) ++records;
    EXPECT_EQ(records, 2u);
    // Clears this test's entries from the shared cache, which would otherwise stay for later
    // tests.
    block_cache().remove_filter("Ads");
}

// A raw stage that notes what it held back when it decided and then does what it is told.
class RecordingRawFilter : public RawFilter {
public:
    RecordingRawFilter(const Filter* filter, RequestContext* owner, uint32_t limit)
        : RawFilter(filter, owner, limit) {}

    // What decide() does after taking its notes. It must be set before the first read() or
    // start(), as either one can trigger the decision.
    enum class Then { Pass, Block, Redirect, Rewrite };
    Then then = Then::Pass;
    std::string held;
    bool ended_while_holding = false;
    int decisions = 0;

protected:
    void decide() override {
        ++decisions;
        // Copied before the verdict or rewrite below, so held shows the bytes as they came from
        // the source.
        held = buffer();
        ended_while_holding = at_end();
        if (then == Then::Block) block();
        if (then == Then::Redirect) redirect("null.html");
        // The held buffer may change length: "abcd" becomes the six bytes "<abcd>", and those are
        // what readers get.
        if (then == Then::Rewrite) buffer() = "<" + buffer() + ">";
    }
};

// A source that records being closed, which shows whether a block lets go of it. The override sets
// the flag and does not call the base's close().
class ClosingSource : public test::ScriptedStream {
public:
    using ScriptedStream::ScriptedStream;
    void close() override { closed = true; }
    bool closed = false;
};

// Repeats the alphabet, so body_of(28) ends in "ab". Neighbouring bytes differ, which makes a
// lost, doubled or swapped byte show up in a comparison.
std::string body_of(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

// Reads until a read gives 0 bytes. The guard bounds the loop so that a stage that never ends
// fails the comparison instead of hanging the test.
std::string read_all(Stream& stream, size_t piece) {
    std::string text;
    std::vector<char> buffer(piece);
    for (int guard = 0; guard < 100000; ++guard) {
        size_t got = stream.read(buffer.data(), piece);
        if (got == 0) break;
        text.append(buffer.data(), got);
    }
    return text;
}

class RawFilterTest : public testing::Test {
protected:
    // The stage does not own the source. Tests declare the source first, so it is destroyed after
    // the stage. A null source is allowed.
    std::unique_ptr<RecordingRawFilter> make(uint32_t limit, Stream* source) {
        auto raw = std::make_unique<RecordingRawFilter>(filter_.get(), &context_, limit);
        raw->set_source(source);
        return raw;
    }

    FakeContext context_;
    std::unique_ptr<Filter> filter_ = quiet_filter("Raw");
};

TEST_F(RawFilterTest, AShortBodyIsDecidedOnWholeAndGivenOutExactly) {
    ClosingSource source(body_of(100), 7);
    // The source ends after 100 bytes, well under the limit of 4096, so the decision falls at the
    // end of the body and sees all of it.
    auto raw = make(4096, &source);
    EXPECT_EQ(read_all(*raw, 4096), body_of(100));
    EXPECT_EQ(raw->held, body_of(100));
    EXPECT_TRUE(raw->ended_while_holding);
    EXPECT_EQ(raw->decisions, 1);
    char byte;
    EXPECT_EQ(raw->read(&byte, 1), 0u);
    EXPECT_EQ(raw->error_code(), 0);
    EXPECT_EQ(raw->state(), kStreamFinished);
}

TEST_F(RawFilterTest, HoldsBackTheLimitThenStreamsTheRest) {
    ClosingSource source(body_of(10000), 1000);
    auto raw = make(4500, &source);
    // The first 4500 bytes come from the held buffer and the other 5500 straight from the source;
    // the join must not show in the text.
    EXPECT_EQ(read_all(*raw, 3), body_of(10000));
    EXPECT_EQ(raw->held, body_of(4500));
    EXPECT_FALSE(raw->ended_while_holding);
}

TEST_F(RawFilterTest, ABlockAtTheDecisionEndsTheBodyAtOnceWithAnError) {
    ClosingSource source(body_of(100));
    auto raw = make(50, &source);
    raw->then = RecordingRawFilter::Then::Block;
    char buffer[16];
    // The decision is made inside this first read. It returns 0 although 50 bytes are already
    // held, so nothing of a blocked body gets out.
    EXPECT_EQ(raw->read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(raw->result(), kFilterResultBlocked);
    EXPECT_TRUE(source.closed);
    EXPECT_EQ(raw->error_code(), kFilterBlockedError);
    EXPECT_FALSE(raw->unget());
}

TEST_F(RawFilterTest, ARedirectKeepsGivingTheBytes) {
    ClosingSource source(body_of(30));
    auto raw = make(10, &source);
    raw->then = RecordingRawFilter::Then::Redirect;
    // start() brings the decision forward without consuming a byte, so the verdict can be acted on
    // before reading. The 10 held bytes still come out first afterwards.
    raw->start();
    EXPECT_EQ(raw->result(), kFilterResultRedirected);
    EXPECT_EQ(raw->filter_chain_redirect_target(), "null.html");
    EXPECT_EQ(read_all(*raw, 8), body_of(30));
}

TEST_F(RawFilterTest, DecideMayRewriteTheHeldBytes) {
    ClosingSource source("abcdefgh");
    auto raw = make(4, &source);
    raw->then = RecordingRawFilter::Then::Rewrite;
    EXPECT_EQ(read_all(*raw, 5), "<abcd>efgh");
}

TEST_F(RawFilterTest, UngetStepsBackWithinTheHeldBytesOnly) {
    ClosingSource source("xyz");
    auto raw = make(10, &source);
    EXPECT_FALSE(raw->unget());
    raw->start();
    // Starting fills the buffer but gives nothing out, so there is still no byte to step back
    // over.
    EXPECT_FALSE(raw->unget());
    char byte = 0;
    ASSERT_EQ(raw->read(&byte, 1), 1u);
    EXPECT_EQ(byte, 'x');
    EXPECT_TRUE(raw->unget());
    ASSERT_EQ(raw->read(&byte, 1), 1u);
    EXPECT_EQ(byte, 'x');
    EXPECT_EQ(read_all(*raw, 10), "yz");
}

TEST_F(RawFilterTest, WithoutASourceItReadsAsEmpty) {
    auto raw = make(10, nullptr);
    char byte;
    EXPECT_EQ(raw->read(&byte, 1), 0u);
    // With no source the stage does not even call decide(), so a filter must not count on being
    // asked.
    EXPECT_EQ(raw->decisions, 0);
    EXPECT_EQ(raw->error_code(), 0);
}

TEST_F(RawFilterTest, TheSourcesErrorShowsThrough) {
    ClosingSource source("abc");
    source.error_at_end = 5;
    auto raw = make(2, &source);
    EXPECT_EQ(read_all(*raw, 10), "abc");
    EXPECT_EQ(raw->error_code(), 5);
    EXPECT_EQ(raw->error_text(5), "scripted failure");
}

// An HTML stage that uses the helpers of its base as a filter type would.
class PeekingHtmlFilter : public HtmlFilter {
public:
    PeekingHtmlFilter(const Filter* filter, RequestContext* owner) : HtmlFilter(filter, owner) {}

    using HtmlFilter::peek_token;
    using HtmlFilter::queue_back;
    using HtmlFilter::queue_front;
    using HtmlFilter::pull_token;
};

TEST(HtmlFilter, QueuedTokensComeOutBeforeAnythingPulled) {
    FakeContext context;
    auto filter = quiet_filter("Html");
    test::TextTokens tokens({"from source"});
    PeekingHtmlFilter stage(filter.get(), &context);
    stage.set_source(&tokens);
    // Queued out of order on purpose: queue_front() must overtake a token already waiting. The
    // null token further down is dropped and leaves no gap in the output.
    stage.queue_back(std::make_unique<HtmlText>("second"));
    stage.queue_front(std::make_unique<HtmlText>("first"));
    stage.queue_back(nullptr);
    EXPECT_EQ(test::drain_tokens(stage.token_side()),
              (std::vector<std::string>{"first", "second", "from source"}));
}

TEST(HtmlFilter, PeekLeavesTheTokenForTheNextPull) {
    FakeContext context;
    auto filter = quiet_filter("Html");
    test::TextTokens tokens({"a", "b"});
    PeekingHtmlFilter stage(filter.get(), &context);
    // Without a source there is nothing to peek at, and that empty answer is not remembered: once
    // the source is set, the next peek finds "a".
    EXPECT_EQ(stage.peek_token(), nullptr);
    stage.set_source(&tokens);
    HtmlToken* peeked = stage.peek_token();
    ASSERT_NE(peeked, nullptr);
    EXPECT_EQ(peeked->to_string(), "a");
    EXPECT_EQ(stage.peek_token(), peeked);
    std::unique_ptr<HtmlToken> token;
    ASSERT_TRUE(stage.pull_token(token));
    // The pull hands over the very object that was peeked at. The comparison has to come before
    // the next pull, which replaces token and destroys that object.
    EXPECT_EQ(token.get(), peeked);
    ASSERT_TRUE(stage.pull_token(token));
    EXPECT_EQ(token->to_string(), "b");
    EXPECT_FALSE(stage.pull_token(token));
    // A failed pull also clears the token passed in, which still held "b".
    EXPECT_EQ(token, nullptr);
}

TEST(HtmlFilter, ABlockedStageGivesNoMoreTokens) {
    FakeContext context;
    auto filter = quiet_filter("Html");
    test::TextTokens tokens({"a", "b"});
    PeekingHtmlFilter stage(filter.get(), &context);
    stage.set_source(&tokens);
    // The block comes before anything is pulled, so both tokens are still in the source and yet
    // neither next_token() nor peek_token() gives one.
    stage.block();
    std::unique_ptr<HtmlToken> token;
    EXPECT_FALSE(stage.token_side().next_token(token));
    EXPECT_EQ(stage.peek_token(), nullptr);
}

}  // namespace
}  // namespace vesk
