// Loads any input as a category cache file, saves what was kept and loads that again: the two
// loads give the same entries, and the saved file holds only "host: category @time" lines.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "filtering/category_cache.h"
#include "foundation/io/file_system.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/text/date_time.h"

using namespace vesk;

namespace {

DateTime fixed_now() { return DateTime(2026, 12, 20, 12, 0, 0); }
uint32_t no_ticks() { return 0; }

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool same(const std::map<std::string, CategoryEntry>& a, const std::map<std::string, CategoryEntry>& b) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->first != y->first || x->second.category != y->second.category ||
            compare_datetimes(x->second.time, y->second.time) != 0)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TimerService timers(no_ticks, false);
    static const std::string input_path = temp_file_name();
    static const std::string saved_path = temp_file_name();
    {
        std::ofstream out(input_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CategoryCache cache(fixed_now, &timers);
    cache.open(input_path);
    std::map<std::string, CategoryEntry> loaded = cache.entries();
    cache.close();  // loaded, not changed: nothing is written back
    if (read_all(input_path) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();

    rename_file(input_path, saved_path);
    cache.open(saved_path);
    // A time of "now" or of a day's time alone reads as the clock at that moment, so the entries
    // read back are compared with this reading, which is the one saved.
    const std::map<std::string, CategoryEntry> saved = cache.entries();
    if (saved.size() != loaded.size()) std::abort();
    delete_file(saved_path);
    if (!cache.save()) std::abort();
    std::string text = read_all(saved_path);
    size_t lines = 0;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = text.substr(start, end - start);
        if (line.find(": ") == std::string::npos || line.find(" @") == std::string::npos) std::abort();
        ++lines;
    }
    if (start != text.size() || lines != loaded.size()) std::abort();
    cache.close();

    CategoryCache again(fixed_now, &timers);
    again.open(saved_path);
    if (!same(again.entries(), saved)) std::abort();
    again.close();
    delete_file(saved_path);
    return 0;
}
