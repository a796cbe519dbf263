#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/net.h"
#include "tests/support/nginx_server.h"
#include "tests/support/spawned_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vesk_instance.h"

namespace vesk::test {
namespace {

// The traffic of three days, as the traffic logger writes it. The proxy deletes traffic files
// of years before the last one when it starts on certain days of the month, so the days lie in a
// year it keeps whatever the date of the run (a leap year, for the 31 February case).
// 2096-03-02: one user's traffic in hours 0 and 16 only.
const char* const kMarch2 =
    "host = early.example.net\r\nuser = sam\r\nread = 1616:16,,,,,,,,,,,,,,,,1600\r\nwritten = :\r\n"
    "connects = 2\r\n\r\n";
// 2096-03-04: a local client in hour 10 on a host with a category, a user in hours 9 and 10.
const char* const kMarch4 =
    "host = cdn.example.com\r\ncategory = News\r\nread = 999950:,,,,,,,,,,999950\r\nwritten = 50:,,,,,,,,,,50\r\n"
    "connects = 4\r\n\r\n"
    "host = www.example.com\r\nuser = fred\r\nread = 1500:,,,,,,,,,1000,500\r\nwritten = 30:,,,,,,,,,30\r\n"
    "connects = 3\r\n\r\n";
// 2096-03-05: another user in hour 9, and the first user again.
const char* const kMarch5 =
    "host = img.other.org\r\nuser = barney\r\nread = 999:,,,,,,,,,999\r\nwritten = 1:,,,,,,,,,1\r\nconnects = 1\r\n\r\n"
    "host = www.example.com\r\nuser = fred\r\nread = 498470:,,,,,,,,,498470\r\nwritten = :\r\nconnects = 2\r\n\r\n";

// The range of the 4th and the 5th of March.
const std::string kTwoDays = "daterange=custom&startdate=2096-03-04&enddate=2096-03-05";
const std::string kTwoDaysText = "2096-03-04 to 2096-03-05";

const std::string kReportHead =
    "HTTP/1.1 200 OK\r\nExpires: Fri, 15 Apr 1994 00:00:00 GMT\r\nTransfer-Encoding: Chunked\r\n\r\n";

std::string bars(size_t count) { return std::string(count, '|'); }

// One report answer as it arrived: the head, and the body with its chunks joined ("" when the
// body is not in the chunked coding or is cut off).
struct ReportAnswer {
    std::string head;
    std::string body;
};

ReportAnswer split_answer(const std::string& raw) {
    ReportAnswer answer;
    const size_t head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) return answer;
    answer.head = raw.substr(0, head_end + 4);
    size_t at = head_end + 4;
    while (true) {
        const size_t line_end = raw.find("\r\n", at);
        if (line_end == std::string::npos) return {answer.head, ""};
        const unsigned long size = std::strtoul(raw.substr(at, line_end - at).c_str(), nullptr, 16);
        if (size == 0) return answer;
        if (raw.compare(line_end + 2 + size, 2, "\r\n") != 0) return {answer.head, ""};
        answer.body += raw.substr(line_end + 2, size);
        at = line_end + 2 + size + 2;
    }
}

std::string status_line(const std::string& head) { return head.substr(0, head.find("\r\n")); }

// Today's local date as the reports write it (the proxy runs in the test's time zone).
std::string today_text() {
    std::time_t moment = std::time(nullptr);
    std::tm local{};
    localtime_r(&moment, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

// The Monday to Sunday before the current week, by the calendar of <chrono>.
std::string last_week_text() {
    std::time_t moment = std::time(nullptr);
    std::tm local{};
    localtime_r(&moment, &local);
    using namespace std::chrono;
    const sys_days today = year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday;
    const sys_days monday = today - days{(weekday{today}.c_encoding() + 6) % 7} - days{7};
    auto text = [](sys_days day) {
        const year_month_day date{day};
        char out[40];
        std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
        return std::string(out);
    };
    return text(monday) + " to " + text(monday + days{6});
}

// The real proxy with the pseudo domain vesk.test and the shipped administrator lists, the
// three days' traffic files in its data directory and report templates in a directory of the
// test's own (or the shipped ones).
class ReportsThroughTheBinary : public ::testing::Test {
protected:
    void start_proxy(const std::string& report_dir = "") {
        std::filesystem::create_directories(proxy_.data_dir());
        ASSERT_TRUE(write_file(proxy_.data_dir() + "/traffic20960302", kMarch2));
        ASSERT_TRUE(write_file(proxy_.data_dir() + "/traffic20960304", kMarch4));
        ASSERT_TRUE(write_file(proxy_.data_dir() + "/traffic20960305", kMarch5));
        for (const char* line : {"pseudo_domain = vesk.test", "admin_ip_allow = 127.0.0.1", "admin_ip_deny = *"}) {
            proxy_.add_config(line);
        }
        proxy_.add_config("report_dir = " + (report_dir.empty() ? templates_.path() : report_dir));
        ASSERT_TRUE(proxy_.start()) << proxy_.process().stderr_text();
        ASSERT_TRUE(client_.connect(proxy_.port()));
    }
    void put_template(const std::string& id, const std::string& text) {
        ASSERT_TRUE(write_file(templates_.file(id), text));
    }

    // The answer to GET http://vesk.test/path on the test's one connection, which every answer
    // keeps, as it arrived.
    std::string ask(const std::string& path) {
        EXPECT_TRUE(client_.send("GET http://vesk.test" + path + " HTTP/1.1\r\nHost: vesk.test\r\n\r\n")) << path;
        return client_.receive_response(20000);
    }
    ReportAnswer report(const std::string& query) { return split_answer(ask("/report?" + query)); }

    // The body of a report whose expected text names today: asked again when the day changed
    // while it was made.
    bool report_of_today(const std::string& query, const std::function<std::string()>& expected,
                         std::string& body, std::string& wanted) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            wanted = expected();
            body = report(query).body;
            if (wanted == expected()) break;
        }
        return body == wanted;
    }

    TempDir templates_;
    VeskInstance proxy_;
    Connection client_;
};

// The test template of a row report: the range, the filters and the order, a variable of the
// current row outside the loop, every figure of the rows, a second loop and the totals.
std::string row_template(const std::string& key) {
    return "<!DOCTYPE html>\n@report-date@ [@filters@] [@sort-order@] last @" + key +
           "@\n@@loop rows\n@" + key +
           "@|@download@|@upload@|@traffic@|@traffic-gauge@|@download-gauge@|@upload-gauge@|@download-9@|@upload-9@|"
           "@traffic-10@|@traffic-gauge-9@|@user@|@category@|@detail-url@\n"
           "@@end\n@@loop again\nsecond loop @host@\n@@end\ntotals @total-download@|@total-upload@|@total-traffic@\n";
}

// The page of row_template over the two days: the rows, then the last row's key.
std::string row_page(const std::vector<std::string>& rows, const std::string& last_key,
                     const std::string& filters = "Date: " + kTwoDaysText, const std::string& order = "") {
    std::string page = "<!DOCTYPE html>\r\n" + kTwoDaysText + " [" + filters + "] [" + order + "] last " + last_key +
                       "\r\n";
    for (const std::string& row : rows) page += row + "\r\n";
    return page + "totals 1,500,919|81|1,501,000\r\n";
}

// The load analysis template: a loop that is never written, the one row outside it, its 24 hours.
std::string load_template() {
    std::string text = "<!DOCTYPE html>\n@report-date@ last @host@\n@@loop rows\nnever @host@\n@@end\n";
    for (int hour = 0; hour < 24; ++hour) {
        const std::string h = std::to_string(hour);
        text += h + ":00|@download-" + h + "@|@upload-" + h + "@|@traffic-" + h + "@|@traffic-gauge-" + h + "@\n";
    }
    return text + "totals @total-download@|@total-upload@|@total-traffic@\n";
}

std::vector<std::string> load_rows() {
    std::vector<std::string> rows;
    for (int hour = 0; hour < 24; ++hour) rows.push_back(std::to_string(hour) + ":00| | | |");
    rows[9] = "9:00|500,469|31|500,500|" + bars(25);
    rows[10] = "10:00|1,000,450|50|1,000,500|" + bars(50);
    return rows;
}

std::string load_page() {
    std::string page = "<!DOCTYPE html>\r\n" + kTwoDaysText + " last cdn.example.com\r\n";
    for (const std::string& row : load_rows()) page += row + "\r\n";
    return page + "totals 1,500,919|81|1,501,000\r\n";
}

const std::string kDetailBase =
    "http://vesk.test/report?id=summary-by-domain&amp;daterange=custom&amp;startdate=2096-03-04&amp;enddate=";

struct ReportCase {
    const char* id;
    // The variable that names a row.
    const char* key;
    std::vector<std::string> rows;
    const char* last_key;
    // The bars of each row's traffic gauge.
    std::vector<size_t> gauges;
};

// The expected rows of every report type over the two days. The gauges are scaled by the
// largest row (or hour) of download plus the largest of upload; a detail link has "&amp;".
std::vector<ReportCase> report_cases() {
    return {
        {"summary-by-host",
         "host",
         {"cdn.example.com|999,950|50|1,000,000|" + bars(50) + "|" + bars(49) + "|| | |1,000,000||localhost|News|",
          "img.other.org|999|1|1,000||||999|1| ||barney||",
          "www.example.com|499,970|30|500,000|" + bars(25) + "|" + bars(24) + "||499,470|30|500|" + bars(24) +
              "|fred||"},
         "www.example.com",
         {50, 0, 25}},
        {"summary-by-domain",
         "domain2",
         {"example.com|1,499,920|80|1,500,000|" + bars(50) + "|" + bars(49) + "||499,470|30|1,000,500|" + bars(24) +
              "|localhost|News|http://vesk.test/report?id=summary-by-host&amp;daterange=custom&amp;"
              "startdate=2096-03-04&amp;enddate=2096-03-05&amp;hosts=example.com",
          "other.org|999|1|1,000||||999|1| ||barney||http://vesk.test/report?id=summary-by-host&amp;"
          "daterange=custom&amp;startdate=2096-03-04&amp;enddate=2096-03-05&amp;hosts=other.org"},
         "other.org",
         {50, 0}},
        {"summary-by-category",
         "category",
         {"?|500,969|31|501,000|" + bars(25) + "|" + bars(25) + "||500,469|31|500|" + bars(25) + "|barney|?|" +
              kDetailBase + "2096-03-05&amp;bytraffic=1&amp;categories=%3F&amp;exclude_categories=",
          "News|999,950|50|1,000,000|" + bars(50) + "|" + bars(49) + "|| | |1,000,000||localhost|News|" + kDetailBase +
              "2096-03-05&amp;bytraffic=1&amp;categories=News&amp;exclude_categories="},
         "News",
         {25, 50}},
        {"summary-by-user",
         "user",
         {"localhost|999,950|50|1,000,000|" + bars(50) + "|" + bars(49) + "|| | |1,000,000||localhost|News|" +
              kDetailBase + "2096-03-05&amp;bytraffic=1&amp;users=localhost&amp;exclude_users=",
          "barney|999|1|1,000||||999|1| ||barney||" + kDetailBase +
              "2096-03-05&amp;bytraffic=1&amp;users=barney&amp;exclude_users=",
          "fred|499,970|30|500,000|" + bars(25) + "|" + bars(24) + "||499,470|30|500|" + bars(24) + "|fred||" +
              kDetailBase + "2096-03-05&amp;bytraffic=1&amp;users=fred&amp;exclude_users="},
         "fred",
         {50, 0, 25}},
        {"summary-by-date",
         "date",
         {"2096-03-04|1,001,450|80|1,001,530|" + bars(50) + "|" + bars(49) + "||1,000|30|1,000,500||localhost|News|" +
              "http://vesk.test/report?id=summary-by-domain&amp;daterange=custom&amp;startdate=2096-03-04&amp;"
              "enddate=2096-03-04&amp;bytraffic=1",
          "2096-03-05|499,469|1|499,470|" + bars(24) + "|" + bars(24) + "||499,469|1| |" + bars(24) + "|barney||" +
              "http://vesk.test/report?id=summary-by-domain&amp;daterange=custom&amp;startdate=2096-03-05&amp;"
              "enddate=2096-03-05&amp;bytraffic=1"},
         "2096-03-05",
         {50, 24}},
    };
}

TEST_F(ReportsThroughTheBinary, EachReportTypeGivesItsRowsTotalsGaugesAndLinksInChunks) {
    for (const ReportCase& c : report_cases()) put_template(c.id, row_template(c.key));
    put_template("load-analysis", load_template());
    start_proxy();
    for (const ReportCase& c : report_cases()) {
        SCOPED_TRACE(c.id);
        const ReportAnswer answer = report(std::string("id=") + c.id + "&" + kTwoDays);
        EXPECT_EQ(answer.head, kReportHead);
        EXPECT_EQ(answer.body, row_page(c.rows, c.last_key));
    }
    const ReportAnswer load = report("id=load-analysis&" + kTwoDays);
    EXPECT_EQ(load.head, kReportHead);
    EXPECT_EQ(load.body, load_page());
    // Every answer left the connection open for the next request.
    EXPECT_EQ(status_line(ask("/toggle")), "HTTP/1.1 200 OK");
}

// The bytes read from the host that the proxy's traffic files of the directory count, from the
// totals of their "read" lines.
long bytes_read_from(const std::string& data_dir, const std::string& host) {
    long total = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir, error)) {
        const std::string text = read_file(entry.path().string());
        const std::string record = "host = " + host + "\r\n";
        for (size_t at = text.find(record); at != std::string::npos; at = text.find(record, at + 1)) {
            const size_t read = text.find("read = ", at);
            if (read != std::string::npos) total += std::strtol(text.c_str() + read + 7, nullptr, 10);
        }
    }
    return total;
}

