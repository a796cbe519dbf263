#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/net.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

// The lines of a CR LF text; a last line without its end counts too.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool starts_forged_header(const std::string& line) { return lower_copy(line).rfind("x-inj", 0) == 0; }

// Outside text reaches the logs with its control bytes escaped, so every line of vesk.log and
// of http.log is one of the logs' own: a client's CR LF percent-encoded into the request host
// (the head itself stays well formed), and a server's raw control bytes in its reason and in a
// header.
TEST(LogLines, OutsideTextForgesNoLogLine) {
    ScriptedOrigin origin([](Connection& c) {
        if (c.receive_until("\r\n\r\n").find("\r\n\r\n") == std::string::npos) return;
        c.send("HTTP/1.1 200 O\x1b[2JK\r\nX-Esc: a\x7f" "b\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    });
    VeskInstance proxy;
    proxy.add_config("http_log = true");
    ASSERT_TRUE(proxy.start()) << proxy.process().stderr_text();

    const std::string port = std::to_string(origin.port());
    const std::string targets[] = {"http://127.0.0.1%0d%0aX-Inj%3a%201:" + port + "/x",
                                   "http://127.0.0.1:" + port + "/x"};
    for (const std::string& target : targets) {
        Connection c;
        ASSERT_TRUE(c.connect(proxy.port()));
        ASSERT_TRUE(c.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n"));
        EXPECT_NE(c.receive_response(), "") << target;
    }
    ASSERT_NE(proxy.stop(), -1);

    const std::regex main_line(R"(\d{4}-\d\d-\d\d [ \d]\d:\d\d:\d\d \d+ (DEBUG|INFO|WARNING|ERROR): .*)");
    const std::string main_log = proxy.main_log();
    for (const std::string& line : lines_of(main_log)) EXPECT_TRUE(std::regex_match(line, main_line)) << line;
    EXPECT_NE(main_log.find(" INFO: Request: GET http://127.0.0.1%0d%0a"), std::string::npos) << main_log;
    EXPECT_NE(main_log.find(" INFO: Response: HTTP/1.1 200 O\\x1B[2JK\r\n"), std::string::npos) << main_log;

    // Records: a title line, an empty line, the head's lines, and two empty lines.
    const std::regex record(R"((Received request|Sent request|Received response|Sent response), thread \d+, )"
                            R"(time \d{4}-\d\d-\d\d [ \d]\d:\d\d:\d\d\r\n\r\n((?:[^\r\n]+\r\n)+)\r\n\r\n)");
    const std::string http_log = read_file(proxy.log_dir() + "/http.log");
    size_t covered = 0;
    int records = 0;
    for (auto it = std::sregex_iterator(http_log.begin(), http_log.end(), record); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ(static_cast<size_t>(it->position()), covered) << http_log;
        covered += it->length();
        ++records;
        for (const std::string& line : lines_of((*it)[2])) EXPECT_FALSE(starts_forged_header(line)) << line;
    }
    EXPECT_EQ(covered, http_log.size()) << http_log;
    EXPECT_NE(http_log.find("\r\nHTTP/1.1 200 O\\x1B[2JK\r\nX-Esc: a\\x7Fb\r\n"), std::string::npos) << http_log;
    // Two requests: each received and answered, the second also sent on and answered.
    EXPECT_GE(records, 6) << http_log;
}

// The log says what was wrong with a refused or broken exchange.
TEST(LogLines, FailuresAreLoggedWithTextsThatNameThem) {
    ScriptedOrigin origin([](Connection& c) {
        if (c.receive_until("\r\n\r\n").find("\r\n\r\n") == std::string::npos) return;
        // Ten bytes of a hundred, then nothing until the proxy gives up.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: text/plain\r\n\r\n0123456789");
        bool closed = false;
        for (int i = 0; i < 300 && !closed; ++i) c.receive_some(100, &closed);
    });
    VeskInstance proxy;
    proxy.add_config("server_timeout = 5");
    ASSERT_TRUE(proxy.start()) << proxy.process().stderr_text();

    const std::string long_text(20000, 'a');
    const std::string target = "http://127.0.0.1:" + std::to_string(origin.port()) + "/x";
    const std::string requests[] = {
        "GET " + target + "?" + long_text + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + long_text + "\r\n\r\n",
    };
    for (const std::string& request : requests) {
        Connection c;
        ASSERT_TRUE(c.connect(proxy.port()));
        ASSERT_TRUE(c.send(request));
        EXPECT_EQ(c.receive_response().substr(0, 12), "HTTP/1.1 400");
    }
    Connection c;
    ASSERT_TRUE(c.connect(proxy.port()));
    ASSERT_TRUE(c.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_TRUE(proxy.wait_for_log("ERROR: Error receiving from server: ", 30000)) << proxy.main_log();
    ASSERT_NE(proxy.stop(), -1);

    const std::string log = proxy.main_log();
    EXPECT_NE(log.find(" ERROR: Request line too long from 127.0.0.1\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" ERROR: Request header line too long from 127.0.0.1\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" ERROR: Error receiving from server: Connection timed out\r\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace vesk::test
