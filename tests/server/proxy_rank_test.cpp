/*
 * Checks how a proxy's rank changes with success and failure, how ranks are saved and read back,
 * and how they steer real connections. A change marks the manager dirty; a periodic job, or the
 * manager's destructor, then writes the ranks file. The first fixture has its own manager and a
 * fake clock, so saving happens only when a test asks for it. The second uses the process-wide
 * manager, because the server connection handle takes its proxies from there and reports each
 * outcome back to it.
 */
#include "server/proxy_rank.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/io/string_stream.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/web/url.h"
#include "server/connection_pool.h"
#include "server/proxy_manager.h"
#include "server/runtime_settings.h"
#include "server/server_connection_handle.h"
#include "tests/server/connection_test_support.h"
#include "tests/server/server_test_log.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

// Not set back between tests: time only moves forward, and each fixture starts from wherever the
// last one stopped.
std::atomic<uint32_t> fake_now{0};
uint32_t fake_clock() { return fake_now.load(); }

const Address kA("a", 3128);
const Address kB("b", 3128);

// A manager with proxies a:3128 and b:3128 and its ranks file in a private directory; its save
// job runs when the test advances the fake clock and ticks the service.
class ProxyRankTest : public ::testing::Test {
protected:
    ProxyRankTest() : timers_(fake_clock, false) {
        manager_ = std::make_unique<ProxyManager>(&timers_);
        StringStream config("name = M\r\ninclude = *\r\nproxy = a:3128\r\nproxy = b:3128\r\n\r\n");
        // The proxies must be known before ranks are loaded, since a rank record for an unknown
        // address is ignored.
        manager_->read_configuration(config);
        ranks_path_ = dir_.file("proxies");
        // No file is there yet. The call is made for the path, which later saves write to.
        manager_->load_state(ranks_path_);
    }

    // Runs the save job once (1400 ms later on the fake clock).
    void one_job_run() {
        fake_now += ProxyStateSaveJob::kPeriodMs;
        // Ticks until the service reports nothing more to do. The limit of 100 keeps a service
        // that stays busy from hanging the test.
        for (int i = 0; i < 100 && timers_.tick(); ++i) {
        }
    }

    std::string ranks_file() { return test::read_file(ranks_path_); }

    void load_ranks(const std::string& text) {
        StringStream stream(text);
        manager_->read_state(stream);
    }

    // Comes first so that it is destroyed last: the manager may still write its ranks into this
    // directory when it ends, and it also needs timers_ until then.
    test::TempDir dir_;
    TimerService timers_;
    std::unique_ptr<ProxyManager> manager_;
    std::string ranks_path_;
};

TEST_F(ProxyRankTest, SuccessRaisesByOneUpToAHundredAndFailureHalves) {
    test::CapturedLog log;
    std::vector<int32_t> seen;
    for (int i = 0; i < 5; ++i) {
        manager_->update_rank(kA, -1);
        seen.push_back(manager_->rank_of(kA));
    }
    // From the starting rank of 20 each failure halves with the remainder dropped, so 5 gives 2
    // and 1 gives 0. Zero is the floor, and one success is enough to leave it.
    EXPECT_EQ(seen, (std::vector<int32_t>{10, 5, 2, 1, 0}));
    manager_->update_rank(kA, 0);  // a delta of 0 counts as a failure
    EXPECT_EQ(manager_->rank_of(kA), 0);
    manager_->update_rank(kA, 1);
    EXPECT_EQ(manager_->rank_of(kA), 1);
    EXPECT_TRUE(log.has("DEBUG: Demoting proxy a:3128, new rank = 10"));
    EXPECT_TRUE(log.has("DEBUG: Promoting proxy a:3128, new rank = 1"));

    // The first success makes 99 into 100 and the second leaves it there.
    load_ranks("address = b:3128\r\nrank = 99\r\n\r\n");
    manager_->update_rank(kB, 1);
    manager_->update_rank(kB, 1);
    EXPECT_EQ(manager_->rank_of(kB), 100);

    // Reading does not apply the limit, so 150 is kept as it stands. The next success does apply
    // it, which here lowers the rank to 100.
    load_ranks("address = b:3128\r\nrank = 150\r\n\r\n");
    EXPECT_EQ(manager_->rank_of(kB), 150);
    manager_->update_rank(kB, 1);
    EXPECT_EQ(manager_->rank_of(kB), 100);

    // An outcome for an address that no mapping names is ignored and adds no entry.
    manager_->update_rank(Address("unknown", 1), 1);
    EXPECT_EQ(manager_->upstream_proxies().size(), 2u);
}

