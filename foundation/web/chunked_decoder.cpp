#include "foundation/web/chunked_decoder.h"

#include <algorithm>

#include "foundation/web/body_error.h"
#include "foundation/web/http_line_reader.h"
#include "foundation/web/http_message.h"

namespace vesk {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Chunk lines still end at a lone CR: the body leaves this proxy in framing of its own, so no
// next hop reads them, unlike the lines of a head.
bool is_line(LineStatus status) { return status == LineStatus::ok || status == LineStatus::lone_cr; }

// The size of a chunk-size line: blanks, hexadecimal digits, blanks, then the end or an
// extension after ';'. False for anything else and for sizes beyond 60 bits.
bool parse_chunk_size(const std::string& line, uint64_t& size) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    size_t digits = 0;
    size = 0;
    for (; i < line.size() && hex_value(line[i]) >= 0; ++i, ++digits) {
        if (size >> 60) return false;
        size = size * 16 + static_cast<uint64_t>(hex_value(line[i]));
    }
    if (digits == 0) return false;
    while (i < line.size() && is_blank(line[i])) ++i;
    return i == line.size() || line[i] == ';';
}

}  // namespace

ChunkedDecoder::ChunkedDecoder(Stream* inner) : PassThroughStream(inner, false) {}

size_t ChunkedDecoder::read(void* buffer, size_t count) {
    if (ended_ || count == 0) return 0;
    if (remaining_ == 0 && !start_chunk()) return 0;
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, remaining_));
    size_t got = forward_read(buffer, wanted);
    if (got == 0) {
        fail(kBodyTruncatedError);
        return 0;
    }
    remaining_ -= got;
    if (remaining_ == 0) {
        std::string line;
        size_t consumed;
        LineStatus status = read_http_line(*inner(), line, kMaxHeadLine, consumed);
        if (status == LineStatus::end) fail(kBodyTruncatedError);
        else if (!is_line(status) || !line.empty()) fail(kBadChunkError);
    }
    return got;
}

bool ChunkedDecoder::start_chunk() {
    std::string line;
    size_t consumed;
    LineStatus status = read_http_line(*inner(), line, kMaxHeadLine, consumed);
    if (!is_line(status)) {
        fail(status == LineStatus::end ? kBodyTruncatedError : kBadChunkError);
        return false;
    }
    uint64_t size;
    if (!parse_chunk_size(line, size)) {
        fail(kBadChunkError);
        return false;
    }
    if (size == 0) return read_trailer();
    remaining_ = size;
    return true;
}

bool ChunkedDecoder::read_trailer() {
    std::string line;
    size_t consumed;
    size_t total = 0;
    for (;;) {
        LineStatus status = read_http_line(*inner(), line, kMaxHeadLine, consumed);
        total += consumed;
        if (status == LineStatus::end) {
            fail(kBodyTruncatedError);
            return false;
        }
        if (status == LineStatus::too_long || total > kMaxHeadSize) {
            fail(kBadChunkError);
            return false;
        }
        if (line.empty()) break;
    }
    ended_ = true;
    complete_ = true;
    return false;
}

void ChunkedDecoder::fail(int code) {
    ended_ = true;
    // A failure of the stream below speaks for itself; a clean end in the middle does not.
    if (code == kBodyTruncatedError && forward_error_code() != 0) return;
    if (error_ == 0) error_ = code;
}

int ChunkedDecoder::error_code() { return error_ != 0 ? error_ : forward_error_code(); }

std::string ChunkedDecoder::error_text(int code) {
    std::string text = body_error_text(code);
    return text.empty() ? forward_error_text(code) : text;
}

bool ChunkedDecoder::set_error(int code) {
    error_ = code;
    if (code != 0) ended_ = true;
    return code == 0;
}

}  // namespace vesk
