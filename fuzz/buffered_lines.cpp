// Reads any input as lines through a small BufferedStream over a source that gives its bytes
// in pieces, and checks that the lines are exactly those of the byte-wise rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/string_stream.h"
#include "tests/support/test_streams.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t buffer_size = 16 + data[0] % 48;
    const size_t piece = 1 + data[0] / 48;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    StringStream plain(input);
    test::ScriptedStream source(input, piece);
    BufferedStream buffered(&source, false, buffer_size);
    std::vector<std::string> expected = test::read_all_lines(plain);
    std::vector<std::string> lines = test::read_all_lines(buffered);
    if (lines != expected) std::abort();
    if (buffered.tell() != static_cast<int64_t>(input.size())) std::abort();
    return 0;
}
