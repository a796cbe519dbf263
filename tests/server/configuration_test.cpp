/*
 * Writes real configuration files into a temporary directory, loads them through Configuration and
 * reads the result back through its getters. Each test uses one Configuration object for all its
 * loads, so a later load also shows what is reset and what survives from the one before. The
 * switch file toggle.cfg lies beside the main file: load applies it over the main file, and
 * save_modifiable writes it. Log lines are captured along the way, so a test can check the exact
 * error text or that a load stayed silent.
 */
#include "server/configuration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/io/file_system.h"
#include "tests/foundation/runtime/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::read_file;
using test::write_file;

// A program directory and a configuration directory in a private place; the main file
// is written from lines and loaded.
class ConfigurationTest : public ::testing::Test {
protected:
    // The members are already built when this body runs, so Configuration receives the program
    // path before that directory exists. The etc directory must exist before load() can write the
    // main file into it.
    ConfigurationTest() {
        std::filesystem::create_directories(config_dir());
        std::filesystem::create_directories(program_dir());
    }

    // Has no trailing slash, because the tests compare it directly with config_dir() and put "/"
    // in front of names themselves.
    std::string program_dir() const { return dir_.file("prog"); }
    std::string config_dir() const { return dir_.file("etc"); }
    std::string main_path() const { return config_dir() + "/vesk.cfg"; }
    std::string toggle_path() const { return config_dir() + "/toggle.cfg"; }
    std::string in_program(const std::string& name) const { return program_dir() + "/" + name; }

    // Returns the fixture's single object, not a copy: a reference kept from an earlier call shows
    // the values of the latest load. A failed write is reported but does not stop the test, so the
    // load still runs.
    Configuration& load(const std::string& text) {
        EXPECT_TRUE(write_file(main_path(), text));
        configuration_.load(main_path());
        return configuration_;
    }

    // The ERROR lines logged since the previous call.
    std::vector<std::string> errors() {
        std::vector<std::string> texts;
        auto lines = capture_.lines();
        // Starts behind the lines already examined, so an error returned by one call does not turn
        // up in the next.
        for (size_t i = seen_lines_; i < lines.size(); ++i) {
            if (lines[i].first == kLogError) texts.push_back(lines[i].second);
        }
        // Counts lines of every level, not just errors, because it is an index into the whole
        // captured list.
        seen_lines_ = lines.size();
        return texts;
    }

    // Declaration order matters: configuration_ calls dir_.file() in its initializer, so dir_ has
    // to be constructed first.
    test::TempDir dir_;
    test::LogCapture capture_;
    size_t seen_lines_ = 0;
    // The first argument is the server control, null here: loading and saving the switches are
    // tested without a server behind them.
    Configuration configuration_{nullptr, dir_.file("prog")};
};

