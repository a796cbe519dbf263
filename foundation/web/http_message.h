#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class Stream;

// One header name with its values.
struct HeaderNode {
    std::string key;                  // the name in lower case
    std::string name;                 // the name as first written
    std::vector<std::string> values;  // in the order they were added
    HeaderNode* next = nullptr;       // next node of the same hash chain

    // The value at index, which must exist.
    const std::string& value(std::size_t index) const { return values[index]; }
};

// Why read_head refused a head, so that the caller can answer 400 instead of just closing.
enum class HeadError {
    none,
    line_too_long,         // a start line longer than kMaxHeadLine
    header_line_too_long,  // a header line longer than kMaxHeadLine
    head_too_long,  // a head longer than kMaxHeadSize
    bad_framing,    // the body length cannot be told without a guess (see has_valid_framing)
    lone_cr,        // a line ended by a CR without an LF, which a next hop may read as no line end
};

// Longest start line or header line read_head takes, without its line end.
constexpr std::size_t kMaxHeadLine = 16 * 1024;
// Longest head read_head takes, line ends included.
constexpr std::size_t kMaxHeadSize = 64 * 1024;

// -1, 0 or 1 comparing the versions (major_a, minor_a) and (major_b, minor_b), major first.
int http_version_compare(int32_t major_a, int32_t minor_a, int32_t major_b, int32_t minor_b);

// The head of an HTTP/1.x message: a start line (given by the subclasses) and headers kept
// with their names as received, in the order received, each with one or more values,
// looked up ignoring ASCII case. It owns its headers. A message belongs to one thread.
class HttpMessage {
public:
    HttpMessage();
    HttpMessage(const HttpMessage& other);
    HttpMessage& operator=(const HttpMessage& other);
    virtual ~HttpMessage();

    // The start-line text; the base gives "".
    virtual std::string start_line() const;
    // Takes a start line apart; the base does nothing.
    virtual void parse_start_line(const std::string& line);
    // Whether the connection stays open after this message: below HTTP/1.1 only when
    // Connection or Proxy-Connection begins with "Keep-Alive"; from 1.1 on unless one of
    // them begins with "Close" (ignoring case).
    virtual bool keep_alive() const;

    // The header of that name, or null. The node stays owned by the message.
    HeaderNode* find_header(std::string_view name) const;
    // The header of that name, made when missing (name kept exactly as passed, no values,
    // last in order).
    HeaderNode* get_or_create_header(std::string_view name);
    // Appends one value to the header, making it when missing.
    void add_header(std::string_view name, std::string_view value);
    // Gives the header exactly this one value; an existing one keeps its place and name.
    void set_header(std::string_view name, std::string_view value);
    // Removes the header with all its values; nothing happens when it is missing.
    void remove_header(std::string_view name);
    void clear_headers();

    // Removes every header that a Connection value names (names separated by ',', blanks
    // around them ignored): they were meant for one hop only. Host and the headers that frame
    // or code the body (Content-Length, Transfer-Encoding, Content-Encoding) stay whatever is
    // listed, since the message is still relayed by them. Connection itself stays.
    void remove_connection_listed_headers();

    // The first value of the header; fallback when it is missing or has no values.
    std::string header(std::string_view name, std::string_view fallback = {}) const;
    // True when the first value ("" when missing) begins with text, ignoring case.
    bool header_equals(std::string_view name, std::string_view text) const;
    // The first Content-Length value read leniently as a decimal number (blanks skipped, an
    // optional sign, digits up to the first other byte, no digits giving 0; a number too
    // large for 64 bits gives the largest); fallback when it is missing or empty.
    int64_t content_length(int64_t fallback) const;

    // True when the body's length can be told without a guess: Transfer-Encoding, when
    // present, is exactly "chunked" once and there is no Content-Length beside it; every
    // Content-Length value is a plain decimal number (a list of equal numbers counts as one)
    // and all of them agree; no header names either of the two with blanks around it.
    bool has_valid_framing() const;

    // The headers in their order; the nodes stay owned by the message.
    const std::vector<std::unique_ptr<HeaderNode>>& header_order() const { return header_order_; }

    // Reads a head from the stream: the start line and the header lines up to an empty line,
    // each ended by CR LF or LF. A first line without "HTTP/" is pushed back into the stream
    // (as far as the stream can unget) and parse_start_line gets "". Lines without ':'
    // continue the previous header when they begin with a blank or a tab, and are ignored
    // otherwise. Gives false when no line could be read, when the stream holds an error
    // afterwards, or when the head is refused (head_error() then says why). Frees all earlier
    // headers first.
    bool read_head(Stream& stream);
    // Why the last read_head refused the head; HeadError::none when it did not.
    HeadError head_error() const { return head_error_; }

    // Writes the start line, one "name: value" line per value in order, and an empty line,
    // each with CR LF; a CR or LF that code put into a line is written as a blank. Gives the
    // result of writing the empty line.
    bool write_head(Stream& stream) const;

    // The writer of a body of this head over stream: a chunk encoder when Transfer-Encoding
    // begins with "chunked" (ignoring case), else a pass-through writer. Owned by the caller;
    // stream must outlive it. Destroying a chunk encoder ends the body.
    std::unique_ptr<Stream> open_body_writer(Stream& stream) const;

    int32_t major = 1;
    int32_t minor = 0;

protected:
    // The body reader over connection: the framing layer (chunked, or Content-Length with
    // default_length when it is missing), an inflater for the content coding, and a 4096-byte
    // buffer on top; a reader of nothing reporting kBadFramingError without valid framing.
    std::unique_ptr<Stream> open_framed_body_reader(Stream& connection, int64_t default_length) const;

private:
    static constexpr std::size_t kBucketCount = 23;

    void copy_headers_from(const HttpMessage& other);

    std::vector<std::unique_ptr<HeaderNode>> header_order_;
    std::array<HeaderNode*, kBucketCount> header_buckets_{};
    HeadError head_error_ = HeadError::none;
};

// The start line of a message.
std::string object_text(const HttpMessage& message);

}  // namespace vesk
