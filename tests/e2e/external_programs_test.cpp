#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/net.h"
#include "tests/support/process_state.h"
#include "tests/support/site_origin.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

// A sleep no other test runs, so that a survivor can be found by its arguments.
const std::string kSleepSeconds = "12." + std::to_string(::getpid() % 1000);

// An External Filter for the URLs below www.site.test/<folder>/.
std::string external_filter(const std::string& name, const std::string& folder, const std::string& command) {
    return "type = External Filter\r\nname = " + name + "\r\nenabled = true\r\ninclude = www.site.test/" + folder +
           "/\r\ncommand = " + command + "\r\n\r\n";
}

// The answers of the site: a text page for most folders, a picture, a missing page, and a body
// that the site cuts off after ten of its hundred bytes.
std::string site_answer(const SiteRequest& request) {
    if (request.target.find("/gif/") != std::string::npos) return ok_response("image/gif", "a body");
    if (request.target.find("/404/") != std::string::npos)
        return "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 6\r\n\r\na body";
    if (request.target.find("/cut/") != std::string::npos)
        return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly ten b";
    return ok_response("text/html", "a body");
}

// Every ERROR line of the log, with each quoted temporary file written as TMP.
std::vector<std::string> error_lines(const std::string& log) {
    const std::regex temp_file("'[^\n]*?/vesk-[A-Za-z0-9]{6}/tmp[A-Za-z0-9]{6}'");
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = log.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t error = line.find("ERROR: ");
        if (error != std::string::npos) lines.push_back(std::regex_replace(line.substr(error + 7), temp_file, "TMP"));
    }
    return lines;
}

// A proxy whose External Filters work on folders of www.site.test, with a temporary directory
// whose path holds a blank and a quote.
class ExternalPrograms : public ::testing::Test {
protected:
    ExternalPrograms() : sites_(site_answer), temp_root_(dir_.file("temp with ' quote")) {}

    void SetUp() override {
        ASSERT_TRUE(std::filesystem::create_directory(temp_root_));
        proxy_.add_environment("TMPDIR=" + temp_root_);
        ASSERT_TRUE(route_to_sites(proxy_, sites_,
                                   external_filter("Upper", "upper", "tr a-z A-Z") + external_filter("Upper pictures", "gif", "tr a-z A-Z") +
                external_filter("Upper missing", "404", "tr a-z A-Z") + external_filter("Upper cut", "cut", "tr a-z A-Z") +
                external_filter("A to b", "two", "sed s/a/b/") + external_filter("B to c", "two", "sed s/b/c/") +
                external_filter("B to c first", "reversed", "sed s/b/c/") +
                external_filter("A to b last", "reversed", "sed s/a/b/") + external_filter("Fails", "false", "false") +
                external_filter("Missing", "missing", "no-such-command-for-vesk") +
                external_filter("Nothing", "true", "true") +
                external_filter("Slow", "slow", "sleep " + kSleepSeconds)));
        ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
    }

    std::string get(const std::string& path) {
        Connection c;
        EXPECT_TRUE(c.connect(proxy_.port()));
        EXPECT_TRUE(c.send("GET http://www.site.test" + path + " HTTP/1.1\r\nHost: www.site.test\r\n\r\n"));
        return c.receive_response(30000);
    }

    // Whether the proxy made its private temporary directory below the TMPDIR it was given.
    bool temp_directory_made() {
        std::error_code error;
        for (const auto& dir : std::filesystem::directory_iterator(temp_root_, error))
            if (dir.path().filename().string().rfind("vesk-", 0) == 0) return true;
        return false;
    }