TEST_F(ConfigurationTest, DefaultsComeFromTheProgramDirectory) {
    Configuration& c = load("");
    EXPECT_EQ(c.pseudo_domain(), "");
    EXPECT_TRUE(c.filtering());
    EXPECT_TRUE(c.forwarding());
    EXPECT_FALSE(c.anonymize());
    EXPECT_EQ(c.tunnel_ports().to_text(), "");
    EXPECT_TRUE(c.client_ip_list().is_empty());
    EXPECT_TRUE(c.admin_ip_list().is_empty());
    EXPECT_TRUE(c.users().is_empty());
    EXPECT_EQ(c.client_timeout(), 10);
    EXPECT_EQ(c.tunnel_timeout(), 180);
    EXPECT_EQ(c.server_timeout(), 30);
    EXPECT_EQ(c.login_cache_timeout(), 3600);
    EXPECT_EQ(c.max_threads(), 25);
    EXPECT_TRUE(c.accept_compressed());
    EXPECT_TRUE(c.log());
    EXPECT_FALSE(c.http_log());
    EXPECT_FALSE(c.crunch_log());
    // config_dir is a setting of its own and does not follow the place of the main file, which
    // lies in etc here.
    EXPECT_EQ(c.config_dir(), program_dir());
    EXPECT_EQ(c.data_dir(), in_program("data"));
    EXPECT_EQ(c.log_dir(), in_program("logs"));
    EXPECT_EQ(c.report_dir(), in_program("templates"));
    EXPECT_EQ(c.http_root_dir(), in_program("httproot"));
    EXPECT_EQ(c.filter_file(), in_program("filters.cfg"));
    EXPECT_EQ(c.proxy_file(), in_program("proxies.cfg"));
    EXPECT_EQ(c.whitelist_file(), in_program("whitelist.cfg"));
    EXPECT_EQ(c.category_file(), in_program("categories.cfg"));
    EXPECT_EQ(c.block_list_path(), in_program("data/blockcache"));
    EXPECT_EQ(c.category_cache_path(), in_program("data/categorycache"));
    EXPECT_EQ(c.config_path(), main_path());
    // Unlike config_dir, the toggle path is derived from the directory of the loaded main file.
    EXPECT_EQ(c.toggle_file_path(), toggle_path());
    // Without a bind_to line the address stays as built.
    EXPECT_EQ(c.bound_address().host, "");
    EXPECT_EQ(c.bound_address().port, 0);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ConfigurationTest, EveryKeyIsRead) {
    // Each value differs from its default, so a key that was ignored would fail its check below.
    Configuration& c = load(
        "bind_to = 127.0.0.1:3128\r\n"
        "pseudo_domain =  Vesk.Local \r\n"
        "filtering = off\r\n"
        "forwarding = no\r\n"
        "anonymize = yes\r\n"
        "tunnel_ports = 443, 563\r\n"
        "tunnel_port = 8443\r\n"
        "client_ip_allow = 10.0.0.0/8\r\n"
        "client_ip_deny = *\r\n"
        "admin_ip_allow = 127.0.0.1\r\n"
        "admin_ip_deny = all\r\n"
        "user = Anna:secret:a:10.0.0.7\r\n"
        "user = bob\r\n"
        "client_timeout = 20\r\n"
        "tunnel_timeout = 600\r\n"
        "server_timeout = 60\r\n"
        "login_cache_timeout = 120\r\n"
        "max_threads = 50\r\n"
        "accept_compressed = false\r\n"
        "log = false\r\n"
        "http_log = true\r\n"
        "crunch_log = true\r\n"
        "data_dir = /var/vesk/data\r\n"
        "log_dir = logs2\r\n"
        "report_dir = rep\r\n"
        "http_root_dir = /srv/root\r\n"
        "filter_file = /abs/f.cfg\r\n"
        "proxy_file = p.cfg\r\n"
        "whitelist_file = w.cfg\r\n"
        "category_file = c.cfg\r\n");
    EXPECT_EQ(c.bound_address().host, "127.0.0.1");
    EXPECT_EQ(c.bound_address().port, 3128);
    // Surrounding spaces are trimmed and the name is lowercased: "  Vesk.Local " becomes
    // "vesk.local".
    EXPECT_EQ(c.pseudo_domain(), "vesk.local");
    EXPECT_FALSE(c.filtering());
    EXPECT_FALSE(c.forwarding());
    EXPECT_TRUE(c.anonymize());
    // tunnel_ports and tunnel_port feed the same list, so 8443 joins 443 and 563 instead of
    // replacing them.
    EXPECT_EQ(c.tunnel_ports().to_text(), "443,563,8443");
    EXPECT_TRUE(c.client_ip_list().is_allowed("10.1.2.3"));
    EXPECT_FALSE(c.client_ip_list().is_allowed("192.168.1.1"));
    EXPECT_TRUE(c.admin_ip_list().is_allowed("127.0.0.1"));
    // The word "all" in a deny line has the same effect as "*".
    EXPECT_FALSE(c.admin_ip_list().is_allowed("10.1.2.3"));
    ASSERT_EQ(c.users().entries().size(), 2u);
    EXPECT_EQ(c.users().entries()[0].name, "anna");
    EXPECT_TRUE(c.users().entries()[0].admin);
    EXPECT_EQ(c.users().entries()[0].address, "10.0.0.7");
    EXPECT_EQ(c.users().entries()[1].name, "bob");
    EXPECT_EQ(c.client_timeout(), 20);
    EXPECT_EQ(c.tunnel_timeout(), 600);
    EXPECT_EQ(c.server_timeout(), 60);
    EXPECT_EQ(c.login_cache_timeout(), 120);
    EXPECT_EQ(c.max_threads(), 50);
    EXPECT_FALSE(c.accept_compressed());
    EXPECT_FALSE(c.log());
    EXPECT_TRUE(c.http_log());
    EXPECT_TRUE(c.crunch_log());
    EXPECT_EQ(c.data_dir(), "/var/vesk/data");
    // A relative directory is appended to the program directory, while an absolute one such as
    // /var/vesk/data is taken as it stands.
    EXPECT_EQ(c.log_dir(), in_program("logs2"));
    EXPECT_EQ(c.report_dir(), in_program("rep"));
    EXPECT_EQ(c.http_root_dir(), "/srv/root");
    EXPECT_EQ(c.filter_file(), "/abs/f.cfg");
    // Without a config_dir line, a relative file name is resolved from the program directory.
    EXPECT_EQ(c.proxy_file(), in_program("p.cfg"));
    EXPECT_EQ(c.whitelist_file(), in_program("w.cfg"));
    EXPECT_EQ(c.category_file(), in_program("c.cfg"));
    // The data files follow the loaded data directory.
    EXPECT_EQ(c.block_list_path(), "/var/vesk/data/blockcache");
    EXPECT_EQ(c.category_cache_path(), "/var/vesk/data/categorycache");
    EXPECT_TRUE(errors().empty());
}