// A whole number with "," between groups of three digits.
std::string with_commas(long amount) {
    std::string digits = std::to_string(amount);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

TEST_F(ReportsThroughTheBinary, PagesReadThroughTheProxyShowInTheHostReportOfTheDay) {
    put_template("summary-by-host", "@@loop rows\n@host@ @download@ @user@\n@@end\n");
    NginxServer nginx;
    ASSERT_TRUE(nginx.start());
    const std::string first(1000, 'a');
    const std::string second(2000, 'b');
    ASSERT_TRUE(nginx.put("first.html", first));
    ASSERT_TRUE(nginx.put("second.html", second));
    start_proxy();
    const std::string first_day = today_text();
    for (const auto& [name, content] : {std::pair{"/first.html", first}, std::pair{"/second.html", second}}) {
        std::string out;
        EXPECT_EQ(run_program({"/usr/bin/curl", "-s", "--max-time", "20", "-x",
                               "http://127.0.0.1:" + std::to_string(proxy_.port()), nginx.url(name)},
                              &out),
                  0);
        EXPECT_EQ(out, content) << name;
    }
    // The range runs from the day the pages were read to the day of the report, so that a run
    // past midnight still finds them. The connection to nginx hands its counts over when it
    // closes, and the logger writes its file every 3.1 s at first: the report is asked until it
    // shows what the file holds for both pages.
    const size_t both_pages = first.size() + second.size();
    std::string body;
    long read = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        body = report("id=summary-by-host&daterange=custom&startdate=" + first_day + "&enddate=" + today_text()).body;
        read = bytes_read_from(proxy_.data_dir(), "127.0.0.1");
        if (read > static_cast<long>(both_pages) && body == "127.0.0.1 " + with_commas(read) + " localhost\r\n") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GT(read, static_cast<long>(both_pages));
    EXPECT_EQ(body, "127.0.0.1 " + with_commas(read) + " localhost\r\n");
}

// The cells of the lines of a page that begin with <tr class="kind">, each line's cell texts
// (the tags dropped) joined by tabs, since a gauge is made of "|".
std::vector<std::string> table_lines(const std::string& page, const std::string& kind) {
    std::vector<std::string> lines;
    const std::string start = "<tr class=\"" + kind + "\">";
    for (size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
        std::string line = page.substr(at, page.find("\r\n", at) - at);
        line = std::regex_replace(line, std::regex("</td>"), "\t");
        line = std::regex_replace(line, std::regex("<[^>]*>"), "");
        if (!line.empty()) line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The name, download, upload and traffic of a row of the test templates, each followed by a
// tab, and the gauge's bars.
std::string shipped_row(const std::string& row, size_t gauge) {
    std::string cells;
    size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        const size_t end = row.find('|', at);
        cells += row.substr(at, end - at) + "\t";
        at = end + 1;
    }
    return cells + bars(gauge);
}

TEST_F(ReportsThroughTheBinary, TheShippedTemplatesGiveWholePagesOfTheSameFigures) {
    start_proxy(std::string(VESK_SOURCE_DIR) + "/templates");
    std::vector<ReportCase> cases = report_cases();
    cases.push_back({"load-analysis", "", load_rows(), "", std::vector<size_t>(24, 0)});
    cases.back().gauges[9] = 25;
    cases.back().gauges[10] = 50;
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.id);
        const ReportAnswer answer = report(std::string("id=") + c.id + "&" + kTwoDays);
        EXPECT_EQ(answer.head, kReportHead);
        EXPECT_TRUE(answer.body.starts_with("<!DOCTYPE html>\r\n<html>\r\n"));
        EXPECT_TRUE(answer.body.ends_with("</table>\r\n</body>\r\n</html>\r\n"));
        EXPECT_NE(answer.body.find("Date: " + kTwoDaysText), std::string::npos);
        std::vector<std::string> figures;
        for (size_t row = 0; row < c.rows.size(); ++row) figures.push_back(shipped_row(c.rows[row], c.gauges[row]));
        EXPECT_EQ(table_lines(answer.body, "row"), figures);
        EXPECT_EQ(table_lines(answer.body, "total"), std::vector<std::string>{"Total\t1,500,919\t81\t1,501,000\t"});
        const std::string link = c.rows.front().substr(c.rows.front().rfind('|') + 1);
        if (!link.empty()) {
            EXPECT_NE(answer.body.find("<a href=\"" + link + "\">"), std::string::npos);
        }
    }
}

