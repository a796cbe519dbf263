#include "server/http_log.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/string_stream.h"
#include "foundation/runtime/file_log.h"
#include "foundation/web/http_request.h"
#include "foundation/web/http_response.h"
#include "tests/foundation/runtime/log_capture.h"
#include "tests/server/timer_job_probe.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::read_file;
using test::write_file;

std::atomic<uint32_t> fake_ticks{0};
uint32_t fake_tick_source() { return fake_ticks.load(); }

std::string gunzip(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return "<missing>";
    std::string text;
    char buffer[4096];
    int n;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    gzclose(file);
    return text;
}

HttpRequest make_request(const std::string& start_line) {
    HttpRequest request;
    request.parse_start_line(start_line);
    request.add_header("Host", "example.com");
    return request;
}

HttpResponse make_response() {
    HttpResponse response;
    response.parse_start_line("HTTP/1.1 200 OK");
    response.add_header("Content-Type", "text/html");
    response.add_header("Set-Cookie", "a=1");
    response.add_header("Set-Cookie", "b=2");
    return response;
}

int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The title line of a record, with the thread id and the local time left open.
std::string title_pattern(const std::string& title) {
    return title + R"(, thread \d+, time \d{4}-\d\d-\d\d [ \d]\d:\d\d:\d\d\r\n)";
}

class HttpLogTest : public ::testing::Test {
protected:
    void SetUp() override { fake_ticks = 1000; }
    // Lets the quiet time pass and runs the flush job's work once.
    void quiet_flush() {
        fake_ticks += kHttpLogQuietMs + 1;
        log_.tick();
    }

    test::TempDir dir_;
    std::string path_ = dir_.file("http.log");
    HttpLog log_{kLogSizeLimit, fake_tick_source};
};

TEST_F(HttpLogTest, RecordsHoldTitleThreadTimeAndTheHeadBetweenEmptyLines) {
    ASSERT_TRUE(log_.start(path_));
    log_.write_message("Received request", make_request("GET http://example.com/ HTTP/1.1"));
    log_.write_message("Sent response", make_response());
    log_.stop();

    std::regex records(title_pattern("Received request") +
                       "\r\n"
                       "GET http://example.com/ HTTP/1.1\r\n"
                       "Host: example.com\r\n"
                       "\r\n"
                       "\r\n" +
                       title_pattern("Sent response") +
                       "\r\n"
                       "HTTP/1.1 200 OK\r\n"
                       "Content-Type: text/html\r\n"
                       "Set-Cookie: a=1\r\n"
                       "Set-Cookie: b=2\r\n"
                       "\r\n"
                       "\r\n");
    std::string text = read_file(path_);
    EXPECT_TRUE(std::regex_match(text, records)) << text;
}

TEST_F(HttpLogTest, ClosedLogWritesNothingAndMakesNoFile) {
    log_.write_message("Received request", make_request("GET http://example.com/ HTTP/1.1"));
    quiet_flush();
    EXPECT_FALSE(std::filesystem::exists(path_));

    ASSERT_TRUE(log_.start(path_));
    log_.stop();
    log_.write_message("Received request", make_request("GET http://example.com/ HTTP/1.1"));
    log_.stop();
    EXPECT_EQ(read_file(path_), "");
}

TEST_F(HttpLogTest, FileThatCannotBeCreatedLeavesTheLogClosed) {
    test::LogCapture capture;
    std::string path = dir_.file("missing/http.log");
    EXPECT_FALSE(log_.start(path));
    EXPECT_FALSE(log_.is_open());
    log_.write_message("Received request", make_request("GET http://example.com/ HTTP/1.1"));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("missing")));

    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, kLogError);
    EXPECT_EQ(lines[0].second.rfind("Failed to create file " + path + ": ", 0), 0u) << lines[0].second;
    EXPECT_GT(lines[0].second.size(), ("Failed to create file " + path + ": ").size());
}

