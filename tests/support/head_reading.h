#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/stream.h"
#include "foundation/web/http_message.h"
#include "foundation/web/http_request.h"

namespace vesk::test {

// The bytes that have arrived on a connection, then nothing: notes whether a reader asked
// for more than that, which on a socket would have made it wait.
class ArrivedBytes : public Stream {
public:
    explicit ArrivedBytes(std::string bytes) : bytes_(std::move(bytes)) {}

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
    std::string bytes_;
    size_t at_ = 0;
    bool asked_for_more_ = false;
};

// What the request reader did with the bytes that have arrived.
struct ReaderOutcome {
    bool wanted_more;  // it asked for more bytes than there are
    bool refused;      // it refused the head as it read it (too long, a line ended by a CR alone)
};

// Reads a request head from the bytes as the request handler does (through its buffer).
inline ReaderOutcome read_head_as_the_handler_does(const std::string& bytes) {
    ArrivedBytes arrived(bytes);
    BufferedStream reader(&arrived, false, kDefaultBufferSize);
    HttpRequest request;
    request.read_head(reader);
    const HeadError error = request.head_error();
    // A head whose framing is wrong is whole all the same: the reader refuses it after the fact.
    return {arrived.asked_for_more(), error != HeadError::none && error != HeadError::bad_framing};
}

}  // namespace vesk::test
