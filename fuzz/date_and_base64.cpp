// Feeds any bytes to the date parser (HTTP date headers come from outside) and to the
// base64 decoder (Basic credentials), which must stay within their input's bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/text/date_time.h"
#include "foundation/text/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vesk::DateTime moment;
    (void)vesk::parse_datetime(text, moment);
    std::string decoded = vesk::base64_decode(text);
    if (decoded.size() > (3 * size + 2) / 4) std::abort();
    return 0;
}