    // Whether the proxy's private temporary directory holds no file (it goes once the run ends);
    // the files of a response go just after its last byte, so this waits a little for them.
    bool temp_files_gone() {
        for (int i = 0; i < 100; ++i) {
            size_t files = 0;
            std::error_code error;
            for (const auto& dir : std::filesystem::directory_iterator(temp_root_, error))
                for (const auto& file : std::filesystem::directory_iterator(dir.path(), error)) {
                    (void)file;
                    ++files;
                }
            if (files == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    TempDir dir_;
    SiteOrigin sites_;
    std::string temp_root_;
    VeskInstance proxy_;
};

struct ProgramCase {
    const char* what;
    const char* path;
    const char* status;
    std::string body;
    // The body went out chunked, as a filtered body does; otherwise with the site's length.
    bool chunked;
    std::vector<std::string> errors;
};

void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.what; }

class ExternalProgramsTable : public ExternalPrograms, public testing::WithParamInterface<ProgramCase> {};

TEST_P(ExternalProgramsTable, TextBodiesGoThroughThePipeline) {
    const ProgramCase& c = GetParam();
    std::string response = get(c.path);
    EXPECT_EQ(response.substr(0, response.find("\r\n")), c.status) << response;
    EXPECT_EQ(message_body(response), c.body);
    EXPECT_EQ(lower_copy(header_value(response, "Transfer-Encoding")) == "chunked", c.chunked) << response;
    EXPECT_EQ(header_value(response, "Content-Length").empty(), c.chunked) << response;
    EXPECT_EQ(temp_directory_made(), c.chunked) << "a pipeline ran when the body went out chunked";
    EXPECT_TRUE(temp_files_gone());
    EXPECT_EQ(error_lines(proxy_.main_log()), c.errors) << proxy_.main_log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExternalProgramsTable,
    testing::Values(
        ProgramCase{"one command", "/upper/page.html", "HTTP/1.1 200 OK", "A BODY", true, {}},
        ProgramCase{"two commands in list order", "/two/page.html", "HTTP/1.1 200 OK", "c body", true, {}},
        ProgramCase{"the two reversed", "/reversed/page.html", "HTTP/1.1 200 OK", "b cody", true, {}},
        ProgramCase{"a failing command", "/false/page.html", "HTTP/1.1 200 OK", "a body", true,
                    {"Process terminated with error code 1: false < TMP > TMP"}},
        ProgramCase{"a missing command", "/missing/page.html", "HTTP/1.1 200 OK", "a body", true,
                    {"Process terminated with error code 127: no-such-command-for-vesk < TMP > TMP"}},
        ProgramCase{"a command that writes nothing", "/true/page.html", "HTTP/1.1 200 OK", "", true, {}},
        ProgramCase{"a picture", "/gif/picture.gif", "HTTP/1.1 200 OK", "a body", false, {}},
        ProgramCase{"a missing page", "/404/page.html", "HTTP/1.1 404 Not Found", "a body", false, {}}));

// A pipeline still running after 9 s is killed with its whole group and the original is
// served.
TEST_F(ExternalPrograms, ASlowPipelineIsKilledAndTheOriginalServed) {
    auto started = std::chrono::steady_clock::now();
    std::string response = get("/slow/page.html");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(9000));
    EXPECT_EQ(message_body(response), "a body");
    EXPECT_EQ(error_lines(proxy_.main_log()),
              std::vector<std::string>{"Process execution timeout, killed: sleep " + kSleepSeconds + " < TMP > TMP"});
    bool gone = false;
    for (int i = 0; i < 500 && !(gone = !process_with_arguments_runs({"sleep", kSleepSeconds})); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone) << "a stage of the pipeline outlived the response";
    EXPECT_TRUE(temp_files_gone());
}

// A body the site cuts off runs no pipeline: what arrived goes out, and the missing last chunk
// tells the client that the body is incomplete.
TEST_F(ExternalPrograms, ABodyCutOffByTheSiteStaysCutShort) {
    std::string response = get("/cut/page.txt");
    bool complete = true;
    EXPECT_EQ(message_body(response, &complete), "only ten b");
    EXPECT_FALSE(complete) << response;
    EXPECT_TRUE(temp_files_gone());
    std::vector<std::string> errors = error_lines(proxy_.main_log());
    ASSERT_EQ(errors.size(), 1u) << proxy_.main_log();
    EXPECT_EQ(errors[0].rfind("Error receiving from server", 0), 0u) << errors[0];
}

}  // namespace
}  // namespace vesk::test
