/*
 * Finds out on the first read how a deflate body is framed, then inflates it. start takes up to
 * two bytes from inner_, wraps them and the rest in a ReplayStream, and sets an InflateReader on
 * top; reads then pass down that chain. Before that, errors come straight from inner_.
 */
#include "foundation/web/deflate_body_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/io/inflate_reader.h"

namespace vesk {

namespace {

// Gives back the bytes sniffed from a stream, then the rest of that stream (not owned).
class ReplayStream : public Stream {
public:
    ReplayStream(std::string prefix, Stream* rest) : prefix_(std::move(prefix)), rest_(rest) {}

    // One call never mixes prefix bytes with bytes of rest_, so it may return less than count well
    // before the end.
    size_t read(void* buffer, size_t count) override {
        if (position_ < prefix_.size()) {
            size_t n = std::min(count, prefix_.size() - position_);
            std::memcpy(buffer, prefix_.data() + position_, n);
            position_ += n;
            return n;
        }
        return rest_->read(buffer, count);
    }
    int error_code() override { return rest_->error_code(); }
    std::string error_text(int code) override { return rest_->error_text(code); }

private:
    std::string prefix_;
    size_t position_ = 0;
    Stream* rest_;
};

}  // namespace

DeflateBodyReader::DeflateBodyReader(Stream* inner) : inner_(inner) {}

DeflateBodyReader::~DeflateBodyReader() {
    // Taken down from the top, since inflater_ reads from replay_ and replay_ from inner_, which
    // goes last.
    inflater_.reset();
    replay_.reset();
}

bool DeflateBodyReader::is_zlib_header(unsigned char first, unsigned char second) {
    // The low four bits must name deflate, the high four a window of at most 32 KB, and both bytes
    // as one number must divide by 31: 0x789C is 30876, or 31 * 996.
    return (first & 0x0f) == 8 && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
}

void DeflateBodyReader::start() {
    started_ = true;
    char head[2];
    size_t got = 0;
    // A read may bring a single byte, so it is repeated until both are there or the stream ends. A
    // shorter body counts as raw.
    while (got < sizeof head) {
        size_t n = inner_->read(head + got, sizeof head - got);
        if (n == 0) break;
        got += n;
    }
    bool zlib = got == 2 && is_zlib_header(static_cast<unsigned char>(head[0]), static_cast<unsigned char>(head[1]));
    replay_ = std::make_unique<ReplayStream>(std::string(head, got), inner_.get());
    inflater_ = std::make_unique<InflateReader>(replay_.get(), false, !zlib);
}

size_t DeflateBodyReader::read(void* buffer, size_t count) {
    if (count == 0) return 0;
    if (!started_) start();
    return inflater_->read(buffer, count);
}

int DeflateBodyReader::error_code() { return inflater_ ? inflater_->error_code() : inner_->error_code(); }

std::string DeflateBodyReader::error_text(int code) {
    return inflater_ ? inflater_->error_text(code) : inner_->error_text(code);
}

}  // namespace vesk
