// Loads any input as a form cache file and saves what was kept: the saved file holds only
// lines of the four keys, each page under its user with its time first, nothing that breaks a
// line, and loading it again saves the very same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "filtering/form_cache.h"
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

// Aborts unless every line is "user", "page", "time" or "what" in the order the cache writes.
void check_shape(const std::string& text) {
    std::string previous;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = text.substr(start, end - start);
        if (line.size() < 7 || line.compare(4, 3, " = ") != 0) std::abort();
        if (line.find('\0') != std::string::npos || line.find('\r') != std::string::npos) std::abort();
        const std::string key = line.substr(0, 4);
        bool follows = (key == "user" && (previous.empty() || previous == "what")) ||
                       (key == "page" && (previous == "user" || previous == "what")) ||
                       (key == "time" && previous == "page") || (key == "what" && (previous == "time" || previous == "what"));
        if (!follows) std::abort();
        if (key == "what" && line.find(':', 7) == std::string::npos) std::abort();
        previous = key;
    }
    if (start != text.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TimerService timer(no_ticks, false);
    static const std::string path = temp_file_name();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    FormCache cache(fixed_now, &timer);
    cache.open(path);
    cache.save();
    cache.close();
    const std::string saved = read_all(path);
    check_shape(saved);

    FormCache again(fixed_now, &timer);
    again.open(path);
    again.save();
    again.close();
    if (read_all(path) != saved) std::abort();
    delete_file(path);
    return 0;
}
