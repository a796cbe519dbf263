#include "server/configuration_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/io/file_system.h"
#include "server/configuration.h"
#include "server/server_control.h"
#include "tests/server/server_test_log.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::CapturedLog;
using test::TempDir;
using test::write_file;

// A server side whose answers the test decides; it counts the calls.
class FakeControl : public ServerControl {
public:
    bool sync_toggles() override {
        ++syncs;
        return toggles_changed;
    }
    bool save_filters() override { return save_filters_action ? save_filters_action() : false; }
    bool save_whitelist() override { return save_whitelist_action ? save_whitelist_action() : false; }
    bool restart() override {
        ++restarts;
        return true;
    }

    bool toggles_changed = false;
    std::function<bool()> save_filters_action;
    std::function<bool()> save_whitelist_action;
    int syncs = 0;
    int restarts = 0;
};

// Moves a file's modification time well away from the times stored so far
// (they have whole seconds), as an editor's save would.
void touch(const std::string& path, int seconds_ahead = 10) {
    std::filesystem::last_write_time(path,
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(seconds_ahead));
}

class ConfigurationWatcherTest : public ::testing::Test {
protected:
    ConfigurationWatcherTest() : configuration_(&control_, dir_.path() + "/") {
        for (const char* name : {"filters.cfg", "whitelist.cfg", "categories.cfg", "proxies.cfg", "toggle.cfg"})
            write_file(file(name), "");
        write_file(file("vesk.cfg"), "filter_file = " + file("filters.cfg") + "\r\nwhitelist_file = " +
                                         file("whitelist.cfg") + "\r\ncategory_file = " + file("categories.cfg") +
                                         "\r\nproxy_file = " + file("proxies.cfg") + "\r\n");
        configuration_.load(file("vesk.cfg"));
        remember_times();
    }

    std::string file(const std::string& name) const { return dir_.file(name); }
    // What start_watching stores, without scheduling the periodic job.
    void remember_times() {
        for (int i = 0; i < kWatchedFileCount; ++i)
            configuration_.set_file_time(i, file_modified_time(configuration_.watched_path(i)));
    }
    std::string change_line(const std::string& name) const {
        return "INFO: File " + file(name) + " modified by external program";
    }

    TempDir dir_;
    FakeControl control_;
    CapturedLog log_;
    Configuration configuration_;
};

TEST_F(ConfigurationWatcherTest, TheProgramsOwnWritesAreNotOutsideChanges) {
    control_.save_filters_action = [&] {
        write_file(file("filters.cfg"), "type = Blacklist\r\n");
        touch(file("filters.cfg"));
        return true;
    };
    control_.save_whitelist_action = [&] {
        std::filesystem::remove(file("whitelist.cfg"));
        write_file(file("whitelist.cfg"), "include = *\r\n");
        touch(file("whitelist.cfg"), 20);
        return true;
    };
    control_.toggles_changed = true;
    configuration_.set_filtering(false);
    configuration_.save_pending_changes();
    EXPECT_EQ(test::read_file(file("toggle.cfg")), "filtering = false\r\nforwarding = true\r\n");

    EXPECT_FALSE(configuration_.check_external_changes());
    EXPECT_EQ(control_.restarts, 0);
}

TEST_F(ConfigurationWatcherTest, AnOutsideChangeIsLoggedOnceAndReported) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"vesk.cfg", [](const std::string& path) { touch(path); }},
        {"toggle.cfg", [](const std::string& path) { touch(path, -3600); }},  // older counts too
        {"filters.cfg", [](const std::string& path) { touch(path); }},
        {"whitelist.cfg", [](const std::string& path) { std::filesystem::remove(path); }},  // vanished
        {"categories.cfg", [](const std::string& path) { touch(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(file(c.name));
        EXPECT_TRUE(configuration_.check_external_changes());
        EXPECT_EQ(log_.count(change_line(c.name)), 1);
        // The new times are stored: the same change is not seen twice.
        EXPECT_FALSE(configuration_.check_external_changes());
    }
    // The restart is the watcher's, after its wait.
    EXPECT_EQ(control_.restarts, 0);
    // The whitelist appearing again is a change as well.
    write_file(file("whitelist.cfg"), "");
    EXPECT_TRUE(configuration_.check_external_changes());
}

TEST_F(ConfigurationWatcherTest, TwoChangedFilesGiveOneLineForTheFirstInOrder) {
    touch(file("categories.cfg"));
    touch(file("filters.cfg"));
    EXPECT_TRUE(configuration_.check_external_changes());
    EXPECT_EQ(log_.count(change_line("filters.cfg")), 1);
    EXPECT_EQ(log_.count(change_line("categories.cfg")), 0);
    EXPECT_FALSE(configuration_.check_external_changes());
}

TEST_F(ConfigurationWatcherTest, TheProxyFileIsNotWatched) {
    touch(file("proxies.cfg"));
    write_file(file("proxies.cfg"), "[*]\r\n");
    EXPECT_FALSE(configuration_.check_external_changes());
}

TEST_F(ConfigurationWatcherTest, ChecksSlowDownStepByStepAndStopAfterARestart) {
    ConfigWatcher watcher(&configuration_);
    // Every pass saves pending changes; the first check comes after 1000 ms.
    watcher.run();
    EXPECT_EQ(watcher.interval(), 1000);
    EXPECT_EQ(watcher.elapsed(), 500);
    watcher.run();
    EXPECT_EQ(watcher.interval(), 1001);
    EXPECT_EQ(watcher.elapsed(), 0);
    // With an interval of 1001 the next check needs three passes (1500 ms).
    watcher.run();
    watcher.run();
    EXPECT_EQ(watcher.interval(), 1001);
    watcher.run();
    EXPECT_EQ(watcher.interval(), 1002);
    EXPECT_EQ(control_.syncs, 5);

    touch(file("filters.cfg"));
    for (int pass = 0; pass < 3; ++pass) watcher.run();
    EXPECT_TRUE(watcher.stopped());
    EXPECT_EQ(control_.syncs, 8);
    // The restart comes 1500 ms (three passes) after the change was seen, and
    // nothing is saved or checked meanwhile.
    EXPECT_EQ(watcher.restart_countdown(), 3);
    watcher.run();
    watcher.run();
    EXPECT_EQ(control_.restarts, 0);
    watcher.run();
    EXPECT_EQ(control_.restarts, 1);
    EXPECT_EQ(control_.syncs, 8);
    // Idle from now on, until the shutdown cancels it.
    touch(file("vesk.cfg"));
    for (int pass = 0; pass < 10; ++pass) watcher.run();
    EXPECT_EQ(control_.syncs, 8);
    EXPECT_EQ(control_.restarts, 1);
}

TEST_F(ConfigurationWatcherTest, TheIntervalStopsGrowingAtSevenSeconds) {
    ConfigWatcher watcher(&configuration_);
    for (int pass = 0; pass < 100000 && watcher.interval() < ConfigWatcher::kLongestInterval; ++pass) watcher.run();
    EXPECT_EQ(watcher.interval(), 7000);
    for (int pass = 0; pass < 28; ++pass) watcher.run();
    EXPECT_EQ(watcher.interval(), 7000);
    EXPECT_FALSE(watcher.stopped());
}

}  // namespace
}  // namespace vesk
