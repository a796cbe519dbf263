/*
 * Runs the command line parser on a small option table and checks what it calls. The table's
 * handlers append "name:value" to one list and its error row appends messages to another, so a
 * case is judged by the return value, the calls and the message together. Some tests replace row
 * 13 to change how errors and positional arguments are treated, and the lookup test names rows by
 * index, so the order of the table is part of what is expected.
 */
#include "foundation/text/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

// A table shaped like the program's: long rows with their letters, one value
// option, an error row; every call is recorded as "name:value".
class CommandLineTest : public ::testing::Test {
protected:
    // A trailing "=" marks an option that takes a value, and the row with the empty name closes
    // the table. Rows 0, 7, 8 and 13 are addressed by index in the tests, so a new row before them
    // shifts those numbers.
    CommandLineTest()
        : table_{
              {"install", record("install")}, {"i", record("install")}, {"debug", record("debug")},
              {"d", record("debug")},         {"verbose", record("verbose")}, {"v", record("verbose")},
              {"config=", record("config")},  {"c=", record("config")},   {"start", record("start")},
              {"s", record("start")},         {"stop", record("stop")},   {"version", record("version")},
              {"simulate-crash", record("simulate-crash")},
              {kCommandLineError, [this](const std::string& message) { errors_.push_back(message); }},
              {"", nullptr},
          } {}

    // Runs while table_ is being initialised, before calls_ exists, so it may only store this and
    // must not touch the list. The name is captured by value because the argument is a temporary
    // that is gone when the handler runs.
    std::function<void(const std::string&)> record(const std::string& name) {
        return [this, name](const std::string& value) { calls_.push_back(name + ":" + value); };
    }

    bool parse(std::vector<std::string> arguments) {
        // The parser expects the program name as element 0 and does not treat it as an argument.
        arguments.insert(arguments.begin(), "vesk");
        return parse_command_line_args(table_, arguments);
    }

    CommandLineOption table_[15];
    std::vector<std::string> calls_;
    std::vector<std::string> errors_;
};

using Strings = std::vector<std::string>;

struct ParseCase {
    Strings arguments;
    // Also holds the calls made before an error: "-v -c -d" records "verbose:" and then stops at
    // 'c'.
    Strings calls;
    std::string error;  // empty: the parse succeeds
};

TEST_F(CommandLineTest, ArgumentsGiveTheirCallsOrTheirMessage) {
    // Longer than the messages show: they cut a name or argument to 50 characters, and a name
    // followed by "=" to 31.
    const std::string long_name(60, 'z');
    const std::string longer_name(40, 'y');
    // An abbreviation takes the first long row it begins: "--s" gives start, "--sto" skips it for
    // stop, and "--vers" passes verbose for version. In a group of letters the one with a value
    // must come last, so "-vc file.cfg" works and "-cv file.cfg" fails. A following argument that
    // begins with "-" is not taken as a value, but "--config=-x" is.
    const std::vector<ParseCase> cases = {
        {{}, {}, ""},
        {{"-vd"}, {"verbose:", "debug:"}, ""},
        {{"-vc", "file.cfg"}, {"verbose:", "config:file.cfg"}, ""},
        {{"-cv", "file.cfg"}, {}, "Option 'c' must have a value"},
        {{"-c"}, {}, "Option 'c' must have a value"},
        {{"-v", "-c", "-d"}, {"verbose:"}, "Option 'c' must have a value"},
        {{"--config", "file.cfg"}, {"config:file.cfg"}, ""},
        {{"--config", "-v"}, {}, "Option \"config\" must have a value"},
        {{"--config"}, {}, "Option \"config\" must have a value"},
        {{"--config="}, {"config:"}, ""},
        {{"--config=-x"}, {"config:-x"}, ""},
        {{"--config=a=b"}, {"config:a=b"}, ""},
        {{"--install=yes"}, {"install:yes"}, ""},
        {{"--s"}, {"start:"}, ""},
        {{"--st"}, {"start:"}, ""},
        {{"--sto"}, {"stop:"}, ""},
        {{"--si"}, {"simulate-crash:"}, ""},
        {{"--v"}, {"verbose:"}, ""},
        {{"--ver"}, {"verbose:"}, ""},
        {{"--vers"}, {"version:"}, ""},
        {{"--c=x"}, {"config:x"}, ""},
        {{"--conf=x.cfg"}, {"config:x.cfg"}, ""},
        {{"--verbosely"}, {}, "Unknown option \"verbosely\""},
        {{"--bogus"}, {}, "Unknown option \"bogus\""},
        {{"--" + long_name}, {}, "Unknown option \"" + long_name.substr(0, 50) + "\""},
        {{"--" + longer_name + "=1"}, {}, "Unknown option \"" + longer_name.substr(0, 31) + "\""},
        {{"-x"}, {}, "Unknown option 'x'"},
        {{"-vx", "-d"}, {"verbose:"}, "Unknown option 'x'"},
        {{"--", "-v"}, {}, "Unexpected argument \"-v\""},
        {{"-"}, {}, "Unexpected argument \"-\""},
        {{"-v", "extra"}, {"verbose:"}, "Unexpected argument \"extra\""},
        {{"-v", long_name}, {"verbose:"}, "Unexpected argument \"" + long_name.substr(0, 50) + "\""},
    };
    for (const ParseCase& c : cases) {
        // The cases share one fixture, so both lists must start empty each time.
        calls_.clear();
        errors_.clear();
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(parse(c.arguments), c.error.empty());
        EXPECT_EQ(calls_, c.calls);
        // A failing parse reports exactly one message.
        EXPECT_EQ(errors_, c.error.empty() ? Strings{} : Strings{c.error});
    }
}

