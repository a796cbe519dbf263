/*
 * Starts the real program and checks its life from start to exit: the order of its log lines, its
 * state file, port conflicts, reloads after a file changes, stops under load, overload and running
 * out of descriptors. The tests drive it from outside with file times, signals, arguments and
 * connections, and follow it mainly by polling the main log. That log grows over several runs of
 * one instance, so a test that looks at a later run notes the log's size first and searches from
 * there. Scripted origins supply quick answers or none at all, which lets a test keep handlers
 * busy as long as it needs.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/net.h"
#include "tests/support/spawned_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

using Clock = std::chrono::steady_clock;

// The position after the texts, found one after another in the log; npos with the
// first text that is missing in *missing.
size_t find_in_order(const std::string& log, const std::vector<std::string>& texts, size_t from,
                     std::string* missing) {
    // Each search starts behind the text found before, so other lines may lie between and a text
    // listed twice must occur twice. In "abab" the texts "b", "a" are found at 1 and 2, and the
    // result is 3.
    size_t at = from;
    for (const std::string& text : texts) {
        size_t found = log.find(text, at);
        if (found == std::string::npos) {
            *missing = text;
            return std::string::npos;
        }
        at = found + text.size();
    }
    return at;
}

size_t count_of(const std::string& log, const std::string& text) {
    size_t n = 0;
    // Counts occurrences that do not overlap. The text must not be empty, or the search would
    // never move on.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
}

// Moves a file's modification time away from what the program stored, as an editor's save
// would (the stored times have whole seconds).
void touch(const std::string& path, int seconds_ahead = 10) {
    // Ten seconds ahead gives a new time even when the file was written within the same second.
    std::filesystem::last_write_time(path,
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(seconds_ahead));
}

// An origin that answers every request on a connection with a short 200.
ScriptedOrigin::Script answer_ok() {
    return [](Connection& connection) {
        // Bytes behind the current head stay here for the next round, so requests that arrive
        // together are answered one by one.
        std::string data;
        for (int requests = 0; requests < 1000; ++requests) {
            size_t end;
            while ((end = data.find("\r\n\r\n")) == std::string::npos) {
                bool closed = false;
                std::string part = connection.receive_some(5000, &closed);
                // An empty part means that the connection closed or nothing came in time; both end
                // the script.
                if (part.empty()) return;
                data += part;
            }
            // Only the head is taken off, so this origin suits requests without a body.
            data.erase(0, end + 4);
            if (!connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok")) return;
        }
    };
}

// An origin that holds a request for /hang without an answer until release is set (at most
// 30 s) and answers any other with a short 200.
ScriptedOrigin::Script hang_or_answer(std::atomic<bool>& release) {
    // The flag is captured by reference and must outlive the origin, so the tests declare it
    // before their ScriptedOrigin.
    return [&release](Connection& connection) {
        std::string head = connection.receive_until("\r\n\r\n", 5000);
        if (head.find("GET /hang ") != std::string::npos) {
            // 600 rounds of 50 ms make the 30 s limit. The script then returns without sending
            // anything, so a released request ends without a response.
            for (int i = 0; i < 600 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return;
        }
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    };
}

// One GET through the proxy on a new connection; gives the raw response.
std::string get_through(int proxy_port, int origin_port, const std::string& path = "/") {
    // A failed connect or send gives an empty string, which is_ok() counts as not served. Callers
    // can therefore retry or ignore failures while the proxy is down.
    Connection client;
    if (!client.connect(proxy_port)) return "";
    std::string host = "127.0.0.1:" + std::to_string(origin_port);
    if (!client.send("GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"))
        return "";
    return client.receive_response(15000);
}

// Searching backwards from position 0 can match only at the very start, so this is a prefix test.
bool is_ok(const std::string& response) { return response.rfind("HTTP/1.1 200", 0) == 0; }

// A proxy whose watched files all lie in its private configuration directory.
class ServerLifecycle : public ::testing::Test {
protected:
    ServerLifecycle() {
        // Creates each file empty and points its setting at it. The names are compared as
        // std::string because comparing the char pointers would not compare the text; the last
        // branch stands for categories.cfg.
        for (const char* name : {"filters.cfg", "proxies.cfg", "whitelist.cfg", "categories.cfg"}) {
            vesk_.put_config_file(name, "");
            vesk_.add_config(std::string(name == std::string("filters.cfg")      ? "filter_file"
                                         : name == std::string("proxies.cfg")    ? "proxy_file"
                                         : name == std::string("whitelist.cfg")  ? "whitelist_file"
                                                                                 : "category_file") +
                             " = " + name);
        }
    }

    std::string log() const { return vesk_.main_log(); }
    // Built from the port at the time of the call. start() may move to another port, so call this
    // after it.
    std::string port_text() const { return "127.0.0.1:" + std::to_string(vesk_.port()); }
    std::string state_text() const { return read_file(vesk_.data_dir() + "/state"); }

    // Polls the main log until the text appears n times (at most 20 s).
    bool wait_for_count(const std::string& text, size_t n) const {
        for (int i = 0; i < 400; ++i) {
            // Counts from the beginning of the log, not from the call: after one start, the second
            // "Binding to" is the one a reload writes.
            if (count_of(log(), text) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Reads the log once, so a failure prints the same text that was searched. Pass the log size
    // noted before a run as from, to leave earlier runs out.
    void expect_in_order(const std::vector<std::string>& texts, size_t from = 0) {
        std::string missing;
        std::string text = log();
        EXPECT_NE(find_in_order(text, texts, from, &missing), std::string::npos) << "missing: " << missing << "\n"
                                                                                 << text;
    }

    // Each test gets its own instance, with its own directories and log.
    VeskInstance vesk_;
};

// Pins the full order of startup and shutdown lines. The stop comes only after "Binding to", the
// last startup line in the list, so the startup part is complete by then.
TEST_F(ServerLifecycle, StartsUpAndStopsCleanlyInOrder) {
    ASSERT_TRUE(vesk_.start());
    ASSERT_TRUE(vesk_.wait_for_log("DEBUG: Binding to " + port_text()));
    // A requested stop ends with code 1 as well, so the code alone does not tell it from a
    // failure; the log and the state file do.
    EXPECT_EQ(vesk_.stop(), 1);

    const std::string data = vesk_.data_dir();
    // An empty name gives the directory as a prefix, to which the file names below are joined
    // directly.
    const std::string config = vesk_.config_file("");
    expect_in_order({
        "INFO: Listener thread started",
        "DEBUG: Version: 1.7.8",
        "DEBUG: Listening for requests on: " + port_text(),
        "DEBUG: Redirect-to-self address: " + port_text(),
        "DEBUG: Filtering: enabled",
        "DEBUG: Forwarding: enabled",
        "DEBUG: Tunneling ports: ",
        "DEBUG: Tunnel timeout: 180 sec",
        "DEBUG: Current directory: ",
        "DEBUG: Config file: " + vesk_.config_path(),
        "DEBUG: Filters config file: " + config + "filters.cfg",
        "DEBUG: Proxy config file: " + config + "proxies.cfg",
        "DEBUG: Whitelist file: " + config + "whitelist.cfg",
        "DEBUG: Log directory: " + vesk_.log_dir(),
        "DEBUG: Data directory: " + data,
        "DEBUG: HTTP root directory: ",
        "DEBUG: Report template directory: ",
        "DEBUG: Login cache timeout: 3600 sec",
        "DEBUG: HTTP log disabled",
        "DEBUG: Crunch log disabled",
        "DEBUG: Initializing traffic logger, directory " + data,
        "DEBUG: Loading proxy manager configuration from " + config + "proxies.cfg",
        "DEBUG: Loading proxy manager state from " + data + "/proxies",
        "DEBUG: Loading filter manager configuration from " + config + "filters.cfg",
        "DEBUG: Loading category cache from " + data + "/categorycache",
        "DEBUG: Loading categories from " + config + "categories.cfg",
        "DEBUG: Loading form cache from " + data + "/formcache",
        "DEBUG: Loading block cache from " + data + "/blockcache",
        "DEBUG: Starting connection pool",
        "DEBUG: Loading state",
        "DEBUG: Binding to " + port_text(),
        "INFO: Termination requested",
        "DEBUG: Terminating handler threads",
        "DEBUG: Saving state",
        "DEBUG: Stopping connection pool",
        "DEBUG: Closing form cache",
        "DEBUG: Closing category cache",
        "DEBUG: Closing traffic logger",
        "DEBUG: Closing crunch log",
        "DEBUG: Closing HTTP log",
        "INFO: Listener thread finished",
    });
    EXPECT_EQ(count_of(log(), "ERROR:"), 0u) << log();
    // The whole file has to match, so nothing else may stand in it. A clean stop leaves pid empty,
    // and the hour may be padded with a space, as in " 9:05:00".
    EXPECT_TRUE(std::regex_match(state_text(), std::regex("filters_checksum=\\d+\r\npid=\r\nstopped=\\d{4}-\\d\\d-\\d\\d "
                                                          "[ \\d]\\d:\\d\\d:\\d\\d\r\n")))
        << state_text();
}

TEST_F(ServerLifecycle, AMisspeltKeyIsInTheLogOfTheRunItAffects) {
    vesk_.add_config("max_thread = 50");
    // Read before the main log exists, yet written into it.
    ASSERT_TRUE(vesk_.start({}));
    // Without --debug there is no "Binding to" line to wait for, so this INFO line marks the start
    // instead.
    ASSERT_TRUE(vesk_.wait_for_log("INFO: Listener thread started"));
    expect_in_order({"ERROR: Unknown parameter: max_thread", "INFO: Listener thread started"});
    EXPECT_EQ(log().find("DEBUG:"), std::string::npos) << log();

    // A reload reads it again while the running log is the target.
    touch(vesk_.config_path());
    // The first occurrence is from the start, the second from the reload.
    ASSERT_TRUE(wait_for_count("ERROR: Unknown parameter: max_thread", 2)) << log();
    expect_in_order({"INFO: Listener thread started", "INFO: Reloading server configuration",
                     "ERROR: Unknown parameter: max_thread"});
    EXPECT_EQ(vesk_.stop(), 1);

    // In verbose mode the reading's DEBUG lines come along, in their order.
    size_t second = log().size();
    ASSERT_TRUE(vesk_.start({"--debug"}));
    // The first run wrote no DEBUG lines, so this match can only come from the second run.
    ASSERT_TRUE(vesk_.wait_for_log("DEBUG: Binding to "));
    expect_in_order({"DEBUG: Loading main configuration from " + vesk_.config_path(),
                     "ERROR: Unknown parameter: max_thread",
                     "DEBUG: Loading modifiable configuration from " + vesk_.config_file("toggle.cfg"),
                     "INFO: Listener thread started"},
                    second);
    EXPECT_EQ(vesk_.stop(), 1);
}

TEST(ServerBind, APortInUseIsAnErrorThatEndsTheProgramAfterItsShutdown) {
    // The empty script does nothing with connections; the origin is here only to occupy the port.
    ScriptedOrigin holder([](Connection&) {});
    TempDir dir;
    const std::string address = "127.0.0.1:" + std::to_string(holder.port());
    ASSERT_TRUE(write_file(dir.file("vesk.cfg"), "bind_to = " + address + "\r\nconfig_dir = " + dir.path() +
                                                     "\r\ndata_dir = " + dir.file("data") + "\r\nlog_dir = " +
                                                     dir.file("logs") + "\r\n"));
    // The program is started directly with a configuration written by hand, because VeskInstance
    // would answer the conflict by moving to another port, as the next test shows.
    SpawnedProgram vesk;
    ASSERT_TRUE(vesk.start({VESK_BINARY, "--config=" + dir.file("vesk.cfg"), "--debug"},
                           {"VESK_SERVICE_DIR=" + dir.file("services")}));
    // Starts at -1, so that a code that was never filled in cannot pass for the expected 1.
    int code = -1;
    ASSERT_TRUE(vesk.wait_exit(15000, &code));
    EXPECT_EQ(code, 1);
    std::string log = read_file(dir.file("logs/vesk.log"));
    std::string missing;
    EXPECT_NE(find_in_order(log,
                            {"INFO: Listener thread started", "DEBUG: Binding to " + address,
                             "ERROR: Failed to bind to " + address + ": Address already in use",
                             "DEBUG: Terminating handler threads", "DEBUG: Saving state",
                             "DEBUG: Stopping connection pool", "DEBUG: Closing HTTP log",
                             "INFO: Listener thread finished"},
                            0, &missing),
              std::string::npos)
        << "missing: " << missing << "\n"
        << log;
    // The failed bind must be the only error: the shutdown that follows it adds none.
    EXPECT_EQ(count_of(log, "ERROR:"), 1u) << log;
    EXPECT_EQ(count_of(log, "Listener thread started"), 1u);
    // The shutdown ran: the state file says the run ended cleanly.
    EXPECT_NE(read_file(dir.file("data/state")).find("pid=\r\n"), std::string::npos);
}

TEST(ServerBind, AStartOnAPortAnotherProgramTookFirstMovesToAnotherPort) {
    ScriptedOrigin holder([](Connection&) {});
    VeskInstance vesk;
    // Asks for the port that is already held, so the first attempt has to fail.
    vesk.set_port(holder.port());
    ASSERT_TRUE(vesk.start());
    EXPECT_NE(vesk.port(), holder.port());
    // Checks by process id that this program is the one listening there, and not some other holder
    // of the port.
    EXPECT_TRUE(listens_on(vesk.process().pid(), vesk.port()));
    // The failed attempt's traces were put back: the log holds one clean run.
    EXPECT_EQ(vesk.main_log().find("Failed to bind to"), std::string::npos) << vesk.main_log();
    EXPECT_EQ(count_of(vesk.main_log(), "Listener thread started"), 1u);
    EXPECT_EQ(vesk.stop(), 1);
}

TEST_F(ServerLifecycle, StateFileTellsACleanStopFromAKillAndNoticesChangedFilters) {
    // The first run finds no checksum: its filters count as changed.
    ASSERT_TRUE(vesk_.start());
    ASSERT_TRUE(vesk_.wait_for_log("DEBUG: Binding to "));
    EXPECT_NE(log().find("INFO: Filters configuration changed"), std::string::npos);
    EXPECT_NE(log().find("INFO: Reseting " + vesk_.data_dir() + "/blockcache"), std::string::npos);
    EXPECT_NE(log().find("INFO: Reseting " + vesk_.data_dir() + "/categorycache"), std::string::npos);
    // While the program runs the state file holds its pid. A clean stop empties the entry, and the
    // next start reads a left-over number as an abnormal end.
    EXPECT_NE(state_text().find("pid=" + std::to_string(vesk_.process().pid()) + "\r\n"), std::string::npos);
    EXPECT_EQ(vesk_.stop(), 1);

    // A clean stop, then a start with the same filters: nothing to report.
    size_t second = log().size();
    ASSERT_TRUE(vesk_.start());
    ASSERT_TRUE(vesk_.wait_for_log("DEBUG: Binding to "));
    // The first run did report changed filters, so only the text after the noted size can speak
    // for this run.
    std::string run = log().substr(second);
    EXPECT_EQ(run.find("Previous run terminated abnormally"), std::string::npos) << run;
    EXPECT_EQ(run.find("Filters configuration changed"), std::string::npos) << run;

    // Killed: the next start says so. Filtering switched off in between changes the checksum.
    vesk_.process().send_signal(SIGKILL);
    int code = 0;
    // Waits for the process to be gone before the next start uses the same directories and port.
    ASSERT_TRUE(vesk_.process().wait_exit(10000, &code));
    // filters.cfg itself stays as it was; the switch in toggle.cfg is enough to count as a changed
    // filter configuration and to reset both caches.
    ASSERT_TRUE(vesk_.put_config_file("toggle.cfg", "filtering = false\r\nforwarding = true\r\n"));
    size_t third = log().size();
    ASSERT_TRUE(vesk_.start());
    ASSERT_TRUE(vesk_.wait_for_log("DEBUG: Binding to "));
    run = log().substr(third);
    expect_in_order({"DEBUG: Filtering: disabled", "DEBUG: Loading state",
                     "ERROR: Previous run terminated abnormally", "INFO: Filters configuration changed",
                     "INFO: Reseting " + vesk_.data_dir() + "/blockcache",
                     "INFO: Reseting " + vesk_.data_dir() + "/categorycache", "DEBUG: Binding to "},
                    third);
    EXPECT_EQ(vesk_.stop(), 1);
}

TEST_F(ServerLifecycle, ResetDeletesTheBlockListOnce) {
    ASSERT_TRUE(vesk_.start({"--debug", "--reset"}));
    ASSERT_TRUE(vesk_.wait_for_log("DEBUG: Binding to "));
    // The apply step deletes it; the settings are logged after that step.
    expect_in_order({"INFO: Listener thread started", "INFO: Deleting " + vesk_.data_dir() + "/blockcache",
                     "DEBUG: Version: 1.7.8", "DEBUG: Loading block cache from "});
    // A reload does not delete it again.
    touch(vesk_.config_path());
    // The second "Binding to" comes after the apply step of the reload, so a second deletion would
    // already be in the log when the count is checked.
    ASSERT_TRUE(wait_for_count("DEBUG: Binding to ", 2)) << log();
    EXPECT_EQ(count_of(log(), "INFO: Reloading server configuration"), 1u);
    EXPECT_EQ(count_of(log(), "INFO: Deleting "), 1u);
    EXPECT_EQ(vesk_.stop(), 1);
}

TEST_F(ServerLifecycle, AnOutsideEditReloadsAndTheProxyFileDoesNot) {
    ScriptedOrigin origin(answer_ok());
    ASSERT_TRUE(vesk_.start());
    ASSERT_TRUE(vesk_.wait_for_log("DEBUG: Binding to "));
    // Shows that the proxy serves before anything is touched, so a later failure can be put down
    // to the reload.
    ASSERT_TRUE(is_ok(get_through(vesk_.port(), origin.port()))) << log();

    // proxies.cfg is the proxy manager's own: two checks pass without a reload.
    touch(vesk_.config_file("proxies.cfg"));
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    EXPECT_EQ(log().find("modified by external program"), std::string::npos) << log();

    touch(vesk_.config_path());
    ASSERT_TRUE(vesk_.wait_for_log("INFO: File " + vesk_.config_path() + " modified by external program"));
    // During the 1.5 s given to the editor to finish, requests are still served.
    EXPECT_TRUE(is_ok(get_through(vesk_.port(), origin.port())));
    // The old handlers must still be running at this point; the request above was served by them
    // and not after a quick restart.
    EXPECT_EQ(count_of(log(), "DEBUG: Terminating handler threads"), 0u) << log();
    ASSERT_TRUE(wait_for_count("DEBUG: Binding to " + port_text(), 2)) << log();
    // The first text occurs only once the edit is noticed. The lines that startup also writes are
    // therefore matched in the reload and not in the first start.
    expect_in_order({"modified by external program", "DEBUG: Terminating handler threads", "DEBUG: Saving state",
                     "DEBUG: Closing HTTP log", "INFO: Reloading server configuration",
                     "DEBUG: Loading main configuration from ", "DEBUG: Version: 1.7.8", "DEBUG: Loading state",
                     "DEBUG: Binding to " + port_text()});
    // "Binding to" is logged before the bind is tried, as the test for a port in use shows, so the
    // port itself has to be waited for.
    ASSERT_TRUE(wait_for_port(vesk_.port()));
    EXPECT_TRUE(is_ok(get_through(vesk_.port(), origin.port()))) << log();
    // The reload happens inside the running listener: there is no second start line, and the new
    // file time is noted, so the edit is reported once.
    EXPECT_EQ(count_of(log(), "INFO: Listener thread started"), 1u);
    EXPECT_EQ(count_of(log(), "modified by external program"), 1u);
    EXPECT_EQ(count_of(log(), "ERROR:"), 0u) << log();
    EXPECT_EQ(vesk_.stop(), 1);
}

TEST_F(ServerLifecycle, AReloadWhileRequestsRunEndsThemAndServesAgain) {
    // One origin connection hangs without an answer; the others are answered.
    std::atomic<bool> release{false};
    ScriptedOrigin origin(hang_or_answer(release), 100000);
    ASSERT_TRUE(vesk_.start());
    ASSERT_TRUE(vesk_.wait_for_log("DEBUG: Binding to "));

    // This client keeps one handler waiting on the origin throughout the reload.
    Connection hanging;
    ASSERT_TRUE(hanging.connect(vesk_.port()));
    std::string host = "127.0.0.1:" + std::to_string(origin.port());
    ASSERT_TRUE(hanging.send("GET http://" + host + "/hang HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));

    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::thread load([&] {
        for (int i = 0; i < 5000 && !done; ++i) {
            // Requests that fail while the port is closed are simply not counted, so the counter
            // grows only when the proxy really serves.
            if (is_ok(get_through(vesk_.port(), origin.port()))) ++answered;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    touch(vesk_.config_file("filters.cfg"));
    ASSERT_TRUE(vesk_.wait_for_log("modified by external program", 20000)) << log();
    // The handler that waits for the silent origin is stopped, not waited for until
    // its 30 s server time-out: its client sees the connection end soon after the wait.
    auto noticed = Clock::now();
    bool closed = false;
    hanging.receive_all(15000, 20000, &closed);
    EXPECT_TRUE(closed);
    // Ten seconds leave room for the 1.5 s wait and a slow machine, yet stay well below the 30 s
    // time-out that would otherwise end the request.
    EXPECT_LT(Clock::now() - noticed, std::chrono::seconds(10));
    ASSERT_TRUE(wait_for_count("DEBUG: Binding to ", 2)) << log();
    ASSERT_TRUE(wait_for_port(vesk_.port()));
    // Read after the rebind, so the five further answers must come from the reloaded server. The
    // loop waits at most 500 times 20 ms, which is 10 s.
    int before = answered.load();
    for (int i = 0; i < 500 && answered.load() < before + 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
    // Frees the origin's waiting scripts, which would otherwise sleep out their 30 s.
    release = true;
    load.join();
    EXPECT_GE(answered.load(), before + 5) << log();
    EXPECT_TRUE(is_ok(get_through(vesk_.port(), origin.port()))) << log();
    EXPECT_EQ(vesk_.stop(), 1);
}

TEST_F(ServerLifecycle, AStopUnderLoadEndsTheRequestsAndTheProgramSoon) {
    std::atomic<bool> release{false};
    ScriptedOrigin origin(hang_or_answer(release), 100000);
    ASSERT_TRUE(vesk_.start());
    ASSERT_TRUE(vesk_.wait_for_log("DEBUG: Binding to "));
    std::string host = "127.0.0.1:" + std::to_string(origin.port());
    // Lives to the end of the test, so that no client closes early and frees its handler.
    std::vector<Connection> hanging(5);
    for (Connection& c : hanging) {
        ASSERT_TRUE(c.connect(vesk_.port()));
        ASSERT_TRUE(c.send("GET http://" + host + "/hang HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    }
    std::atomic<bool> done{false};
    std::thread load([&] {
        for (int i = 0; i < 5000 && !done; ++i) {
            // The result is ignored, since requests are bound to fail once the proxy stops.
            get_through(vesk_.port(), origin.port());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Waits for twenty connects, so that the stop falls into running load and not into its
    // beginning.
    ASSERT_TRUE(wait_for_count("Connect from", 20)) << log();

    // Not held up by the handlers that wait for their 30 s server time-out.
    auto asked = Clock::now();
    int code = vesk_.stop(20000);
    // Measured before release is set. Freed origins would end the handlers by themselves, and the
    // time would prove nothing about the stop.
    auto took = Clock::now() - asked;
    done = true;
    release = true;
    load.join();
    EXPECT_EQ(code, 1);
    EXPECT_LT(took, std::chrono::seconds(10));
    expect_in_order({"INFO: Termination requested", "DEBUG: Terminating handler threads", "DEBUG: Saving state",
                     "INFO: Listener thread finished"});
}

TEST_F(ServerLifecycle, AnOverloadedPoolDropsConnectionsAndRecovers) {
    std::atomic<bool> release{false};
    ScriptedOrigin origin(hang_or_answer(release), 100000);
    vesk_.add_config("max_threads = 5");
    vesk_.add_config("client_timeout = 300");
    ASSERT_TRUE(vesk_.start());
    ASSERT_TRUE(vesk_.wait_for_log("DEBUG: Binding to "));

    // Five handlers wait for an origin that does not answer, 28 requests wait in the queue
    // (more than the threshold of 27): the next requests are dropped.
    std::string host = "127.0.0.1:" + std::to_string(origin.port());
    // 5 in handlers and 28 in the queue make 33, so 40 connections leave 7 over to be dropped.
    std::vector<Connection> waiting(40);
    for (Connection& c : waiting) {
        ASSERT_TRUE(c.connect(vesk_.port()));
        ASSERT_TRUE(c.send("GET http://" + host + "/hang HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    }
    ASSERT_TRUE(vesk_.wait_for_log("ERROR: Overloaded; consider increasing max_threads")) << log();
    // The last client is the 40th, well past the 33 that are kept, so it must be among the dropped
    // ones.
    EXPECT_TRUE(waiting.back().is_closed_by_peer(5000));
    // Lets the origin end its requests, and then the clients close too, so that handlers and queue
    // can empty.
    release = true;
    waiting.clear();

    // The origin ends the waiting requests, the queue drains, and new connections are served.
    bool served = false;
    // While the queue drains a new connection may still be dropped, so the request is repeated up
    // to 100 times with a pause of 100 ms after each failure.
    for (int i = 0; i < 100 && !served; ++i) {
        served = is_ok(get_through(vesk_.port(), origin.port()));
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(served) << log();
    EXPECT_EQ(vesk_.stop(), 1);
}

// Lowers the running program's descriptor limit to 10 above what it has open, then
// connects until accepting fails (few enough to fit the listening backlog after that).
void exhaust_descriptors(VeskInstance& vesk, std::vector<Connection>& clients) {
    const std::string pid = std::to_string(vesk.process().pid());
    size_t open_now = 0;
    // Lists the descriptors of the proxy's process, so the one this loop opens in the test program
    // is not counted.
    for (auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) {
        (void)entry;
        ++open_now;
    }
    // With 20 open the limit becomes 30, which leaves room for about ten more. Soft and hard limit
    // are set alike.
    const std::string limit = std::to_string(open_now + 10);
    ASSERT_EQ(run_program({"/usr/bin/prlimit", "--pid", pid, "--nofile=" + limit + ":" + limit}), 0);
    // Stops at the first failure in the log. The pause of 20 ms gives the proxy time to accept
    // each client and write its line before the next connect.
    for (int i = 0; i < 80 && vesk.main_log().find("WARNING: Accept failed: ") == std::string::npos; ++i) {
        clients.emplace_back();
        ASSERT_TRUE(clients.back().connect(vesk.port()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Checks the reason as well, so another kind of accept failure does not count. A failed ASSERT
    // leaves only this function, which is why its callers test HasFatalFailure().
    ASSERT_TRUE(vesk.wait_for_log("WARNING: Accept failed: Too many open files")) << vesk.main_log();
}

TEST_F(ServerLifecycle, RunningOutOfDescriptorsForAMomentDoesNotEndTheServer) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open pipes; without descriptors they report false faults.
    GTEST_SKIP() << "not meaningful under the sanitizers";
#endif
    ScriptedOrigin origin(answer_ok());
    // The clients that use up the descriptors send nothing. The raised time-out keeps the proxy
    // from closing them too soon and getting descriptors back.
    vesk_.add_config("client_timeout = 300");
    ASSERT_TRUE(vesk_.start());
    ASSERT_TRUE(vesk_.wait_for_log("DEBUG: Binding to "));
    std::vector<Connection> clients;
    exhaust_descriptors(vesk_, clients);
    if (HasFatalFailure()) return;
    // Closing the clients lets the proxy close its ends and get descriptors back, which is all the
    // recovery needs; the lowered limit stays.
    clients.clear();

    bool served = false;
    for (int i = 0; i < 100 && !served; ++i) {
        served = is_ok(get_through(vesk_.port(), origin.port()));
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(served) << log();
    EXPECT_EQ(log().find("Panic: too many accept failures"), std::string::npos) << log();
    // A row of failures is logged once, at its first, so a single warning also shows that
    // accepting did not fail anew after the recovery.
    EXPECT_EQ(count_of(log(), "WARNING: Accept failed: "), 1u) << log();
    EXPECT_EQ(vesk_.stop(), 1);
}

TEST_F(ServerLifecycle, AcceptFailingForSecondsEndsTheServerAsAFailure) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "not meaningful under the sanitizers";
#endif
    vesk_.add_config("client_timeout = 300");
    ASSERT_TRUE(vesk_.start());
    ASSERT_TRUE(vesk_.wait_for_log("DEBUG: Binding to "));
    // Unlike in the test before, this list is not cleared: the descriptors must stay used up until
    // the program gives in.
    std::vector<Connection> clients;
    exhaust_descriptors(vesk_, clients);
    if (HasFatalFailure()) return;
    // The clients stay: the 31st failure in a row, about 3 s later, ends the server.
    int code = -1;
    // 31 failures in about 3 s mean a pause of roughly 100 ms between tries; the limit of 20 s
    // leaves ample room.
    ASSERT_TRUE(vesk_.process().wait_exit(20000, &code)) << log();
    // A requested stop gives 1 too, so the panic line in the log is what shows why the program
    // ended. The normal shutdown steps still have to follow it.
    EXPECT_EQ(code, 1);
    expect_in_order({"WARNING: Accept failed: ", "ERROR: Panic: too many accept failures",
                     "DEBUG: Terminating handler threads", "DEBUG: Saving state", "INFO: Listener thread finished"});
    EXPECT_EQ(count_of(log(), "WARNING: Accept failed: "), 1u) << log();
}

}  // namespace
}  // namespace vesk::test
