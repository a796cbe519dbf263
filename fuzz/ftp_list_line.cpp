// Parses any bytes as one LIST line at a fixed moment and checks that the name it finds
// lies inside the line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/ftp/ftp_list_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    vesk::FtpListLine parsed;
    if (vesk::parse_ftp_list_line_at(parsed, line.data(), line.size(), 1800000000) == 1) {
        if (parsed.name_start > line.size() || parsed.name_length > line.size() - parsed.name_start) std::abort();
    }
    return 0;
}