TEST_F(ConfigurationTest, NumbersAreClampedIntoTheirRanges) {
    struct Case {
        const char* line;
        // A pointer to the getter lets one table cover settings that are read through different
        // methods.
        int32_t (Configuration::*get)() const;
        int32_t expected;
    };
    // Values outside a range move to its nearest end: 301 becomes 300 and 4 becomes 5. The 0x
    // prefix is read as hexadecimal, so 0x10 gives 16.
    const Case cases[] = {
        {"max_threads = 1000", &Configuration::max_threads, 100},
        {"max_threads = 1", &Configuration::max_threads, 5},
        {"client_timeout = 1", &Configuration::client_timeout, 5},
        {"client_timeout = 301", &Configuration::client_timeout, 300},
        {"tunnel_timeout = 18001", &Configuration::tunnel_timeout, 18000},
        {"tunnel_timeout = 4", &Configuration::tunnel_timeout, 5},
        {"server_timeout = 121", &Configuration::server_timeout, 120},
        {"server_timeout = 0x10", &Configuration::server_timeout, 16},
        {"login_cache_timeout = 0", &Configuration::login_cache_timeout, 0},
        {"login_cache_timeout = -5", &Configuration::login_cache_timeout, 0},
        {"login_cache_timeout = 99999", &Configuration::login_cache_timeout, 43200},
        // Not a number: read as 0, then clamped.
        {"max_threads = many", &Configuration::max_threads, 5},
        // Beyond 32 bits: still the top of the range, not a wrapped value.
        {"client_timeout = 99999999999", &Configuration::client_timeout, 300},
        // Empty: the current value stays.
        {"tunnel_timeout =", &Configuration::tunnel_timeout, 180},
        {"tunnel_timeout = 900\r\ntunnel_timeout =", &Configuration::tunnel_timeout, 900},
    };
    for (const Case& c : cases) {
        // The same object passes through all rows. Each load restores the defaults first, so the
        // row with an empty tunnel_timeout finds 180 and not the 5 left by an earlier row.
        Configuration& configuration = load(std::string(c.line) + "\r\n");
        // The inner parentheses are required, because the call operator binds tighter than .*
        // does.
        EXPECT_EQ((configuration.*c.get)(), c.expected) << c.line;
    }
}

TEST_F(ConfigurationTest, UnknownKeyLogsItsErrorAndLoadingGoesOn) {
    Configuration& c = load("Colour = blue\r\nmax_threads = 40\r\n");
    // The key is lowercased before it is looked up, so the message shows "colour" although the
    // file says "Colour".
    EXPECT_EQ(errors(), std::vector<std::string>{"Unknown parameter: colour"});
    EXPECT_EQ(c.max_threads(), 40);
    // Called directly, the parser tells through its result whether the key is known.
    EXPECT_FALSE(c.parse_main_key("nothing", "1"));
    EXPECT_TRUE(c.parse_main_key("log", "0"));
}

TEST_F(ConfigurationTest, CommentsBlankLinesAndLinesWithoutEqualsAreSkipped) {
    // Mixes CRLF and bare LF line ends, and puts one comment sign behind leading spaces. Keys and
    // values match in any letter case.
    Configuration& c = load(
        "# max_threads = 90\r\n"
        "; max_threads = 80\r\n"
        "   # log = false\r\n"
        "\r\n"
        "max_threads 70\n"
        "Filtering = Off\n"
        "MAX_THREADS = 60");  // a last line without its end counts too
    EXPECT_EQ(c.max_threads(), 60);
    EXPECT_FALSE(c.filtering());
    EXPECT_TRUE(c.log());
    // A line without "=" is dropped silently; it does not count as an unknown key.
    EXPECT_TRUE(errors().empty());
}

TEST_F(ConfigurationTest, BooleansKeepTheirValueOnAnUnknownWord) {
    // "maybe" and the empty value leave the defaults, true for log and false for anonymize, while
    // "ON" is recognised despite its capitals.
    Configuration& c = load("log = maybe\r\nhttp_log = ON\r\nanonymize = \r\n");
    EXPECT_TRUE(c.log());
    EXPECT_TRUE(c.http_log());
    EXPECT_FALSE(c.anonymize());
}

