// Feeds arbitrary bytes to the request head scanner, at once and byte by byte, and to the
// head reader as the request handler reads a head; stops at the first disagreement: the
// scanner must hold back exactly what would make the reader wait, and call refused exactly
// what the reader refuses.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/io/buffered_stream.h"
#include "foundation/web/http_request.h"
#include "server/request_head_scanner.h"

namespace {

using Verdict = vesk::RequestHeadScanner::Verdict;

// The bytes that have arrived, then nothing; notes whether the reader asked for more.
class ArrivedBytes : public vesk::Stream {
public:
    explicit ArrivedBytes(const std::string& bytes) : bytes_(bytes) {}

    size_t read(void* buffer, size_t count) override {
        if (at_ == bytes_.size()) {
            asked_for_more_ = true;
            return 0;
        }
        size_t n = std::min(count, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }
    int error_code() override { return 0; }

    bool asked_for_more() const { return asked_for_more_; }

private:
    const std::string& bytes_;
    size_t at_ = 0;
    bool asked_for_more_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    vesk::RequestHeadScanner at_once;
    const Verdict verdict = at_once.feed(input);
    vesk::RequestHeadScanner byte_by_byte;
    for (char byte : input) byte_by_byte.feed(std::string_view(&byte, 1));
    if (byte_by_byte.verdict() != verdict) __builtin_trap();

    ArrivedBytes arrived(input);
    vesk::BufferedStream reader(&arrived, false);
    vesk::HttpRequest request;
    request.read_head(reader);
    if (arrived.asked_for_more() != (verdict == Verdict::incomplete)) __builtin_trap();
    const vesk::HeadError error = request.head_error();
    const bool refused = error != vesk::HeadError::none && error != vesk::HeadError::bad_framing;
    if (verdict != Verdict::incomplete && refused != (verdict == Verdict::refused)) __builtin_trap();
    return 0;
}
