// Inflates any input, in both modes and with the input arriving in small pieces, and checks
// that reading ends, that nothing is produced after the end, and that an error always has
// a "Zlib: " text or is the source's own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/io/inflate_reader.h"
#include "tests/support/test_streams.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool raw = (data[0] & 1) != 0;
    const size_t piece = 1 + (data[0] >> 1);
    const size_t out_piece = 1 + data[0] * 37 % 5000;
    test::ScriptedStream source(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), piece);
    InflateReader reader(&source, false, raw);
    std::string buffer(out_piece, '\0');
    size_t total = 0;
    for (;;) {
        size_t got = reader.read(buffer.data(), buffer.size());
        if (got > buffer.size()) std::abort();
        if (got == 0) break;
        total += got;
        // Deflate expands at most about 1032 times.
        if (total > 1100 * size + 4096) std::abort();
    }
    char byte;
    if (reader.read(&byte, 1) != 0) std::abort();
    int code = reader.error_code();
    if (code < 0 && reader.error_text(code).rfind("Zlib: ", 0) != 0) std::abort();
    if (code > 0) std::abort();  // the scripted source never fails
    return 0;
}
