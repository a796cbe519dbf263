#include "foundation/web/http_line_reader.h"

#include "foundation/io/buffered_stream.h"
#include "foundation/io/stream.h"

namespace vesk {

LineStatus read_http_line(Stream& stream, std::string& line, std::size_t limit, std::size_t& consumed) {
    // Heads are almost always read through a buffer, which can be scanned in place.
    if (auto* buffered = dynamic_cast<BufferedStream*>(&stream)) {
        switch (buffered->read_line_bounded(line, limit, consumed)) {
            case BufferedStream::BoundedLine::ok: return LineStatus::ok;
            case BufferedStream::BoundedLine::lone_cr: return LineStatus::lone_cr;
            case BufferedStream::BoundedLine::end: return LineStatus::end;
            case BufferedStream::BoundedLine::too_long: return LineStatus::too_long;
        }
    }
    line.clear();
    consumed = 0;
    char byte;
    for (;;) {
        if (stream.read(&byte, 1) != 1) {
            return !line.empty() && stream.error_code() == 0 ? LineStatus::ok : LineStatus::end;
        }
        ++consumed;
        if (byte == '\n') return LineStatus::ok;
        if (byte == '\r') {
            char next;
            if (stream.read(&next, 1) != 1) return LineStatus::lone_cr;
            if (next == '\n') {
                ++consumed;
                return LineStatus::ok;
            }
            if (!stream.unget()) ++consumed;  // the byte after a lone CR is lost when the stream cannot step back
            return LineStatus::lone_cr;
        }
        if (line.size() >= limit) return LineStatus::too_long;
        line += byte;
    }
}

}  // namespace vesk