TEST_F(HttpLogTest, RecordsReachTheDiskOnlyAfterAQuietPause) {
    ASSERT_TRUE(log_.start(path_));
    // Entries a second apart keep the log busy: the job writes nothing out.
    for (int entry = 0; entry < 4; ++entry) {
        log_.write_message("Received request", make_request("GET http://example.com/ HTTP/1.1"));
        for (int step = 0; step < 3; ++step) {
            fake_ticks += 300;
            log_.tick();
        }
        fake_ticks += 100;
        log_.tick();
        EXPECT_EQ(read_file(path_), "") << entry;
    }
    fake_ticks += kHttpLogQuietMs - 1000;
    log_.tick();
    EXPECT_EQ(read_file(path_), "");
    fake_ticks += 1;
    log_.tick();
    EXPECT_EQ(count_of(read_file(path_), "Received request"), 4);
    log_.stop();
}

TEST_F(HttpLogTest, BurstBeyondTheBufferIsWrittenAtOnce) {
    ASSERT_TRUE(log_.start(path_));
    HttpRequest request = make_request("GET http://example.com/ HTTP/1.1");
    request.add_header("X-Filler", std::string(5000, 'x'));
    log_.write_message("Received request", request);
    EXPECT_GE(read_file(path_).size(), 4096u);
    log_.stop();
}

TEST_F(HttpLogTest, FullFileIsRotatedAtTheFirstQuietFlushNotAtStart) {
    const std::string old_content(kLogSizeLimit, 'a');
    ASSERT_TRUE(write_file(path_, old_content));
    ASSERT_TRUE(log_.start(path_));
    EXPECT_EQ(read_file(path_).size(), kLogSizeLimit);
    EXPECT_FALSE(std::filesystem::exists(path_ + ".0.gz"));

    log_.write_message("Received request", make_request("GET http://example.com/ HTTP/1.1"));
    quiet_flush();
    std::string archived = gunzip(path_ + ".0.gz");
    EXPECT_EQ(archived.substr(0, kLogSizeLimit), old_content);
    EXPECT_NE(archived.find("GET http://example.com/ HTTP/1.1"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path_ + ".temp"));
    EXPECT_EQ(read_file(path_), "");

    // The log goes on in the fresh file.
    log_.write_message("Sent request", make_request("GET / HTTP/1.1"));
    log_.stop();
    EXPECT_NE(read_file(path_).find("Sent request"), std::string::npos);
}

TEST_F(HttpLogTest, RotationKeepsTheTenNewestArchives) {
    // Every record is over 100 bytes, so every second quiet flush finds the file full.
    HttpLog small(200, fake_tick_source);
    ASSERT_TRUE(small.start(path_));
    for (int round = 0; round < 22; ++round) {
        small.write_message("Round " + std::to_string(round), make_request("GET http://example.com/ HTTP/1.1"));
        fake_ticks += kHttpLogQuietMs + 1;
        small.tick();
    }
    small.stop();
    for (int n = 0; n <= 9; ++n) EXPECT_TRUE(std::filesystem::exists(path_ + "." + std::to_string(n) + ".gz")) << n;
    EXPECT_FALSE(std::filesystem::exists(path_ + ".10.gz"));
    std::string newest = gunzip(path_ + ".0.gz");
    EXPECT_EQ(count_of(newest, "Round 20,") + count_of(newest, "Round 21,"), 2) << newest;
    std::string oldest = gunzip(path_ + ".9.gz");
    EXPECT_EQ(count_of(oldest, "Round 2,") + count_of(oldest, "Round 3,"), 2) << oldest;
    EXPECT_EQ(read_file(path_), "");
}

TEST(HttpLogSecrets, UrlPasswordsAreLeftOut) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"ftp://user:secret@ftp.example.com/pub/", "ftp://user@ftp.example.com/pub/"},
        {"GET http://a:b@example.com:8080/x?y=z HTTP/1.1", "GET http://a@example.com:8080/x?y=z HTTP/1.1"},
        {"http://user@example.com/", "http://user@example.com/"},
        {"http://example.com/path:with@signs", "http://example.com/path:with@signs"},
        {"http://:pw@example.com", "http://@example.com"},
        {"http://u:p:q@host http://v:w@other/", "http://u@host http://v@other/"},
        {"CONNECT example.com:443 HTTP/1.1", "CONNECT example.com:443 HTTP/1.1"},
        {"http://user:pa@ss@example.com/", "http://user@example.com/"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_url_password(c.text), c.expected) << c.text;
}