TEST_F(ReportsThroughTheBinary, RowsSortedByTrafficAndTheFilterSummary) {
    put_template("summary-by-host", row_template("host"));
    start_proxy();
    const std::vector<std::string> host_rows = report_cases()[0].rows;
    EXPECT_EQ(report("id=summary-by-host&bytraffic=1&" + kTwoDays).body,
              row_page({host_rows[0], host_rows[2], host_rows[1]}, "img.other.org", "Date: " + kTwoDaysText,
                       "(sorted by traffic)"));
    // Alone, the row is its own scale.
    const std::string www_alone = "www.example.com|499,970|30|500,000|" + bars(50) + "|" + bars(49) +
                                  "||499,470|30|500|" + bars(50) + "|fred||\r\n";
    // "*" names every domain and is left out; a user excluded after being included is out,
    // and so is the local client's host, whose category is excluded.
    EXPECT_EQ(report("id=summary-by-host&hosts=*&users=fred,barney,localhost&exclude_users=Barney"
                     "&exclude_categories=News&" + kTwoDays)
                  .body,
              "<!DOCTYPE html>\r\n" + kTwoDaysText + " [Date: " + kTwoDaysText +
                  "; Excluded categories: News; Users: fred,barney,localhost; Excluded users: Barney] [] last "
                  "www.example.com\r\n" +
                  www_alone + "totals 499,970|30|500,000\r\n");
    // "?" takes the rows that have no category once loaded.
    EXPECT_EQ(report("id=summary-by-host&categories=?&exclude_hosts=img.other.org&" + kTwoDays).body,
              "<!DOCTYPE html>\r\n" + kTwoDaysText + " [Date: " + kTwoDaysText +
                  "; Categories: ?; Excluded domains: img.other.org] [] last www.example.com\r\n" + www_alone +
                  "totals 499,970|30|500,000\r\n");
}

