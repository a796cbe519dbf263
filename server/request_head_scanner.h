#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/io/socket_stream.h"

namespace vesk {

// Follows the bytes of a client connection as they arrive and tells when the request head
// they begin with can be read without waiting for more: the head reader's own rules decide
// (lines end at CR LF or LF; a first line without "HTTP/" is the whole head; the empty line
// ends it; a line past the line limit, a head past the head limit, or a line of the head
// ended by a CR alone is refused). A line that ends with a CR counts only once the byte after
// the CR is known, so the reader never waits for it. A plain value used by one thread at a
// time.
class RequestHeadScanner {
public:
    enum class Verdict {
        incomplete,  // more bytes are needed
        whole,       // the head has arrived, perhaps with bytes after it
        refused,     // the reader will refuse the head from the bytes that have arrived
    };

    // Takes the next bytes of the connection; gives the verdict for everything fed since
    // the scanner was made or reset. Once the verdict is no longer incomplete, further bytes
    // do not change it.
    Verdict feed(std::string_view bytes);
    Verdict verdict() const { return verdict_; }
    // Starts over for a new head.
    void reset() { *this = RequestHeadScanner(); }

private:
    // One byte of a line other than its line end.
    void take_content(char byte);
    // The current line ended; end_bytes is the length of its line end, lone_cr whether that
    // was a CR without an LF after it.
    void end_line(size_t end_bytes, bool lone_cr);

    Verdict verdict_ = Verdict::incomplete;
    bool first_line_done_ = false;
    // The first line holds "HTTP/" (a start line); matched counts the bytes of it seen last.
    bool start_line_ = false;
    size_t matched_ = 0;
    // The last byte was a CR that ended a line; an LF right after it belongs to that line end.
    bool after_cr_ = false;
    size_t line_length_ = 0;
    // The bytes of the head's lines so far, line ends included, as the reader counts them.
    size_t head_size_ = 0;
};

// What reading the bytes that have arrived on a client connection found.
enum class Arrival {
    more_needed,  // everything that arrived was read, and the head is not whole yet
    head_ready,   // the scanner has its verdict, or the most that is read ahead has arrived
    closed,       // the client closed its side
    failed,       // the connection failed (the last socket error says why)
};

// Reads, without waiting, what has arrived on the socket into bytes (which may hold earlier
// ones), feeding each piece to scanner, until one of the Arrival cases holds; never more than
// the head limit and a line past it in all. Any thread that may read the socket.
Arrival read_arrived(SocketHandle socket, std::string& bytes, RequestHeadScanner& scanner);

}  // namespace vesk
