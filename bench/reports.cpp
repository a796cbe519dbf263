// Time to make each traffic report over a month of traffic files: 31 daily files of 10,000
// records (2,000 hosts under mixed prefixes, 200 users, 10 categories, about six active hours
// a record), each report run through the shipped template of its type into a writer that
// drops what it gets.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "admin/report_types.h"
#include "foundation/io/stream.h"
#include "foundation/web/url.h"

namespace vesk {
namespace {

constexpr int kDays = 31;
constexpr int kRecordsPerDay = 10000;
constexpr int kHosts = 2000;
constexpr int kUsers = 200;
constexpr int kCategories = 10;

std::string host_name(int host) {
    static const char* const kPrefixes[] = {"www.", "cdn.", "img.", "", "static.", "m."};
    static const char* const kEndings[] = {".com", ".org", ".co.uk", ".net", ".com.au"};
    return kPrefixes[host % 6] + std::string("site") + std::to_string(host / 3) + kEndings[host % 5];
}

// "total:h0,...": amounts in six consecutive hours from first_hour.
std::string hourly_text(int first_hour, double base) {
    double hours[24] = {};
    double total = 0;
    for (int i = 0; i < 6; ++i) {
        hours[(first_hour + i) % 24] = base * (i + 1);
        total += base * (i + 1);
    }
    std::string text = std::to_string(static_cast<long>(total)) + ":";
    int last = 23;
    while (last >= 0 && hours[last] < 1) --last;
    for (int hour = 0; hour <= last; ++hour) {
        if (hour > 0) text += ",";
        if (hours[hour] >= 1) text += std::to_string(static_cast<long>(hours[hour]));
    }
    return text;
}

// One day's file: every record a distinct host and user.
void write_day(const std::string& path, int day) {
    std::ofstream out(path, std::ios::binary);
    for (int record = 0; record < kRecordsPerDay; ++record) {
        const int host = record % kHosts;
        const int user = (host * 7 + (record / kHosts) * 41 + day) % kUsers;
        out << "host = " << host_name(host) << "\r\n";
        out << "user = user" << user << "\r\n";
        out << "category = category" << host % kCategories << "\r\n";
        out << "read = " << hourly_text((record * 13 + day) % 24, 1000 + (record * 7919) % 90000) << "\r\n";
        out << "written = " << hourly_text((record * 13 + day) % 24, 100 + (record * 31) % 900) << "\r\n";
        out << "connects = " << 1 + record % 17 << "\r\n\r\n";
    }
}

// The month's files in a private directory, written once and removed when the program ends.
class TrafficMonth {
public:
    TrafficMonth() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) directory_ = pattern;
        for (int day = 1; day <= kDays; ++day) {
            char name[32];
            std::snprintf(name, sizeof name, "/traffic202403%02d", day);
            write_day(directory_ + name, day);
        }
    }
    ~TrafficMonth() {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    const std::string& directory() const { return directory_; }

private:
    std::string directory_;
};

const TrafficMonth& month() {
    static TrafficMonth files;
    return files;
}

void BM_Report(benchmark::State& state, const char* id) {
    const std::string directory = month().directory();
    const Url url("http://vesk.test/report?id=" + std::string(id) +
                      "&daterange=custom&startdate=2024-03-01&enddate=2024-03-31",
                  false);
    Stream dropped;
    for (auto _ : state) {
        auto report = make_report(id, url, ReportSources{directory, VESK_SOURCE_DIR "/templates"});
        benchmark::DoNotOptimize(report->run(dropped));
    }
    state.SetItemsProcessed(state.iterations() * kDays * kRecordsPerDay);
}
BENCHMARK_CAPTURE(BM_Report, host, "summary-by-host")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, domain, "summary-by-domain")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, category, "summary-by-category")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, user, "summary-by-user")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, date, "summary-by-date")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, load, "load-analysis")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk
