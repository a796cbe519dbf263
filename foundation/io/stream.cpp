/*
 * Supplies the default behaviour of a stream and the helpers built on it. The line, whole-text and
 * copy helpers reach the data through the virtual calls alone, so they work on any concrete
 * stream. A read of 0 can mean the end or a failure, and error_code() tells the two apart.
 */
#include "foundation/io/stream.h"

#include <algorithm>

namespace vesk {

size_t Stream::read(void*, size_t) { return 0; }

size_t Stream::write(const void*, size_t count) { return count; }

int64_t Stream::seek(int64_t, int) { return 0; }

int64_t Stream::tell() { return seek(0, kSeekCurrent); }

int64_t Stream::size() { return 0; }

bool Stream::unget() {
    seek(-1, kSeekCurrent);
    return true;
}

bool Stream::flush() { return true; }

void Stream::close() {}

bool Stream::write_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    return write_all(line);
}

bool Stream::read_line(std::string& line) {
    line.clear();
    char byte;
    // No first byte means no line, even at a clean end; an empty line still has its line end and
    // gives true.
    if (read(&byte, 1) == 0) return false;
    for (;;) {
        if (byte == '\n') return true;
        if (byte == '\r') {
            // A CR needs one byte of look-ahead: in "a\r\nb" the LF is swallowed, in "a\rb" the b
            // is handed back.
            char next;
            // A byte that cannot be handed back is lost; the line still ends here.
            if (read(&next, 1) == 1 && next != '\n') unget();
            return true;
        }
        line.push_back(byte);
        if (read(&byte, 1) == 0) return error_code() == 0;
    }
}

int Stream::error_code() { return 0; }

std::string Stream::error_text(int code) { return code == 0 ? std::string() : "Unknown error"; }

bool Stream::set_error(int) { return true; }

bool Stream::write_all(std::string_view text) {
    return write(text.data(), text.size()) == text.size();
}

std::string Stream::last_error_text() { return error_text(error_code()); }

bool copy_stream(Stream& source, Stream& target, uint64_t count) {
    // A buffered source gives less than a piece only at its end, so the piece is also what a
    // slowly streaming body waits for before it moves on.
    constexpr size_t kPiece = 4096;
    const bool until_end = count == kCopyUntilEnd;
    char buffer[kPiece];
    while (until_end || count != 0) {
        // With full reads, a count of 10000 is asked for as 4096, 4096 and 1808.
        size_t want = until_end ? kPiece : static_cast<size_t>(std::min<uint64_t>(count, kPiece));
        size_t got = source.read(buffer, want);
        if (got == 0) return source.error_code() == 0;
        size_t done = 0;
        // The target may take part of a piece; the rest is offered again from where it stopped.
        while (done < got) {
            size_t wrote = target.write(buffer + done, got - done);
            if (wrote == 0) return false;
            done += wrote;
        }
        if (!until_end) count -= got;
    }
    return true;
}

bool read_stream_to_string(Stream& stream, std::string& text) {
    text.clear();
    char buffer[4096];
    // A stream already in error is not read, and text stays empty.
    while (stream.error_code() == 0) {
        size_t got = stream.read(buffer, sizeof buffer);
        if (got == 0) break;
        text.append(buffer, got);
    }
    return stream.error_code() == 0;
}

}  // namespace vesk