TEST(HttpLogSecrets, HeadsInTheLogMaskCredentialsAndUrlPasswords) {
    HttpRequest request = make_request("GET ftp://joe:hunter2@files.example.com/ HTTP/1.1");
    request.add_header("Authorization", "Basic am9lOmh1bnRlcjI=");
    request.add_header("proxy-authorization", "  Basic am9lOmh1bnRlcjI=");
    request.add_header("Proxy-Authorization", "opaque-token");
    request.add_header("Referer", "http://joe:hunter2@example.com/");
    request.add_header("Cookie", "kept=1");
    EXPECT_EQ(loggable_head(request),
              "GET ftp://joe@files.example.com/ HTTP/1.1\r\n"
              "Host: example.com\r\n"
              "Authorization: Basic ********\r\n"
              "proxy-authorization:   Basic ********\r\n"
              "proxy-authorization: ********\r\n"
              "Referer: http://joe@example.com/\r\n"
              "Cookie: kept=1\r\n"
              "\r\n");
}

TEST(HttpLogSecrets, HeadWithoutSecretsIsWrittenAsWriteHeadWritesIt) {
    HttpResponse response = make_response();
    StringStream written;
    response.write_head(written);
    EXPECT_EQ(loggable_head(response), written.text());
}

TEST(HttpLogHead, LineBreaksInsideTheHeadCannotForgeLogLines) {
    HttpRequest request = make_request("GET http://127.0.0.1\r\nX-Inj:1/x HTTP/1.1");
    request.add_header("X-Broken", "two\r\nlines\x7f");
    request.add_header("Referer", "http://joe:hunter2@example.com/\n");
    EXPECT_EQ(loggable_head(request),
              "GET http://127.0.0.1\\r\\nX-Inj:1/x HTTP/1.1\r\n"
              "Host: example.com\r\n"
              "X-Broken: two\\r\\nlines\\x7F\r\n"
              "Referer: http://joe@example.com/\\n\r\n"
              "\r\n");
}

TEST_F(HttpLogTest, RecordsOfManyThreadsNeverInterleave) {
    ASSERT_TRUE(log_.start(path_));
    constexpr int kThreads = 8;
    constexpr int kRecords = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this, t] {
            HttpRequest request = make_request("GET http://host" + std::to_string(t) + "/ HTTP/1.1");
            request.add_header("X-Writer", std::string(100 + t * 37, static_cast<char>('a' + t)));
            for (int i = 0; i < kRecords; ++i) log_.write_message("Writer " + std::to_string(t), request);
        });
    }
    for (auto& writer : writers) writer.join();
    log_.stop();

    std::string text = read_file(path_);
    std::regex record(R"(Writer (\d), thread \d+, time [^\r\n]+\r\n\r\n)"
                      R"(GET http://host(\d)/ HTTP/1.1\r\nHost: example.com\r\nX-Writer: ([a-h]+)\r\n\r\n\r\n)");
    int count = 0;
    auto begin = std::sregex_iterator(text.begin(), text.end(), record);
    size_t covered = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::smatch& match = *it;
        ASSERT_EQ(static_cast<size_t>(match.position()), covered) << "garbage before record " << count;
        int writer = std::stoi(match[1]);
        EXPECT_EQ(std::stoi(match[2]), writer);
        EXPECT_EQ(match[3].str(), std::string(100 + writer * 37, static_cast<char>('a' + writer)));
        covered += match.length();
        ++count;
    }
    EXPECT_EQ(covered, text.size());
    EXPECT_EQ(count, kThreads * kRecords);
}

TEST_F(HttpLogTest, StopAndStartNeverWaitOnARunningFlushJob) {
    // The timer thread runs the flush job under the timer service's lock, and the job
    // takes the log's lock: stopping and starting must not hold the latter while they
    // cancel or schedule the job.
    ASSERT_TRUE(log_.start(path_));
    log_.write_message("Received request", make_request("GET http://example.com/ HTTP/1.1"));
    EXPECT_TRUE(test::run_beside_timer_job([this] { log_.tick(); }, [this] { log_.stop(); }));
    EXPECT_FALSE(log_.is_open());
    EXPECT_TRUE(test::run_beside_timer_job([this] { log_.tick(); }, [this] { log_.start(path_); }));
    EXPECT_TRUE(log_.is_open());
    log_.stop();
    EXPECT_NE(read_file(path_).find("Received request"), std::string::npos);
}

}  // namespace
}  // namespace vesk