TEST_F(ProxyRankTest, TheRanksFileAfterASuccessAndAfterFailures) {
    EXPECT_FALSE(manager_->dirty());
    one_job_run();
    EXPECT_FALSE(std::filesystem::exists(ranks_path_));  // nothing changed, nothing written

    manager_->update_rank(kB, 1);
    one_job_run();
    EXPECT_EQ(ranks_file(), "address = a:3128\r\nrank = 20\r\n\r\naddress = b:3128\r\nrank = 21\r\n\r\n");
    EXPECT_FALSE(manager_->dirty());

    // Three failures take the rank from 20 over 10 and 5 to 2. The job writes the state it finds
    // when it runs, so only the 2 reaches the file.
    manager_->update_rank(kA, -1);
    manager_->update_rank(kA, -1);
    manager_->update_rank(kA, -1);
    one_job_run();
    EXPECT_EQ(ranks_file(), "address = a:3128\r\nrank = 2\r\n\r\naddress = b:3128\r\nrank = 21\r\n\r\n");

    // The next start reads the ranks back onto the proxies that proxies.cfg names.
    ProxyManager restarted(&timers_);
    StringStream config("name = N\r\ninclude = *\r\nproxy = b:3128\r\nproxy = c:1\r\n\r\n");
    restarted.read_configuration(config);
    ASSERT_TRUE(restarted.load_state(ranks_path_));
    EXPECT_EQ(restarted.rank_of(kB), 21);
    EXPECT_EQ(restarted.rank_of(Address("c", 1)), 20);
    // -1 stands for an address the manager does not know, and differs from 0, the lowest rank of a
    // known proxy.
    EXPECT_EQ(restarted.rank_of(kA), -1);  // no proxy is added from the file
}

TEST_F(ProxyRankTest, RecordsThatAreNotUsed) {
    load_ranks("\r\n"
               "rank = 5\r\n"
               "\r\n"                     // no address yet: skipped, the record goes on
               "address = a:3128\r\n"
               "# note\r\n"
               "colour = red\r\n"
               "\r\n"                     // a:3128 takes rank 5
               "address = nowhere:1\r\nrank = 77\r\n\r\n"
               "address = b:3128\r\nrank = lots\r\n");  // no empty line: lost
    EXPECT_EQ(manager_->rank_of(kA), 5);
    // A rank is applied by the empty line that ends its record, so this last one is lost. The
    // mappings file differs here: its last record counts without one.
    EXPECT_EQ(manager_->rank_of(kB), 20);

    // With the closing empty line the same record is used, and text that is not a number reads as
    // 0.
    load_ranks("address = b:3128\r\nrank = lots\r\n\r\n");
    EXPECT_EQ(manager_->rank_of(kB), 0);
    // A 0x prefix is understood, so 0x10 is 16.
    load_ranks("address = b:3128\r\nrank = 0x10\r\n\r\n");
    EXPECT_EQ(manager_->rank_of(kB), 16);
}

TEST_F(ProxyRankTest, AMissingRanksFileLeavesEveryRankAtTwenty) {
    EXPECT_FALSE(manager_->load_state(dir_.file("none")));
    EXPECT_EQ(manager_->rank_of(kA), 20);
    EXPECT_EQ(manager_->rank_of(kB), 20);
}

TEST_F(ProxyRankTest, WithoutAPathNothingIsWritten) {
    // The empty path replaces the one that the fixture had set, so saving fails from here on and
    // the change stays marked as unsaved.
    ASSERT_FALSE(manager_->load_state(""));
    manager_->update_rank(kA, 1);
    EXPECT_FALSE(manager_->save_state());
    manager_->save_state_if_dirty();
    EXPECT_TRUE(manager_->dirty());
}

TEST_F(ProxyRankTest, TheJobSavesAtEveryRunAtFirstAndThenAtEverySixteenth) {
    // A job of the test's own, run by hand. The fake clock stands still meanwhile, so the
    // manager's own job does not save in between.
    ProxyStateSaveJob job(manager_.get());
    // Runs 1 to 299 save at once.
    for (int run = 1; run < 299; ++run) job.run();
    manager_->update_rank(kA, 1);
    job.run();  // run 299
    EXPECT_NE(ranks_file().find("rank = 21"), std::string::npos);

    // From run 300 on, only multiples of 16 save: the next is run 304.
    manager_->update_rank(kA, 1);
    std::vector<uint32_t> saved_at;
    // These are runs 300 to 339. A clean manager after a run means that this run saved, and the
    // rank is then changed again so that the next save can be seen as well.
    for (int i = 0; i < 40; ++i) {
        job.run();
        if (!manager_->dirty()) {
            saved_at.push_back(job.runs());
            manager_->update_rank(kA, 1);
        }
    }
    EXPECT_EQ(saved_at, (std::vector<uint32_t>{304, 320, 336}));
}