TEST_F(ReportsThroughTheBinary, AKnownIdWithoutItsTemplateGivesAnEmptyBody) {
    start_proxy();
    ASSERT_TRUE(client_.send("GET http://vesk.test/report?id=summary-by-user HTTP/1.1\r\nHost: vesk.test\r\n\r\n"));
    EXPECT_EQ(client_.receive_response(), kReportHead + "0\r\n\r\n");
    // A HEAD gets the head alone.
    ASSERT_TRUE(client_.send("HEAD http://vesk.test/report?id=summary-by-user HTTP/1.1\r\nHost: vesk.test\r\n\r\n"));
    EXPECT_EQ(client_.receive_response(10000, true), kReportHead);
    EXPECT_EQ(status_line(ask("/toggle")), "HTTP/1.1 200 OK");
}

TEST_F(ReportsThroughTheBinary, OnlyTheAdministratorAddressGetsReportsUnderTheShippedLists) {
    put_template("summary-by-host", row_template("host"));
    start_proxy();
    for (const char* path : {"/report?id=summary-by-host", "/reports"}) {
        Connection second;
        ASSERT_TRUE(second.connect(proxy_.port(), "127.0.0.1", "127.0.0.2"));
        ASSERT_TRUE(second.send(std::string("GET http://vesk.test") + path + " HTTP/1.1\r\nHost: vesk.test\r\n\r\n"));
        EXPECT_EQ(status_line(second.receive_response()), "HTTP/1.1 403 Forbidden") << path;
    }
    EXPECT_EQ(status_line(report("id=summary-by-host").head), "HTTP/1.1 200 OK");
}