TEST_F(CommandLineTest, PositionalRowTakesEveryPositionalArgument) {
    Strings positional;
    // Takes the place of the error row. "--" is dropped and ends the options, so "-d" and
    // "--config=x" after it arrive as positional arguments; a lone "-" is positional anywhere.
    table_[13] = {kPositionalArguments, [&](const std::string& value) { positional.push_back(value); }};
    EXPECT_TRUE(parse({"a", "-v", "-", "--", "-d", "--config=x"}));
    EXPECT_EQ(positional, (Strings{"a", "-", "-d", "--config=x"}));
    EXPECT_EQ(calls_, Strings{"verbose:"});
}

TEST_F(CommandLineTest, ErrorWithoutErrorRowStillFails) {
    // Closes the table one row early, leaving no error row; the return value alone then tells of
    // the failure.
    table_[13] = {"", nullptr};
    EXPECT_FALSE(parse({"-x"}));
    EXPECT_FALSE(parse({"positional"}));
    EXPECT_TRUE(parse({"-v"}));
}

TEST_F(CommandLineTest, LookupsFollowTableOrderAndSkipLetterRows) {
    // Row 9 is exactly "s", but a long lookup passes over one-letter rows and finds "start" in row
    // 8.
    EXPECT_EQ(find_long_option(table_, "s"), &table_[8]);
    EXPECT_EQ(find_long_option(table_, "i"), &table_[0]);
    EXPECT_EQ(find_long_option(table_, "installx"), nullptr);
    // The letter matches "c=" although the row's name carries the value mark.
    EXPECT_EQ(find_short_option(table_, 'c'), &table_[7]);
    EXPECT_EQ(find_short_option(table_, 'x'), nullptr);
    EXPECT_TRUE(call_short_option(table_, 'v', "1"));
    EXPECT_FALSE(call_short_option(table_, 'q', "1"));
    EXPECT_EQ(calls_, Strings{"verbose:1"});
}

TEST_F(CommandLineTest, KeptVectorIsParsed) {
    const char* argv[] = {"vesk", "-v", "--config=k.cfg", nullptr};
    // Takes no count, so the array must end with a null pointer. parse_command_line then reads the
    // stored copy instead of an argument.
    store_argv(argv);
    EXPECT_EQ(get_argv(), (Strings{"vesk", "-v", "--config=k.cfg"}));
    EXPECT_TRUE(parse_command_line(table_));
    EXPECT_EQ(calls_, (Strings{"verbose:", "config:k.cfg"}));
}

}  // namespace
}  // namespace vesk