TEST_F(ProxyRankTest, AChangeAfterTheLastSaveIsWrittenWhenTheManagerEnds) {
    manager_->update_rank(kB, -1);
    // Ends the manager while the directory still exists, so the file its destructor writes can be
    // read.
    manager_.reset();
    EXPECT_EQ(ranks_file(), "address = a:3128\r\nrank = 20\r\n\r\naddress = b:3128\r\nrank = 10\r\n\r\n");
}

// The process-wide manager as the server connection handle uses it, with two proxies on
// 127.0.0.1 and forwarding on.
class UpstreamChoiceTest : public ::testing::Test {
protected:
    void configure(const std::string& direct) {
        const std::string text = "name = Both\r\ninclude = *\r\nproxy = " + first_.address().to_string() +
                                 "\r\nproxy = " + second_.address().to_string() + "\r\ndirect = " + direct + "\r\n\r\n";
        test::write_file(dir_.file("proxies.cfg"), text);
        // Loading gives both proxies a fresh rank of 20, whatever an earlier test did to the
        // shared manager.
        ProxyManager::instance().load_configuration(dir_.file("proxies.cfg"));
        // The empty path keeps this manager from writing a ranks file.
        ProxyManager::instance().load_state("");
        process_settings().forwarding_switch.store(true);
    }
    ~UpstreamChoiceTest() override {
        // The shared manager outlives the fixture, so an empty configuration takes out the mapping
        // that names the two origins, which are about to go away.
        StringStream none;
        ProxyManager::instance().read_configuration(none);
    }

    test::ConnectionSettings settings_;
    test::TempDir dir_;
    test::LineOrigin first_;
    test::LineOrigin second_;
};

TEST_F(UpstreamChoiceTest, TheHigherRankIsTriedFirst) {
    configure("false");
    for (int i = 0; i < 3; ++i) ProxyManager::instance().update_rank(second_.address(), 1);
    ConnectionPool pool;
    ServerConnectionHandle handle(&pool);
    ASSERT_TRUE(handle.connect(Address("origin.example", 80), "ann"));
    EXPECT_TRUE(handle.via_proxy());
    EXPECT_TRUE(handle.current()->connected_address().equals(second_.address()));
    // Three successes made 23 and the connection itself adds one. The first proxy stays at 20
    // because it was not tried.
    EXPECT_EQ(ProxyManager::instance().rank_of(second_.address()), 24);
    EXPECT_EQ(ProxyManager::instance().rank_of(first_.address()), 20);
}

TEST_F(UpstreamChoiceTest, AProxyThatRefusesIsDemotedAndTheNextOneUsed) {
    configure("false");
    const Address gone = first_.address();
    first_.stop();
    ConnectionPool pool;
    ServerConnectionHandle handle(&pool);
    // Both ranks are 20, so the order of the file decides and the stopped proxy is tried first.
    // Its refusal halves 20 to 10, then the second proxy connects and rises to 21.
    ASSERT_TRUE(handle.connect(Address("origin.example", 80), "ann"));
    EXPECT_TRUE(handle.current()->connected_address().equals(second_.address()));
    EXPECT_EQ(ProxyManager::instance().rank_of(gone), 10);
    EXPECT_EQ(ProxyManager::instance().rank_of(second_.address()), 21);

    // Now the working proxy ranks higher and is offered first.
    std::vector<Address> proxies;
    // Starts as true so that the false expected below must have come from select_proxies.
    bool direct = true;
    ProxyManager::instance().select_proxies(Url("http://origin.example/", false), proxies, direct);
    ASSERT_EQ(proxies.size(), 2u);
    EXPECT_TRUE(proxies[0].equals(second_.address()));
    EXPECT_FALSE(direct);
}

TEST_F(UpstreamChoiceTest, WithForwardingOffNoProxyIsAskedOrRanked) {
    configure("false");
    // Has to follow configure, which switches forwarding on.
    process_settings().forwarding_switch.store(false);
    test::LineOrigin origin;
    ConnectionPool pool;
    ServerConnectionHandle handle(&pool);
    ASSERT_TRUE(handle.connect(origin.address(), "ann"));
    EXPECT_FALSE(handle.via_proxy());
    EXPECT_EQ(first_.connections() + second_.connections(), 0);
    EXPECT_EQ(ProxyManager::instance().rank_of(first_.address()), 20);
}

}  // namespace
}  // namespace vesk