// What a report query that could go wrong gets, all on one connection: the host report's
// range, filters and order, and per row the hours 24, none, 0x10 and 08 of the download.
TEST_F(ReportsThroughTheBinary, BadQueriesGetTheirAnswerAndTheConnectionGoesOn) {
    put_template("summary-by-host",
                 "@report-date@ [@filters@] [@sort-order@]\n@@loop rows\n"
                 "@host@ @download-24@|@download-@|@download-0x10@|@download-08@\n@@end\n");
    start_proxy();
    const std::string cdn = "cdn.example.com || | \r\n";
    const std::string early = "early.example.net ||1,600|16\r\n";
    const std::string img = "img.other.org || | \r\n";
    const std::string www = "www.example.com || | \r\n";
    auto page = [](const std::string& range, const std::string& rows, const std::string& more_filters = "",
                   const std::string& order = "") {
        return range + " [Date: " + range + more_filters + "] [" + order + "]\r\n" + rows;
    };
    for (const char* query : {"", "id=Summary-By-Host", "id=summary-by-nothing"}) {
        EXPECT_EQ(status_line(report(query).head), "HTTP/1.1 404 Not Found") << query;
    }
    const struct {
        std::string query;
        std::string body;
    } cases[] = {
        {"id=summary-by-host&bytraffic=maybe&" + kTwoDays, page(kTwoDaysText, cdn + img + www)},
        {"id=summary-by-host&daterange=nonsense&startdate=2096-03-02", page("2096-03-02", early)},
        {"id=summary-by-host&daterange=custom&startdate=2096-03-05&enddate=2096-03-04", page(kTwoDaysText, cdn + img + www)},
        {"id=summary-by-host&daterange=custom&startdate=2096-02-31", page("2096-03-02", early)},
        // The walk from the 31st of February reaches the 2nd of March.
        {"id=summary-by-host&daterange=custom&startdate=2096-02-31&enddate=2096-03-04",
         page("2096-03-02 to 2096-03-04", cdn + early + www)},
        {"id=summary-by-host&startdate=1900-01-01&enddate=2099-12-31",
         page("1900-01-01 to 2099-12-31", cdn + early + img + www)},
        {"id=summary-by-host&users=%3Cb%3E&" + kTwoDays, page(kTwoDaysText, "", "; Users: &lt;b&gt;")},
        {"id=summary-by-host&users=%40date%40&" + kTwoDays, page(kTwoDaysText, "", "; Users: @date@")},
    };
    for (const auto& c : cases) {
        const ReportAnswer answer = report(c.query);
        EXPECT_EQ(answer.head, kReportHead) << c.query;
        EXPECT_EQ(answer.body, c.body) << c.query;
    }
    std::string body;
    std::string wanted;
    EXPECT_TRUE(report_of_today("id=summary-by-host&daterange=Last-Week",
                                [&] { return page(last_week_text(), ""); }, body, wanted))
        << body << " instead of " << wanted;
    for (const char* date : {"2096-13-01", "1850-01-01", "abc"}) {
        EXPECT_TRUE(report_of_today(std::string("id=summary-by-host&daterange=custom&startdate=") + date,
                                    [&] { return page(today_text(), ""); }, body, wanted))
            << date << ": " << body << " instead of " << wanted;
    }
}

