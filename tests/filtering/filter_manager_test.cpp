/*
 * Exercises the filter manager from configuration text to running chains. Two small filter types
 * are registered with it through factories; their request stages append the filter's name to a
 * shared trail, so a test can see which stages ran and in what order. Text goes in through read(),
 * load_file() or a web form, is turned into settings by each filter's parse_setting(), and comes
 * back out through save_settings(). The later tests build chains from the list and check who takes
 * part, given the user, address, schedule and uniqueness. Factories have to be registered before a
 * section of their type is read, since sections of unknown types are dropped.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filtering/filter.h"
#include "filtering/filter_manager.h"
#include "filtering/html_filter_chain.h"
#include "filtering/http_filter_chain.h"
#include "filtering/raw_filter_chain.h"
#include "filtering/external_filter_chain.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/text/text_util.h"
#include "foundation/web/http_request.h"
#include "foundation/web/query_params.h"
#include "tests/support/filter_test_support.h"
#include "tests/foundation/runtime/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::FakeContext;

// Stages are made deep inside the manager, so they cannot be handed a list to write to and use
// this pointer instead. The fixture points it at its own trail and sets it back to null at the
// end.
std::vector<std::string>* request_trail = nullptr;

// A request head object that notes its filter's name and acts as the filter's mode says.
class ModeRequestFilter : public HttpRequestFilter {
public:
    ModeRequestFilter(const Filter* filter, RequestContext* owner, std::string mode, std::string target)
        : HttpRequestFilter(filter, owner), mode_(std::move(mode)), target_(std::move(target)) {}

    void process(HttpRequest&) override {
        // Noted before the verdict, so a stage that blocks or redirects still appears in the
        // trail.
        if (request_trail) request_trail->push_back(filter_name());
        if (mode_ == "block") block();
        if (mode_ == "redirect") redirect(target_);
    }

private:
    std::string mode_;
    std::string target_;
};

// A filter type with two settings of its own: "mode" (pass, block, redirect, or none, which
// makes no object) and "target".
class ModeFilter : public Filter {
public:
    // This is the text after "type =" in saved sections. It has to equal the name the factory is
    // registered under, or saved sections could not be read back.
    std::string type_name() const override { return "Mode Filter"; }
    std::unique_ptr<Filter> clone() const override { return std::unique_ptr<Filter>(new ModeFilter(*this)); }
    // Returns a filter to its defaults before new settings are loaded. A field left out here would
    // keep its old value when a form or section does not mention it.
    void reset_settings() override {
        Filter::reset_settings();
        mode_ = "pass";
        target_.clear();
    }
    // The base gets the first look, so a common key cannot be taken over by a type. Returning
    // false marks the line as not accepted, which keeps it out of the content hash. Keys are
    // compared in lower case; the manager has already lowered them, as the form test with "Mode"
    // shows.
    bool parse_setting(const std::string& key, const std::string& value) override {
        if (Filter::parse_setting(key, value)) return true;
        if (key == "mode") {
            mode_ = value;
        } else if (key == "target") {
            target_ = value;
        } else {
            return false;
        }
        return true;
    }
    // The common keys go first and the type's own after them. The byte-for-byte test below depends
    // on this order.
    void save_settings(Stream& stream) const override {
        Filter::save_settings(stream);
        write_setting(stream, "mode", mode_);
        write_setting(stream, "target", target_);
    }
    // A null result means the filter takes no part in this request. It also leaves the place of a
    // unique type free for the next filter of that type. The stage gets a plain pointer to this
    // filter, so the filter must outlive it.
    std::unique_ptr<HttpRequestFilter> make_http_request_filter(RequestContext* context) const override {
        if (mode_ == "none" || !url_lists().applies(context->request_url())) return nullptr;
        return std::make_unique<ModeRequestFilter>(this, context, mode_, target_);
    }

    const std::string& mode() const { return mode_; }

protected:
    std::string mode_ = "pass";
    std::string target_;
};

class UniqueModeFilter : public ModeFilter {
public:
    std::string type_name() const override { return "Unique Mode Filter"; }
    // Needed even though the class adds no fields: the inherited clone() would make a plain
    // ModeFilter, and the copy would be saved under the wrong type.
    std::unique_ptr<Filter> clone() const override { return std::unique_ptr<Filter>(new UniqueModeFilter(*this)); }
};

// Factories are plain functions, which lets a test compare the pointer that find_factory()
// returns.
std::unique_ptr<Filter> new_mode_filter() {
    return std::make_unique<ModeFilter>();
}

std::unique_ptr<Filter> new_unique_mode_filter() {
    auto filter = std::make_unique<UniqueModeFilter>();
    // Uniqueness is a flag on the object, not a property of the class, so it is set here on each
    // new filter.
    filter->set_unique(true);
    return filter;
}

// Expected hash of one accepted line: the CRC runs over the key and carries on over the value,
// with no separator. The tests add these up to get a filter's hash.
uint32_t line_hash(const std::string& key, const std::string& value) {
    return crc32_of_string(crc32_of_string(0, key), value);
}

class FilterManagerTest : public testing::Test {
protected:
    FilterManagerTest() {
        // The manager's lock is held by hand around registration, as the tests that register
        // further types also do.
        manager.lock().lock();
        manager.register_factory("Mode Filter", new_mode_filter);
        manager.register_factory("Unique Mode Filter", new_unique_mode_filter);
        manager.lock().unlock();
        request_trail = &trail;
    }
    // The trail dies with the fixture, so the pointer to it must not stay behind.
    ~FilterManagerTest() override { request_trail = nullptr; }

    // Replaces the current list instead of adding to it, which lets a test read twice and look at
    // the second result alone.
    void read(const std::string& text) {
        StringStream stream(text);
        manager.read(stream);
    }

    std::string written() {
        StringStream stream;
        EXPECT_TRUE(manager.write(stream));
        return stream.text();
    }

    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (int i = 0; i < static_cast<int>(manager.count()); ++i) result.push_back(manager.filter_at(i)->name());
        return result;
    }

    // Runs the request head chain the manager builds for the context.
    HttpRequestFilterChain* run_request_chain(FakeContext& context) {
        // Kept in the fixture so that the returned pointer stays valid until the next call
        // replaces the chain.
        chain_ = std::make_unique<HttpRequestFilterChain>();
        manager.build_http_request_chain(&context, *chain_);
        HttpRequest request;
        chain_->process(request);
        return chain_.get();
    }

    // Declared before chain_, so it is destroyed after it. The stages in the chain point at
    // filters that the manager owns.
    FilterManager manager;
    std::vector<std::string> trail;
    std::unique_ptr<HttpRequestFilterChain> chain_;
};

// Sections in the form in which they are saved, so that reading and writing them again gives
// the same bytes: common keys, include and exclude lists, users, schedules and a type's own keys.
const char kSavedConfig[] =
    "type = Mode Filter\r\n"
    "name = Ads\r\n"
    "enabled = true\r\n"
    "logging = false\r\n"
    "time = mon-fri: 8:00-12:00,13:00-17:30; sat: 9:00-12:00\r\n"
    "users = alice;bob\r\n"
    "exclude_users = carol\r\n"
    "include = @Adult\r\n"
    "include = ads.example.com\r\n"
    "include = *.tracker.net/pixel\r\n"
    "exclude = @News\r\n"
    "exclude = ads.example.com/ok\r\n"
    "mode = block\r\n"
    "target = \r\n"
    "\r\n"
    "type = Unique Mode Filter\r\n"
    "name = Second\r\n"
    "enabled = false\r\n"
    "logging = true\r\n"
    "time = 22:00-6:00; sun\r\n"
    "users = \r\n"
    "exclude_users = \r\n"
    "include = *\r\n"
    "mode = redirect\r\n"
    "target = null.gif\r\n"
    "\r\n";

TEST_F(FilterManagerTest, SavedSectionsReadBackByteForByte) {
    test::TempDir dir;
    std::string path = dir.file("filters.cfg");
    ASSERT_TRUE(test::write_file(path, kSavedConfig));
    manager.load_file(path);
    ASSERT_EQ(names(), (std::vector<std::string>{"Ads", "Second"}));
    // The saved text has no line for uniqueness; the flag comes back because the factory sets it
    // again.
    EXPECT_TRUE(manager.filter_at(1)->unique());
    std::string copy = dir.file("copy.cfg");
    EXPECT_TRUE(manager.save_file(copy));
    EXPECT_EQ(test::read_file(copy), kSavedConfig);
    // Saving goes by way of a ".tmp" file beside the target, and no text may remain under that
    // name after a success.
    EXPECT_FALSE(test::read_file(copy + ".tmp").size());
}

// A file whose garbled "time" line once saved differently each time it was read and saved.
TEST_F(FilterManagerTest, OddTimeLineSavesTheSameAfterReadingBack) {
    manager.lock().lock();
    // The corpus file names this type, so it is registered here with the ordinary mode factory.
    manager.register_factory("Fuzz Filter", new_mode_filter);
    manager.lock().unlock();
    read(test::read_file(VESK_SOURCE_DIR "/fuzz/corpus/filters_config/odd-time-line"));
    ASSERT_EQ(names(), (std::vector<std::string>{"B"}));  // its last name line wins
    std::string first = written();
    EXPECT_NE(first.find("\r\ntime = mon-fri: 8:00; mon,tue-mon\r\n"), std::string::npos) << first;
    // The first save may tidy up the odd line, but what it writes must then be stable: reading it
    // and saving again changes nothing.
    read(first);
    EXPECT_EQ(written(), first);
}

TEST_F(FilterManagerTest, ReadsWhatASectionSays) {
    // Covers the loose spellings that are accepted: blanks around key and value, a capital in the
    // key, "yes" for true, and both "user" and "users". The two user lines add up, so alice, bob
    // and carol are all allowed.
    read("type = Mode Filter\r\n"
         "  Name = A  \r\n"
         "enabled = yes\r\n"
         "user = alice, bob\r\n"
         "users = carol\r\n"
         "include = ads.example.com\r\n"
         "mode = redirect\r\n"
         "target = null.gif\r\n");
    ASSERT_EQ(manager.count(), 1u);
    auto* filter = static_cast<ModeFilter*>(manager.filter_at(0));
    EXPECT_EQ(filter->name(), "A");
    EXPECT_TRUE(filter->enabled());
    // No line mentions logging, so this is the value a reset leaves.
    EXPECT_FALSE(filter->logging());
    EXPECT_EQ(filter->mode(), "redirect");
    // User names are compared without regard to case, so BOB matches bob.
    for (const char* user : {"alice", "BOB", "carol"}) EXPECT_TRUE(filter->user_allowed(user)) << user;
    EXPECT_FALSE(filter->user_allowed("dave"));
    EXPECT_TRUE(filter->url_lists().applies(Url("http://ads.example.com/banner.gif", false)));
    EXPECT_FALSE(filter->url_lists().applies(Url("http://example.org/", false)));
}

TEST_F(FilterManagerTest, SkipsSectionsOfTypesThatAreNotRegistered) {
    // Type names must match exactly, so "mode filter" is skipped like the unregistered one. The
    // lines of a skipped section go with it and do not spill into filter A.
    read("type = Mode Filter\r\nname = A\r\n\r\n"
         "type = Unregistered Filter\r\nname = B\r\nmode = block\r\n\r\n"
         "type = mode filter\r\nname = D\r\n\r\n"
         "type = Mode Filter\r\nname = C\r\n\r\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));
}

TEST_F(FilterManagerTest, AnEmptyLineEndsTheSection) {
    // Lines before the first type line belong to no filter. A line of blanks counts as empty, so
    // the "mode = block" and "name = Z" after it are ignored and A keeps its name and its default
    // mode.
    read("# a comment\r\nname = outside\r\n"
         "type = Mode Filter\r\nname = A\r\n   \r\nmode = block\r\nname = Z\r\n"
         "type = Mode Filter\r\nname = B\r\n");
    ASSERT_EQ(names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(static_cast<ModeFilter*>(manager.filter_at(0))->mode(), "pass");
}

TEST_F(FilterManagerTest, FingerprintCountsOnlyAcceptedLines) {
    read("type = Mode Filter\r\n"
         "name = A\r\n"
         "colour = red\r\n"
         "# enabled = true\r\n"
         "no equals sign\r\n"
         "time = not a schedule\r\n"
         "\r\n"
         "type = Unregistered\r\n"
         "name = B\r\n"
         "\r\n"
         "type = Mode Filter\r\n"
         "mode = block\r\n");
    // The type line, the unknown key, the comment and the line without an equals sign add nothing.
    // The time line does count, although its value is no schedule, because the key is accepted.
    // The unregistered section adds nothing to the total.
    uint32_t first = line_hash("name", "A") + line_hash("time", "not a schedule");
    uint32_t second = line_hash("mode", "block");
    EXPECT_EQ(manager.filter_at(0)->content_hash(), first);
    EXPECT_EQ(manager.filter_at(1)->content_hash(), second);
    EXPECT_EQ(manager.content_hash(), first + second);

    // A new read starts the sum afresh. The line "mode = pass" counts even though it sets the
    // default value.
    read("type = Mode Filter\r\nname = A\r\nmode = pass\r\n");
    EXPECT_EQ(manager.content_hash(), line_hash("name", "A") + line_hash("mode", "pass"));
}

TEST_F(FilterManagerTest, AFileThatCannotBeOpenedLeavesNoFilters) {
    read("type = Mode Filter\r\nname = A\r\n");
    // Set beforehand so that the test can see a failed load clear the flag along with the filters
    // and the hash.
    manager.set_modified(true);
    test::TempDir dir;
    manager.load_file(dir.file("missing.cfg"));
    EXPECT_EQ(manager.count(), 0u);
    EXPECT_EQ(manager.content_hash(), 0u);
    EXPECT_FALSE(manager.modified());
}

TEST_F(FilterManagerTest, AFailedSaveKeepsTheChangesPending) {
    test::TempDir dir;
    read("type = Mode Filter\r\nname = A\r\n");
    manager.set_modified(true);
    test::LogCapture log;
    // The directory does not exist, so the save fails. The modified flag stays set, which keeps
    // the unsaved changes marked for a later attempt.
    EXPECT_FALSE(manager.save_file(dir.file("no-such-dir/filters.cfg")));
    EXPECT_TRUE(manager.modified());
    // A directory in the way: the new text is written beside it but cannot replace it.
    std::string blocked = dir.file("taken");
    ASSERT_TRUE(std::filesystem::create_directory(blocked));
    EXPECT_FALSE(manager.save_file(blocked));
    EXPECT_TRUE(manager.modified());
    // The half-finished copy is removed when it cannot take the target's place.
    EXPECT_FALSE(std::filesystem::exists(blocked + ".tmp"));
    int errors = 0;
    for (const auto& [level, text] : log.lines()) {
        // Asking rfind() to search from position 0 makes it a prefix test. The two failed saves
        // should log one error each.
        if (level == kLogError && text.rfind("Error saving filters to ", 0) == 0) ++errors;
    }
    EXPECT_EQ(errors, 2);

    std::string good = dir.file("filters.cfg");
    // The target already holds other text, so this shows that a save replaces an existing file.
    ASSERT_TRUE(test::write_file(good, "old text\r\n"));
    EXPECT_TRUE(manager.save_file(good));
    EXPECT_FALSE(manager.modified());
    EXPECT_EQ(test::read_file(good).rfind("type = Mode Filter\r\nname = A\r\n", 0), 0u);
}

struct UniqueNameCase {
    std::vector<std::string> existing;
    std::string requested;
    std::string expected;
};

class UniqueNameTest : public FilterManagerTest, public testing::WithParamInterface<UniqueNameCase> {};

TEST_P(UniqueNameTest, GivesAFreeName) {
    const UniqueNameCase& c = GetParam();
    // create() followed by set_name() takes the name as given, without making it unique, which
    // lets a case set up exactly the names it lists.
    for (const std::string& name : c.existing) manager.create("Mode Filter")->set_name(name);
    EXPECT_EQ(manager.unique_name(c.requested), c.expected);
}

// A trailing number is dropped before the search, so "Proxy 7" becomes "Proxy" if that is free and
// "Proxy 2" if it is taken; counting starts at 2. "Proxy 7b" does not end in a number, and "2001"
// has no name in front of its number, so both stay whole. Case matters: "ads" is free beside
// "Ads".
INSTANTIATE_TEST_SUITE_P(
    Names, UniqueNameTest,
    testing::Values(
        UniqueNameCase{{}, "", "New Filter"},
        UniqueNameCase{{}, "   ", "New Filter"},
        UniqueNameCase{{"New Filter"}, "", "New Filter 2"},
        UniqueNameCase{{"New Filter", "New Filter 2"}, "New Filter 2", "New Filter 3"},
        UniqueNameCase{{}, " Proxy 7 ", "Proxy"},
        UniqueNameCase{{"Proxy"}, "Proxy 7", "Proxy 2"},
        UniqueNameCase{{}, "Proxy 7b", "Proxy 7b"},
        UniqueNameCase{{}, "2001", "2001"},
        UniqueNameCase{{"Ads"}, "ads", "ads"}));

TEST_F(FilterManagerTest, EditorOperationsKeepNamesUniqueAndMarkTheList) {
    Filter* first = manager.create_named("Mode Filter", "");
    Filter* second = manager.create_named("Mode Filter", "");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(manager.create_named("No Such Type", "x"), nullptr);
    EXPECT_TRUE(manager.modified());
    // The copy's name is built from the original's: "New Filter 2" loses its number, and the first
    // free one is "New Filter 3".
    Filter* copy = manager.clone("New Filter 2");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"New Filter", "New Filter 2", "New Filter 3"}));
    EXPECT_EQ(copy->type_name(), "Mode Filter");
    EXPECT_EQ(manager.clone("missing"), nullptr);
    EXPECT_FALSE(manager.remove("missing"));
    EXPECT_TRUE(manager.remove("New Filter 2"));
    EXPECT_EQ(names(), (std::vector<std::string>{"New Filter", "New Filter 3"}));
    int index = -1;
    EXPECT_EQ(manager.find("New Filter 3", &index), copy);
    // Removing the middle filter moved the copy up from index 2 to 1, while the pointer to it
    // stayed valid. The pointer in second is dead from the removal on.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(manager.filter_at(2), nullptr);
    EXPECT_EQ(manager.filter_at(-1), nullptr);
}

TEST_F(FilterManagerTest, ACloneOfAUniqueFilterIsUnique) {
    manager.create_named("Unique Mode Filter", "Cookies");
    Filter* copy = manager.clone("Cookies");
    ASSERT_NE(copy, nullptr);
    // The flag must survive cloning, or the copy could run in the same chain as its original.
    EXPECT_TRUE(copy->unique());
    EXPECT_EQ(copy->name(), "Cookies 2");
}

// One move within the list a, b, c. The position counts in the list with the moved filter already
// taken out, and modified tells whether the order really changed.
struct MoveCase {
    std::string name;
    int position;
    std::vector<std::string> order;
    bool modified;
};

class FilterMoveTest : public FilterManagerTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(FilterMoveTest, PutsTheFilterAtThePositionInTheListWithoutIt) {
    const MoveCase& c = GetParam();
    // create() does not mark the list as modified, so the flag checked below comes from move()
    // alone.
    for (const char* name : {"a", "b", "c"}) manager.create("Mode Filter")->set_name(name);
    EXPECT_TRUE(manager.move(c.name, c.position));
    EXPECT_EQ(names(), c.order);
    EXPECT_EQ(manager.modified(), c.modified);
}

// Taking "a" out leaves b, c, so position 2 is the end. Positions outside the list are clamped: 99
// also means the end and -5 the front. Moving "b" to 1 puts it back where it was, so the list is
// not marked.
INSTANTIATE_TEST_SUITE_P(
    Moves, FilterMoveTest,
    testing::Values(
        MoveCase{"a", 2, {"b", "c", "a"}, true},
        MoveCase{"a", 99, {"b", "c", "a"}, true},
        MoveCase{"c", 0, {"c", "a", "b"}, true},
        MoveCase{"b", 1, {"a", "b", "c"}, false},
        MoveCase{"b", -5, {"b", "a", "c"}, true}));

TEST_F(FilterManagerTest, MovingAnUnknownFilterFails) {
    manager.create("Mode Filter")->set_name("a");
    EXPECT_FALSE(manager.move("z", 0));
}

class ApplyFormTest : public FilterManagerTest {
protected:
    ApplyFormTest() {
        filter = static_cast<ModeFilter*>(manager.create_named("Mode Filter", "Ads"));
        // create_named() marks the list as modified. The flag is cleared so that the tests see
        // what apply_form() does to it.
        manager.set_modified(false);
    }

    QueryParams form(std::vector<QueryParams::Pair> pairs) {
        QueryParams params;
        for (auto& pair : pairs) params.set(pair.name, pair.value);
        return params;
    }

    // Owned by the manager. It stays valid through apply_form(), which changes the filter in
    // place, even when it renames it.
    ModeFilter* filter;
};

TEST_F(ApplyFormTest, AppliesTheFieldsToAResetFilter) {
    // The "name" field finds the filter and "new_name" is what it will be called. There is no
    // "enabled" field, as a browser sends nothing for an unticked box; the reset before the fields
    // are applied is what turns that into false.
    QueryParams fields = form({{"name", "Ads"},
                               {"new_name", "Ads"},
                               {"logging", "true"},
                               {"time", "sat"},
                               {"include_list", "ads.example.com\r\n*.tracker.net\r\n"},
                               {"Mode", "block"}});
    EXPECT_TRUE(manager.apply_form(fields));
    EXPECT_TRUE(manager.modified());
    EXPECT_EQ(filter->name(), "Ads");
    EXPECT_FALSE(filter->enabled());  // the box was not ticked
    EXPECT_TRUE(filter->logging());
    EXPECT_EQ(filter->schedule().text(), "sat");
    EXPECT_EQ(filter->mode(), "block");
    EXPECT_EQ(filter->url_lists().include_text(), "ads.example.com\r\n*.tracker.net\r\n");
    // The hash describes lines read from configuration text, so settings that came from a form
    // leave it at 0.
    EXPECT_EQ(filter->content_hash(), 0u);
}

TEST_F(ApplyFormTest, RenamesFromNewNameToAUniqueName) {
    manager.create_named("Mode Filter", "Proxy");
    // Blanks are trimmed and the 7 is dropped; "Proxy" is taken by the other filter, so the result
    // is "Proxy 2".
    QueryParams fields = form({{"name", "Ads"}, {"new_name", " Proxy 7 "}});
    EXPECT_TRUE(manager.apply_form(fields));
    EXPECT_EQ(filter->name(), "Proxy 2");
    // The final name is written back into the caller's fields, which lets the caller find the
    // filter again after the rename.
    EXPECT_EQ(fields.get("name", ""), "Proxy 2");
}

TEST_F(ApplyFormTest, RawTextLinesAreSettingsAndItsNameLineRenames) {
    manager.create_named("Mode Filter", "X");
    // The type line is ignored, because a filter cannot change its type. The name line renames
    // under the same rule as new_name: X is taken, so it becomes "X 2". The commented mode line is
    // skipped and the later one counts.
    QueryParams fields = form({{"name", "Ads"},
                               {"raw_text", "type = Other Type\r\nname = X\r\nenabled = true\r\n# mode = x\r\nmode = redirect\r\n"}});
    EXPECT_TRUE(manager.apply_form(fields));
    EXPECT_EQ(filter->name(), "X 2");
    EXPECT_EQ(filter->type_name(), "Mode Filter");
    EXPECT_TRUE(filter->enabled());
    EXPECT_EQ(filter->mode(), "redirect");
}

TEST_F(ApplyFormTest, LineBreaksInSingleLineFieldsBecomeBlanks) {
    QueryParams fields = form({{"name", "Ads"},
                               {"new_name", "Evil\r\n\r\ntype = Mode Filter\r\nname = Injected"},
                               {"mode", "block\r\nenabled = true"},
                               {"exclude_list", "a.example.com\r\nb.example.com"}});
    EXPECT_TRUE(manager.apply_form(fields));
    // Each CR and each LF becomes one blank, so "\r\n\r\n" turns into four. The saved format is
    // made of lines, and a break kept in a value would start a new setting or section when read
    // back.
    EXPECT_EQ(filter->name(), "Evil    type = Mode Filter  name = Injected");
    EXPECT_EQ(filter->mode(), "block  enabled = true");
    // List fields hold one entry per line, so their breaks are kept, and the last entry gains a
    // line end.
    EXPECT_EQ(filter->url_lists().exclude_text(), "a.example.com\r\nb.example.com\r\n");
    manager.set_modified(false);
    std::string text = written();
    StringStream again(text);
    FilterManager reader;
    reader.lock().lock();
    reader.register_factory("Mode Filter", new_mode_filter);
    reader.read(again);
    reader.lock().unlock();
    // A second manager reads the saved text: the name with "type =" in it stayed a single value,
    // and the "enabled = true" inside the mode did not switch the filter on.
    ASSERT_EQ(reader.count(), 1u);
    EXPECT_FALSE(reader.filter_at(0)->enabled());
    EXPECT_EQ(reader.filter_at(0)->name(), filter->name());
}

TEST_F(ApplyFormTest, AFormForAnUnknownFilterFails) {
    QueryParams fields = form({{"name", "Nobody"}, {"enabled", "true"}});
    EXPECT_FALSE(manager.apply_form(fields));
    EXPECT_FALSE(manager.modified());
}

class ChainBuildTest : public FilterManagerTest {
protected:
    // Adds a filter with the settings in the text. The type is fixed by create(), so the section
    // needs no type line. The manager owns the filter returned.
    ModeFilter* add(const std::string& section) {
        StringStream stream(section);
        auto* filter = static_cast<ModeFilter*>(manager.create("Mode Filter"));
        filter->reset_and_load(stream);
        return filter;
    }
};

TEST_F(ChainBuildTest, FiltersRunInListOrderAndTheFirstBlockOrRedirectWins) {
    add("name = a\r\nenabled = true\r\ninclude = *\r\n");
    add("name = b\r\nenabled = true\r\ninclude = *\r\nmode = redirect\r\ntarget = http://elsewhere.example/\r\n");
    add("name = c\r\nenabled = true\r\ninclude = *\r\nmode = block\r\n");
    FakeContext context;
    HttpRequestFilterChain* chain = run_request_chain(context);
    // The chain stops at b's redirect, so c, which would block, never runs and cannot change the
    // verdict.
    EXPECT_EQ(trail, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(chain->result(), kFilterResultRedirected);
    EXPECT_EQ(chain->filter_chain_redirect_target(), "http://elsewhere.example/");
}

TEST_F(ChainBuildTest, OnlyEnabledActiveFiltersForTheUserTakePart) {
    // Each of these fails one condition for the user alice: not enabled, meant for bob, excluded
    // by name whatever the case, an address list that does not match, and no include list at all,
    // which matches nothing.
    add("name = disabled\r\ninclude = *\r\n");
    add("name = other-users\r\nenabled = true\r\nusers = bob\r\ninclude = *\r\n");
    add("name = excluded\r\nenabled = true\r\nexclude_users = ALICE\r\ninclude = *\r\n");
    add("name = elsewhere\r\nenabled = true\r\ninclude = other.example\r\n");
    add("name = no-lists\r\nenabled = true\r\n");
    ModeFilter* timed = add("name = timed\r\nenabled = true\r\ntime = sat: 9-17\r\ninclude = *\r\n");
    add("name = taking-part\r\nenabled = true\r\nusers = alice;bob\r\ninclude = *\r\n");
    // Whether a filter is active is worked out when the schedules are updated, not when a chain is
    // built. The time passed in makes the test independent of the clock.
    manager.update_schedules(DateTime(2026, 12, 27, 12, 0, 0));  // a Sunday
    EXPECT_FALSE(timed->active());
    FakeContext context;
    run_request_chain(context);
    EXPECT_EQ(trail, (std::vector<std::string>{"taking-part"}));

    // The trail grows over successive runs, so the first run's entries are cleared before the
    // second.
    trail.clear();
    manager.update_schedules(DateTime(2026, 12, 26, 12, 0, 0));  // a Saturday
    EXPECT_TRUE(timed->active());
    run_request_chain(context);
    EXPECT_EQ(trail, (std::vector<std::string>{"timed", "taking-part"}));
}

TEST_F(ChainBuildTest, OneUniqueFilterOfATypePerChain) {
    auto add_unique = [&](const std::string& section) {
        StringStream stream(section);
        manager.create("Unique Mode Filter")->reset_and_load(stream);
    };
    // This one comes first but makes no stage, so it does not use up its type's place. That goes
    // to "first", and "second" is skipped. "plain" is of another type and is not affected.
    add_unique("name = makes-none\r\nenabled = true\r\ninclude = *\r\nmode = none\r\n");
    add_unique("name = first\r\nenabled = true\r\ninclude = *\r\n");
    add("name = plain\r\nenabled = true\r\ninclude = *\r\n");
    add_unique("name = second\r\nenabled = true\r\ninclude = *\r\n");
    // Started after the filters are set up, so it catches the messages of the chain building.
    test::LogCapture log;
    FakeContext context;
    run_request_chain(context);
    EXPECT_EQ(trail, (std::vector<std::string>{"first", "plain"}));
    std::vector<std::string> debug;
    for (const auto& [level, text] : log.lines()) {
        if (level == kLogDebug) debug.push_back(text);
    }
    EXPECT_EQ(debug, (std::vector<std::string>{
                         "Matching HTTP request filter: \"first\"",
                         "Matching HTTP request filter: \"plain\"",
                         "Unique factory of type \"Unique Mode Filter\" already created a filter, skipping",
                     }));
}

TEST_F(ChainBuildTest, EmptyListGivesEmptyChains) {
    FakeContext context;
    HttpRequestFilterChain request_chain;
    HttpResponseFilterChain response_chain;
    RawFilterChain raw_request_chain;
    RawFilterChain raw_chain;
    HtmlFilterChain html_chain;
    ExternalFilterChain external_chain;
    manager.build_http_request_chain(&context, request_chain);
    manager.build_http_response_chain(&context, response_chain);
    manager.build_raw_request_chain(&context, raw_request_chain);
    manager.build_raw_chain(&context, raw_chain);
    manager.build_html_chain(&context, html_chain);
    manager.build_external_raw_chain(&context, external_chain);
    // These three have no built-in stage, so with no filters they stay empty.
    EXPECT_TRUE(request_chain.empty());
    EXPECT_TRUE(raw_request_chain.empty());
    EXPECT_TRUE(external_chain.empty());
    // Every response chain opens with its built-in classifier stage.
    EXPECT_EQ(response_chain.child_count(), 1u);
    EXPECT_EQ(raw_chain.child_count(), 1u);
    EXPECT_EQ(html_chain.child_count(), 1u);
}

TEST_F(FilterManagerTest, LoadingStartsOneScheduleJob) {
    test::TempDir dir;
    std::string path = dir.file("filters.cfg");
    ASSERT_TRUE(test::write_file(path, "type = Mode Filter\r\nname = A\r\ntime = sat\r\n"));
    // The timer service is shared by the whole process, so the test compares against the count
    // beforehand. Loading twice must add one job, not two.
    size_t before = TimerService::instance().pending();
    manager.load_file(path);
    manager.load_file(path);
    EXPECT_EQ(TimerService::instance().pending(), before + 1);
}

TEST(FilterManagerRegistry, ListsTypesInByteOrderOfTheirNames) {
    FilterManager manager;
    manager.lock().lock();
    manager.register_factory("Mode Filter", new_mode_filter);
    manager.register_factory("Blocker", new_mode_filter);
    // Registering a name again replaces its factory, so the type count stays at 2 and
    // find_factory() returns the later function.
    manager.register_factory("Mode Filter", new_unique_mode_filter);
    manager.lock().unlock();
    EXPECT_EQ(manager.type_count(), 2u);
    // "Blocker" was registered second but sorts first.
    EXPECT_EQ(manager.type_name_at(0), "Blocker");
    EXPECT_EQ(filter_type_name_at(manager, 1), "Mode Filter");
    // An index past the end gives an empty name instead of failing.
    EXPECT_EQ(manager.type_name_at(2), "");
    EXPECT_EQ(manager.find_factory("Mode Filter"), new_unique_mode_filter);
    EXPECT_EQ(manager.find_factory("mode filter"), nullptr);
    EXPECT_EQ(manager.create("Nothing"), nullptr);
}

}  // namespace
}  // namespace vesk
