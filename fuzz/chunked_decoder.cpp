// Feeds arbitrary bytes to the chunked body decoder, directly and through a buffer, and
// checks that what it gives never exceeds what came in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/chunked_decoder.h"

namespace {

size_t drain(vesk::Stream& body, size_t piece) {
    char buffer[1024];
    size_t total = 0;
    for (int i = 0; i < 1000000; ++i) {
        size_t n = body.read(buffer, piece);
        if (n == 0) break;
        total += n;
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t piece = size == 0 ? 1 : 1 + data[0] % 1024;
    {
        vesk::StringStream wire(input);
        vesk::ChunkedDecoder decoder(&wire);
        if (drain(decoder, piece) > size) std::abort();
        decoder.error_text(decoder.error_code());
    }
    {
        vesk::StringStream wire(input);
        vesk::BufferedStream connection(&wire, false);
        vesk::ChunkedDecoder decoder(&connection);
        if (drain(decoder, piece) > size) std::abort();
        if (decoder.complete() && decoder.error_code() != 0) std::abort();
    }
    return 0;
}
