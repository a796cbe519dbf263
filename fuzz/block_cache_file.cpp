// Loads any input as a block list file, saves what was kept and loads that again: the saved
// file holds only whole records of the five keys, and reading it back keeps every record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "filtering/block_cache.h"
#include "foundation/io/file_system.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/text/date_time.h"

using namespace vesk;

namespace {

// The clock and the tick count stand still, so that a result depends on the input and not on when
// it runs.
DateTime fixed_now() { return DateTime(2026, 12, 20, 12, 0, 0); }
uint32_t no_ticks() { return 0; }

bool known_line(const std::string& line) {
    for (const char* key : {"user = ", "url = ", "time = ", "filter = ", "action = "})
        if (line.rfind(key, 0) == 0) return true;
    return false;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TimerService timer(no_ticks, false);
    static const std::string input_path = temp_file_name();
    static const std::string saved_path = temp_file_name();
    {
        std::ofstream out(input_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    BlockCache cache(fixed_now, &timer);
    cache.start(input_path);
    size_t loaded = cache.entry_count();
    cache.close();  // loaded, not changed: nothing is written back
    if (read_all(input_path) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();

    // The second load reads the same bytes under the other name. The file is deleted before the
    // save, so the text examined below is what save wrote and never the input left in place.
    rename_file(input_path, saved_path);
    cache.start(saved_path);
    delete_file(saved_path);
    // A false result is accepted only when nothing was loaded: a file that was not written reads
    // as empty text, which counts 0 records and passes the checks below.
    if (!cache.save() && loaded != 0) std::abort();
    std::string text = read_all(saved_path);
    size_t records = 0;
    size_t start = 0;
    size_t lines_in_record = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = text.substr(start, end - start);
        if (line.empty()) {
            // A blank line closes a record, so five key lines and a blank count as one, while a
            // second blank in a row finds 0 lines and aborts.
            if (lines_in_record != 5) std::abort();
            lines_in_record = 0;
            ++records;
        } else {
            if (!known_line(line) || line.find('\0') != std::string::npos) std::abort();
            ++lines_in_record;
        }
    }
    if (start != text.size() || lines_in_record != 0) std::abort();
    cache.close();

    BlockCache again(fixed_now, &timer);
    again.start(saved_path);
    // Saving may drop records but not add any, and the reload must give exactly the number counted
    // in the text.
    if (records > loaded || again.entry_count() != records) std::abort();
    again.close();
    delete_file(saved_path);
    return 0;
}
