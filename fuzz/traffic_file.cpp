// Reads any input as a day's traffic file, as the traffic logger does when it starts, writes the
// table back and reads that again: the second writing equals the first, so no host, user,
// category or amount changes between a save and the next start. An amount beyond any number
// reads as infinite and is written as "inf", which is not kept.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/io/string_stream.h"
#include "foundation/text/date_time.h"
#include "server/traffic_logger.h"
#include "server/traffic_row.h"
#include "server/traffic_table.h"

using namespace vesk;

namespace {

std::string saved(const std::string& text, const Date& day) {
    TrafficTable table(compare_rows_by_host_and_client);
    StringStream in(text);
    table.reload(in, day);
    StringStream out;
    write_traffic_file(table, out, day);
    return out.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const Date day(2026, 12, 20);
    const std::string first = saved(input, day);
    if (first.find("= inf") != std::string::npos) return 0;
    if (saved(first, day) != first) std::abort();
    return 0;
}