TEST_F(ConfigurationTest, DirectoriesLeanOnTheProgramDirectoryAndFilesOnConfigDirSoFar) {
    // Order matters for file keys: config_dir is already prog/c when filter_file is read, which
    // gives prog/c/f.cfg.
    Configuration& a = load("config_dir = c\r\nfilter_file = f.cfg\r\ndata_dir = d\r\n");
    EXPECT_EQ(a.config_dir(), in_program("c"));
    EXPECT_EQ(a.filter_file(), in_program("c/f.cfg"));
    // A directory never leans on config_dir.
    EXPECT_EQ(a.data_dir(), in_program("d"));
    EXPECT_EQ(a.block_list_path(), in_program("d/blockcache"));
    // A file key not given keeps its default from the program directory.
    EXPECT_EQ(a.proxy_file(), in_program("proxies.cfg"));

    // With the lines swapped, f.cfg is resolved while config_dir is still the program directory,
    // and the later config_dir line does not move it.
    Configuration& b = load("filter_file = f.cfg\r\nconfig_dir = c\r\n");
    EXPECT_EQ(b.filter_file(), in_program("f.cfg"));

    Configuration& c = load("config_dir = c\r\n");
    // Default file paths are not recomputed when config_dir changes.
    EXPECT_EQ(c.filter_file(), in_program("filters.cfg"));

    Configuration& d = load("config_dir = /etc/vesk\r\nwhitelist_file = w.cfg\r\nlog_dir =\r\n");
    EXPECT_EQ(d.whitelist_file(), "/etc/vesk/w.cfg");
    // An empty value leaves the setting as it was.
    EXPECT_EQ(d.log_dir(), in_program("logs"));
}

TEST_F(ConfigurationTest, BindToForms) {
    struct Case {
        const char* value;
        const char* host;
        int32_t port;
        bool error;
    };
    const Case cases[] = {
        {"", "*", 8080, false},
        {"3128", "*", 3128, false},
        {"0", "*", 8080, false},
        {"localhost", "localhost", 8080, false},
        {"127.0.0.1", "127.0.0.1", 8080, false},
        {"127.0.0.1:3128", "127.0.0.1", 3128, false},
        {"127.0.0.1:0", "127.0.0.1", 8080, false},
        {"127.0.0.1:", "127.0.0.1", 8080, false},
        {"*:9000", "*", 9000, false},
        {"3128x", "*", 8080, true},
        {"0x10", "*", 8080, true},
        {"03128", "*", 8080, true},
        // A port that does not fit 16 bits would bind somewhere else than asked.
        {"99999", "*", 8080, true},
        {"127.0.0.1:70000", "127.0.0.1", 8080, true},
        {"127.0.0.1:-1", "127.0.0.1", 8080, true},
    };
    for (const Case& c : cases) {
        // The bound address survives a load, so each row depends on its bind_to line setting both
        // host and port, even when the value is empty.
        Configuration& configuration = load(std::string("bind_to = ") + c.value + "\r\n");
        EXPECT_EQ(configuration.bound_address().host, c.host) << c.value;
        EXPECT_EQ(configuration.bound_address().port, c.port) << c.value;
        std::vector<std::string> expected;
        if (c.error) expected.push_back(std::string("Incorrect bind_to value: ") + c.value);
        // Works row by row because errors() returns just what was logged since the previous row.
        EXPECT_EQ(errors(), expected) << c.value;
    }
}

TEST_F(ConfigurationTest, RepeatedLinesAddUpOrReplace) {
    // The last bind_to replaces the earlier one, whereas ports and address entries accumulate: one
    // client address plus two makes three. A semicolon separates ports as a comma does, and "*"
    // comes first in the text.
    Configuration& c = load(
        "bind_to = 127.0.0.1:1111\r\nbind_to = 127.0.0.2:2222\r\n"
        "tunnel_ports = 443\r\ntunnel_ports = 563;*\r\n"
        "client_ip_allow = 10.0.0.1\r\nclient_ip_allow = 10.0.0.2, 10.0.0.3\r\n");
    EXPECT_EQ(c.bound_address().to_string(), "127.0.0.2:2222");
    EXPECT_EQ(c.tunnel_ports().to_text(), "*,443,563");
    EXPECT_EQ(c.client_ip_list().entries().size(), 3u);
}