// The Traffic Reports form as the frame holds it, with the checkbox's running number as "#".
std::string form_content(const std::string& page) {
    const std::string start = "<tr valign=\"top\">\r\n<td>\r\n<h3>";
    const size_t begin = page.find(start);
    const size_t end = page.find("<td>\r\n</tr>\r\n</table>\r\n</td>\r\n</tr>\r\n</table>\r\n</body>");
    if (begin == std::string::npos || end == std::string::npos) return page;
    const std::string content = page.substr(begin + start.size() - 4, end - begin - start.size() + 4);
    return std::regex_replace(content, std::regex("bytraffic_[0-9]{3}"), "bytraffic_#");
}

// The form with nothing chosen: the domain summary sorted by traffic, for today.
const std::string kDefaultForm =
    "<h3>Traffic Reports</h3>\r\n<form action=\"/report\" method=\"GET\">\r\n<table border=0>\r\n"
    "<col align=\"right\">\r\n<tr valign=\"top\">\r\n<td><label for=\"id\">Report&nbsp;type:</label></td>\r\n<td>\r\n"
    "<select name=\"id\" id=\"id\">\r\n"
    "<option value=\"summary-by-host\">Summary by host</option>\r\n"
    "<option value=\"summary-by-domain\" selected>Summary by 2nd-level domain</option>\r\n"
    "<option value=\"summary-by-category\">Summary by category</option>\r\n"
    "<option value=\"summary-by-user\">Summary by user</option>\r\n"
    "<option value=\"summary-by-date\">Summary by date</option>\r\n"
    "<option value=\"load-analysis\">Load analysis</option>\r\n"
    "</select><br>\r\n"
    "<input name=\"bytraffic\" id=\"bytraffic_#\" type=\"checkbox\" value=\"1\" checked><label "
    "for=\"bytraffic_#\">Sort by traffic</label> "
    "<br>\r\n</td>\r\n</tr>\r\n<tr>\r\n<td>&nbsp;</td>\r\n</tr>\r\n<tr valign=\"top\">\r\n"
    "<td><label for=\"daterange\">Date&nbsp;range:</label></td>\r\n<td>\r\n"
    "<select name=\"daterange\" id=\"daterange\">\r\n"
    "<option value=\"custom\">Custom</option>\r\n"
    "<option value=\"today\" selected>Today</option>\r\n"
    "<option value=\"yesterday\">Yesterday</option>\r\n"
    "<option value=\"this-week\">This week</option>\r\n"
    "<option value=\"this-month\">This month</option>\r\n"
    "<option value=\"this-year\">This year</option>\r\n"
    "<option value=\"last-week\">Last week</option>\r\n"
    "<option value=\"last-month\">Last month</option>\r\n"
    "<option value=\"last-year\">Last year</option>\r\n"
    "</select> <span class=\"dlghint\">Dates below matter only if <i>Custom</i> is selected</span>\r\n"
    "</td>\r\n</tr>\r\n"
    "<tr valign=\"top\">\r\n<td><label for=\"startdate\">Start date:</label></td>\r\n<td><input type=\"text\" "
    "name=\"startdate\" id=\"startdate\" value=\"\"> <span class=\"dlghint\"><i>yyyy-mm-dd</i> format, today by "
    "default</span></td>\r\n</tr>\r\n"
    "<tr valign=\"top\">\r\n<td><label for=\"enddate\">End date:</label></td>\r\n<td><input type=\"text\" "
    "name=\"enddate\" id=\"enddate\" value=\"\"> <span class=\"dlghint\">If left empty, <i>Start Date</i> is "
    "assumed</span></td>\r\n</tr>\r\n"
    "<tr>\r\n<td>&nbsp;</td>\r\n</tr>\r\n"
    "<tr valign=\"top\">\r\n<td><label for=\"hosts\">Domains:</label></td>\r\n<td><input type=\"text\" "
    "name=\"hosts\" id=\"hosts\" value=\"\"> <span class=\"dlghint\">Report on specific domains only, e.g.&nbsp; "
    "<i>.com,.net,*porn*</i></span></td>\r\n</tr>\r\n"
    "<tr valign=\"top\">\r\n<td><label for=\"exclude_hosts\">Except for:</label></td>\r\n<td><input type=\"text\" "
    "name=\"exclude_hosts\" id=\"exclude_hosts\" value=\"\"> <span class=\"dlghint\">Domains to exclude from the "
    "report<br><br></span></td>\r\n</tr>\r\n"
    "<tr valign=\"top\">\r\n<td><label for=\"categories\">Categories:</label></td>\r\n<td><input type=\"text\" "
    "name=\"categories\" id=\"categories\" value=\"\"> <span class=\"dlghint\">Report on specific content "
    "categories only, e.g.&nbsp; <i>Adult,Scam</i></span></td>\r\n</tr>\r\n"
    "<tr valign=\"top\">\r\n<td><label for=\"exclude_categories\">Except for:</label></td>\r\n<td><input "
    "type=\"text\" name=\"exclude_categories\" id=\"exclude_categories\" value=\"\"> <span class=\"dlghint\">Content "
    "categories to exclude from the report<br><br></span></td>\r\n</tr>\r\n"
    "<tr valign=\"top\">\r\n<td><label for=\"users\">Users:</label></td>\r\n<td><input type=\"text\" name=\"users\" "
    "id=\"users\" value=\"\"> <span class=\"dlghint\">Report on specific users only, e.g.&nbsp; "
    "<i>fred,barney,127.0.0.1</i></span></td>\r\n</tr>\r\n"
    "<tr valign=\"top\">\r\n<td><label for=\"exclude_users\">Except for:</label></td>\r\n<td><input type=\"text\" "
    "name=\"exclude_users\" id=\"exclude_users\" value=\"\"> <span class=\"dlghint\">Users to exclude from the "
    "report</span></td>\r\n</tr>\r\n"
    "<tr>\r\n<td>&nbsp;</td>\r\n</tr>\r\n<tr>\r\n<td>\r\n</td>\r\n<td>\r\n"
    "<input type=\"submit\" value=\"Generate\" title=\"Generate report\">\r\n"
    "<input type=\"reset\" value=\"Reset\" title=\"Reset dialog to defaults\">\r\n"
    "<input type=\"button\" value=\"Help\" title=\"Get a short description\">\r\n"
    "</td>\r\n</tr>\r\n</table>\r\n</form>\r\n";

