// Feeds arbitrary bytes to the request head scanner, at once and byte by byte, and to the
// head reader as the request handler reads a head; stops at the first disagreement: the
// scanner must hold back exactly what would make the reader wait, and call refused exactly
// what the reader refuses.

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/request_head_scanner.h"
#include "tests/support/head_reading.h"

namespace {

using Verdict = vesk::RequestHeadScanner::Verdict;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    vesk::RequestHeadScanner at_once;
    const Verdict verdict = at_once.feed(input);
    vesk::RequestHeadScanner byte_by_byte;
    for (char byte : input) byte_by_byte.feed(std::string_view(&byte, 1));
    if (byte_by_byte.verdict() != verdict) __builtin_trap();

    const vesk::test::ReaderOutcome reader = vesk::test::read_head_as_the_handler_does(input);
    if (reader.wanted_more != (verdict == Verdict::incomplete)) __builtin_trap();
    if (verdict != Verdict::incomplete && reader.refused != (verdict == Verdict::refused)) __builtin_trap();
    return 0;
}
