/*
 * Collects the bytes that have arrived on a socket until they hold a request head, or enough to
 * refuse one. read_arrived appends each piece to the buffer and feeds the same piece to the
 * scanner, which keeps its place between calls, so a head may be split anywhere. Buffer and
 * scanner must therefore stay paired for one head.
 */
#include "server/request_head_scanner.h"

#include <algorithm>

#include "foundation/io/socket_poller.h"
#include "foundation/web/http_message.h"

namespace vesk {

namespace {

constexpr std::string_view kStartLineMark = "HTTP/";
// The most a connection reads ahead. The scanner has its verdict before: a head's lines stay
// within the head limit, the line under way within the line limit.
constexpr size_t kMostReadAhead = kMaxHeadSize + kMaxHeadLine + 4;
constexpr size_t kReadPiece = 4096;

}  // namespace

RequestHeadScanner::Verdict RequestHeadScanner::feed(std::string_view bytes) {
    for (char byte : bytes) {
        if (verdict_ != Verdict::incomplete) break;
        // A CR waits for the next byte, which may come in a later piece: CR LF ends a line with
        // two bytes, a lone CR with one, and the byte after it then counts towards the next line.
        if (after_cr_) {
            after_cr_ = false;
            if (byte == '\n') {
                end_line(2, false);
                continue;
            }
            end_line(1, true);
            if (verdict_ != Verdict::incomplete) break;
        }
        if (byte == '\r') {
            after_cr_ = true;
        } else if (byte == '\n') {
            end_line(1, false);
        } else {
            take_content(byte);
        }
    }
    return verdict_;
}

void RequestHeadScanner::take_content(char byte) {
    // A line of exactly kMaxHeadLine bytes passes; one more content byte refuses it.
    if (line_length_ == kMaxHeadLine) {
        verdict_ = Verdict::refused;
        return;
    }
    ++line_length_;
    if (first_line_done_ || start_line_) return;
    // "HTTP/" has no part that repeats its own beginning, so a mismatch starts over.
    if (byte == kStartLineMark[matched_]) {
        start_line_ = ++matched_ == kStartLineMark.size();
    } else {
        // In "HTHTTP/" the second H fails at matched_ 2 and sets it to 1, so the mark is still
        // found.
        matched_ = byte == kStartLineMark[0] ? 1 : 0;
    }
}

void RequestHeadScanner::end_line(size_t end_bytes, bool lone_cr) {
    const size_t consumed = line_length_ + end_bytes;
    const bool empty = line_length_ == 0;
    line_length_ = 0;
    if (!first_line_done_) {
        first_line_done_ = true;
        head_size_ = consumed;
        // Without the mark in the first line, no header lines are awaited.
        if (!start_line_) {
            verdict_ = Verdict::whole;
        } else if (lone_cr) {
            verdict_ = Verdict::refused;
        }
        return;
    }
    head_size_ += consumed;
    // Tested before the empty line, so a head whose closing line exceeds the limit is refused.
    if (lone_cr || head_size_ > kMaxHeadSize) {
        verdict_ = Verdict::refused;
    } else if (empty) {
        verdict_ = Verdict::whole;
    }
}

Arrival read_arrived(SocketHandle socket, std::string& bytes, RequestHeadScanner& scanner) {
    char piece[kReadPiece];
    for (;;) {
        if (bytes.size() >= kMostReadAhead) return Arrival::head_ready;
        const size_t room = std::min(sizeof piece, kMostReadAhead - bytes.size());
        size_t got = 0;
        switch (receive_now(socket, piece, room, got)) {
            case ReceiveResult::data:
                bytes.append(piece, got);
                // A refused head is reported as ready too.
                if (scanner.feed(std::string_view(piece, got)) != RequestHeadScanner::Verdict::incomplete ||
                    bytes.size() == kMostReadAhead) {
                    return Arrival::head_ready;
                }
                break;
            case ReceiveResult::nothing: return Arrival::more_needed;
            case ReceiveResult::closed: return Arrival::closed;
            case ReceiveResult::failed: return Arrival::failed;
        }
    }
}

}  // namespace vesk