// The default form with each (text, replacement) applied once.
std::string form_with(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::string form = kDefaultForm;
    for (const auto& [text, replacement] : changes) {
        const size_t at = form.find(text);
        if (at == std::string::npos) return "no " + text + " in the form";
        form.replace(at, text.size(), replacement);
    }
    return form;
}

TEST_F(ReportsThroughTheBinary, TheFormShowsTheChoicesOfItsOwnQuery) {
    start_proxy();
    const std::string plain = ask("/reports");
    EXPECT_EQ(status_line(plain), "HTTP/1.1 200 OK");
    EXPECT_NE(plain.find("<a href=\"reports\"><font face=\"Arial\" size=3><font color=red>reports</font></font>"),
              std::string::npos);
    EXPECT_EQ(form_content(plain), kDefaultForm);
    const struct {
        std::string query;
        std::string form;
    } cases[] = {
        {"id=summary-by-host&bytraffic=0&daterange=custom&startdate=2096-03-10&enddate=2096-03-01",
         form_with({{"\"summary-by-host\">", "\"summary-by-host\" selected>"},
                    {"\"summary-by-domain\" selected>", "\"summary-by-domain\">"},
                    {"value=\"1\" checked>", "value=\"1\">"},
                    {"\"custom\">", "\"custom\" selected>"},
                    {"\"today\" selected>", "\"today\">"},
                    {"id=\"startdate\" value=\"\"", "id=\"startdate\" value=\"2096-03-01\""},
                    {"id=\"enddate\" value=\"\"", "id=\"enddate\" value=\"2096-03-10\""}})},
        // A keyword's dates are not shown.
        {"id=summary-by-domain&bytraffic=1&daterange=Last-Week&startdate=2096-03-01",
         form_with({{"\"today\" selected>", "\"today\">"}, {"\"last-week\">", "\"last-week\" selected>"}})},
        {"hosts=%22%3E%3Cb%3E&users=a%26b",
         form_with({{"id=\"hosts\" value=\"\"", "id=\"hosts\" value=\"&quot;&gt;&lt;b&gt;\""},
                    {"id=\"users\" value=\"\"", "id=\"users\" value=\"a&amp;b\""}})},
    };
    for (const auto& c : cases) EXPECT_EQ(form_content(ask("/reports?" + c.query)), c.form) << c.query;
}

}  // namespace
}  // namespace vesk::test
