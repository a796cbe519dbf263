/*
 * Checks the address a Server gives for itself and the housekeeping calls of its ServerControl,
 * which carry changed switches into the configuration and write changed lists to their files. The
 * control is reached through the configuration's owner, and the server is not started. Each call
 * returns true when there was something to do, so the tests ask before a change, after it and once
 * more. The switches, the whitelist and the filter manager belong to the whole process, not to the
 * server under test.
 */
#include "server/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "filtering/filter_manager.h"
#include "foundation/io/resolver.h"
#include "foundation/web/whitelist.h"
#include "server/runtime_settings.h"
#include "server/server_control.h"
#include "tests/server/server_test_log.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::CapturedLog;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(ServerSelfAddress, ABoundHostIsUsedAsItIsAndAnyHostBecomesTheMachinesAddress) {
    // Taken from the same lookup at run time, because the address depends on the machine that runs
    // the test.
    const std::string machine = local_host_address().to_string();
    struct Case {
        Address bound;
        std::string expected;
    };
    const Case cases[] = {
        {Address("127.0.0.1", 3128), "127.0.0.1:3128"},
        {Address("proxy.example", 8080), "proxy.example:8080"},
        {Address("*", 8080), machine + ":8080"},
        {Address("", 9000), machine + ":9000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound.to_string());
        EXPECT_EQ(Server::self_address(c.bound), c.expected);
    }
}

// The watcher's requests, answered by a server whose configuration lies in a
// private directory (the server is built but not run).
class ServerControlTest : public ::testing::Test {
protected:
    // The directory is declared before the server and so exists when the path is built. The file
    // is written only afterwards, which is why the configuration is loaded explicitly in the body.
    ServerControlTest() : server_(dir_.file("vesk.cfg"), false, false) {
        write_file(dir_.file("vesk.cfg"), "config_dir = " + dir_.path() +
                                              "\r\nfilter_file = filters.cfg\r\nwhitelist_file = whitelist.cfg\r\n");
        server_.configuration().load(dir_.file("vesk.cfg"));
        saved_filtering_ = process_settings().filtering_switch.load();
        saved_forwarding_ = process_settings().forwarding_switch.load();
        // Makes the running switches equal to the configured ones, so that the first
        // sync_toggles() in a test finds no difference.
        process_settings().filtering_switch = server_.configuration().filtering();
        process_settings().forwarding_switch = server_.configuration().forwarding();
    }
    ~ServerControlTest() override {
        process_settings().filtering_switch = saved_filtering_;
        process_settings().forwarding_switch = saved_forwarding_;
    }

    ServerControl& control() { return *server_.configuration().owner(); }

    TempDir dir_;
    CapturedLog log_;
    Server server_;
    bool saved_filtering_ = true;
    bool saved_forwarding_ = true;
};

TEST_F(ServerControlTest, SwitchesChangedAtRunTimeAreCopiedIntoTheConfigurationOnce) {
    EXPECT_FALSE(control().sync_toggles());
    process_settings().forwarding_switch = false;
    EXPECT_TRUE(control().sync_toggles());
    // The change went into its own setting and left the other alone; with both sides equal again,
    // the next call reports nothing to do.
    EXPECT_FALSE(server_.configuration().forwarding());
    EXPECT_TRUE(server_.configuration().filtering());
    EXPECT_FALSE(control().sync_toggles());
}

TEST_F(ServerControlTest, AModifiedWhitelistIsSavedOnceToItsFile) {
    EXPECT_FALSE(control().save_whitelist());
    // Setting the text is enough to mark the whitelist as modified, and saving clears the mark, so
    // the last call writes nothing.
    global_whitelist().set_include_text("www.example.com/ads/");
    EXPECT_TRUE(control().save_whitelist());
    EXPECT_TRUE(log_.has("DEBUG: Saving " + dir_.file("whitelist.cfg")));
    EXPECT_NE(read_file(dir_.file("whitelist.cfg")).find("www.example.com/ads/"), std::string::npos);
    EXPECT_FALSE(control().save_whitelist());
}

TEST_F(ServerControlTest, AModifiedFilterListIsSavedOnceToItsFile) {
    EXPECT_FALSE(control().save_filters());
    {
        FilterManager& manager = FilterManager::instance();
        // The flag is changed under the manager's lock, which is released again before the save is
        // asked for.
        manager.lock().lock();
        // The flag alone triggers the save: no filter is added here, and the file is still
        // created.
        manager.set_modified(true);
        manager.lock().unlock();
    }
    EXPECT_TRUE(control().save_filters());
    EXPECT_TRUE(log_.has("DEBUG: Saving " + dir_.file("filters.cfg")));
    EXPECT_TRUE(std::filesystem::exists(dir_.file("filters.cfg")));
    EXPECT_FALSE(control().save_filters());
}

}  // namespace
}  // namespace vesk
