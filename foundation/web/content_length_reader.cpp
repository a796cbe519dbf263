/*
 * Caps reads at the body's length and reports an early end as an error. A positive remaining_
 * counts down, zero ends the body, and a negative one leaves reads unlimited. ended_ is set by the
 * first empty read, after which the stream below is not read again.
 */
#include "foundation/web/content_length_reader.h"

#include <algorithm>

#include "foundation/web/body_error.h"

namespace vesk {

ContentLengthReader::ContentLengthReader(Stream* inner, int64_t length)
    : PassThroughStream(inner, false), remaining_(length < 0 ? -1 : length) {}

size_t ContentLengthReader::read(void* buffer, size_t count) {
    if (count == 0 || remaining_ == 0 || ended_) return 0;
    size_t wanted = count;
    // Keeps bytes after the body unread: with 100 left, a request for 4096 asks for 100.
    if (remaining_ > 0) wanted = static_cast<size_t>(std::min<uint64_t>(count, static_cast<uint64_t>(remaining_)));
    size_t got = forward_read(buffer, wanted);
    if (got == 0) {
        ended_ = true;
        // An unlimited body ends with the connection; a limited one must not end early.
        if (remaining_ > 0 && forward_error_code() == 0) error_ = kBodyTruncatedError;
        return 0;
    }
    if (remaining_ > 0) remaining_ -= static_cast<int64_t>(got);
    return got;
}

int ContentLengthReader::error_code() { return error_ != 0 ? error_ : forward_error_code(); }

std::string ContentLengthReader::error_text(int code) {
    std::string text = body_error_text(code);
    return text.empty() ? forward_error_text(code) : text;
}

bool ContentLengthReader::set_error(int code) {
    error_ = code;
    if (code != 0) ended_ = true;
    return code == 0;
}

}  // namespace vesk
