// Runs a report of a type chosen by the first byte over one day's traffic file and a template,
// both taken from the rest of the input (split at the first byte 0x01), and checks that the
// run ends with true and that every line it writes ends in CR LF, whatever the file holds.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "admin/report_types.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/url.h"

using namespace vesk;

namespace {

DateTime fixed_clock() { return DateTime(2024, 3, 6, 12, 0, 0); }

const char* const kIds[] = {"summary-by-host", "summary-by-domain", "summary-by-category",
                            "summary-by-user", "summary-by-date",   "load-analysis"};

// A private directory for the day's file and the template, made once per process and removed
// when it ends.
class WorkDirectory {
public:
    WorkDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~WorkDirectory() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const std::string& work_directory() {
    static const WorkDirectory directory;
    return directory.path();
}

void write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || work_directory().empty()) return 0;
    const char* id = kIds[data[0] % 6];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = rest.find('\x01');
    write(work_directory() + "/" + id, rest.substr(0, split));
    write(work_directory() + "/traffic20240306", split == std::string::npos ? "" : rest.substr(split + 1));
    const Url url("http://vesk.test/report?id=" + std::string(id) + "&daterange=custom&startdate=2024-03-06&bytraffic=" +
                      std::to_string(data[0] / 6 % 2),
                  false);
    auto report = make_report(id, url, ReportSources{work_directory(), work_directory(), fixed_clock});
    StringStream out;
    if (!report->run(out)) std::abort();
    const std::string& text = out.text();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) std::abort();
    }
    if (!text.empty() && !text.ends_with("\r\n")) std::abort();
    return 0;
}