TEST_F(ConfigurationTest, ALoadStartsFromTheDefaultsButKeepsTheBoundAddress) {
    load("bind_to = 127.0.0.1:3128\r\nuser = anna\r\ntunnel_ports = 443\r\n"
         "client_ip_deny = 10.0.0.1\r\nmax_threads = 50\r\n");
    // Names none of the keys used in the first file, so whatever is left of them can come only
    // from the earlier load.
    Configuration& c = load("pseudo_domain = x\r\n");
    EXPECT_TRUE(c.users().is_empty());
    EXPECT_TRUE(c.client_ip_list().is_empty());
    EXPECT_EQ(c.tunnel_ports().to_text(), "");
    EXPECT_EQ(c.max_threads(), 25);
    EXPECT_EQ(c.bound_address().to_string(), "127.0.0.1:3128");
}

TEST_F(ConfigurationTest, MissingMainFileGivesTheDefaultsWithoutAMessage) {
    // Calls load directly, because the fixture's helper would create the main file. The toggle
    // path is still set from the directory of the missing file.
    configuration_.load(config_dir() + "/absent.cfg");
    EXPECT_EQ(configuration_.max_threads(), 25);
    EXPECT_EQ(configuration_.toggle_file_path(), toggle_path());
    EXPECT_TRUE(errors().empty());
}

TEST_F(ConfigurationTest, ToggleFileOverridesTheMainFileAndTakesOnlyTheSwitches) {
    // Has to be written before the load, which reads both files. The main file then states the
    // opposite of each switch, so the result shows which one wins.
    ASSERT_TRUE(write_file(toggle_path(), "filtering = true\r\nforwarding = false\r\nmax_threads = 90\r\n"));
    Configuration& c = load("filtering = false\r\nforwarding = true\r\n");
    EXPECT_TRUE(c.filtering());
    EXPECT_FALSE(c.forwarding());
    EXPECT_EQ(c.max_threads(), 25);
    // Its other keys are not main keys either: no error line for them.
    EXPECT_TRUE(errors().empty());
}

TEST_F(ConfigurationTest, SavedToggleFileHasExactlyTwoLinesAndReadsBack) {
    // Loading comes first because it settles where the toggle file is saved.
    load("");
    configuration_.set_filtering(false);
    EXPECT_TRUE(configuration_.save_modifiable());
    // Both switches are written, including the unchanged one.
    EXPECT_EQ(read_file(toggle_path()), "filtering = false\r\nforwarding = true\r\n");
    // Saving stores the new modification time, which keeps the program's own write from looking
    // like an outside change.
    EXPECT_EQ(compare_datetimes(configuration_.file_time(kWatchedToggleFile), file_modified_time(toggle_path())), 0);
    // Two empty times could compare as equal, so the stored one must also be shown to hold
    // something.
    EXPECT_FALSE(configuration_.file_time(kWatchedToggleFile).empty());
    EXPECT_FALSE(std::filesystem::exists(toggle_path() + ".tmp"));

    configuration_.set_filtering(true);
    configuration_.set_forwarding(false);
    EXPECT_TRUE(configuration_.save_modifiable());
    EXPECT_EQ(read_file(toggle_path()), "filtering = true\r\nforwarding = false\r\n");
    // The main file asks for forwarding, but the saved toggle file is applied over it.
    Configuration& reloaded = load("forwarding = true\r\n");
    EXPECT_FALSE(reloaded.forwarding());
    EXPECT_TRUE(errors().empty());
}

TEST_F(ConfigurationTest, UnwritableToggleFileLogsItsErrorAndKeepsTheSwitches) {
    // The directory does not exist, so the toggle path derived from it cannot be written.
    configuration_.load(dir_.file("missing-dir/vesk.cfg"));
    configuration_.set_forwarding(false);
    EXPECT_FALSE(configuration_.save_modifiable());
    EXPECT_EQ(errors(), std::vector<std::string>{"Error writing to " + dir_.file("missing-dir/toggle.cfg")});
    // A failed save does not undo the switch in memory.
    EXPECT_FALSE(configuration_.forwarding());
}

TEST_F(ConfigurationTest, WatchedPathsInTheirOrder) {
    // Setting filter_file shows that a watched path follows the loaded setting; the whitelist and
    // category paths keep their defaults.
    Configuration& c = load("filter_file = f.cfg\r\n");
    EXPECT_EQ(c.watched_path(kWatchedMainFile), main_path());
    EXPECT_EQ(c.watched_path(kWatchedToggleFile), toggle_path());
    EXPECT_EQ(c.watched_path(kWatchedFilterFile), in_program("f.cfg"));
    EXPECT_EQ(c.watched_path(kWatchedWhitelistFile), in_program("whitelist.cfg"));
    EXPECT_EQ(c.watched_path(kWatchedCategoryFile), in_program("categories.cfg"));
}

}  // namespace
}  // namespace vesk
