#pragma once

#include <cstddef>
#include <string>

namespace vesk {

class Stream;

enum class LineStatus {
    ok,        // a line was read
    lone_cr,   // a line was read, ended by a CR without an LF after it
    end,       // the stream gave no byte (ended or failed) before a line end
    too_long,  // the line grew past the limit; the bytes read so far are consumed
};

// Reads one line of an HTTP head or chunked body byte by byte, so that nothing after the
// line is taken from the stream. A line ends at CR LF, LF or a lone CR (whose following byte
// is handed back with unget; the status tells that case apart, since a head must not be cut
// there); the line end is not part of line. A last line without a line end counts when it is
// not empty and the stream reports no error. consumed gets the number of bytes taken from the
// stream, line end included. Never holds more than limit bytes.
LineStatus read_http_line(Stream& stream, std::string& line, std::size_t limit, std::size_t& consumed);

}  // namespace vesk
