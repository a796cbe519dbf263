#include "foundation/web/http_line_reader.h"

#include "foundation/io/stream.h"

namespace vesk {

LineStatus read_http_line(Stream& stream, std::string& line, std::size_t limit, std::size_t& consumed) {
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
            if (stream.read(&next, 1) == 1) {
                if (next == '\n') {
                    ++consumed;
                } else if (!stream.unget()) {
                    ++consumed;  // the byte after a lone CR is lost when the stream cannot step back
                }
            }
            return LineStatus::ok;
        }
        if (line.size() >= limit) return LineStatus::too_long;
        line += byte;
    }
}

}  // namespace vesk
