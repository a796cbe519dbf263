#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// Origins of Stream::seek.
constexpr int kSeekBegin = 0;
constexpr int kSeekCurrent = 1;
constexpr int kSeekEnd = 2;

// The byte-stream interface of every source and sink: files, handles, sockets, text in
// memory, buffers, compression and HTTP body codecs. Streams never throw: a failure shows as
// a short count, a false result or a non-zero error_code(). A stream is used by one thread
// at a time and takes no lock.
class Stream {
public:
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream() = default;

    // Reads up to count bytes into buffer; gives the count read, 0 at the end or on error.
    // The base gives 0.
    virtual size_t read(void* buffer, size_t count);
    // Writes up to count bytes; gives the count taken (0 on error). The base discards the
    // bytes and gives the full count.
    virtual size_t write(const void* buffer, size_t count);
    // Moves the position (origin kSeekBegin, kSeekCurrent or kSeekEnd); gives the new
    // position, or -1 when the stream cannot tell. The base gives 0.
    virtual int64_t seek(int64_t offset, int origin);
    // The position: seek(0, kSeekCurrent).
    virtual int64_t tell();
    // The size in bytes; the base gives 0.
    virtual int64_t size();
    // Steps back one byte; true when it could. The base does seek(-1, kSeekCurrent), true.
    virtual bool unget();
    // Writes out what is buffered; true on success. The base gives true.
    virtual bool flush();
    // Closes the stream. The base does nothing.
    virtual void close();
    // Writes text followed by CR LF in one write; true when all of it was taken.
    virtual bool write_line(std::string_view text);
    // Reads one line into line (without its end: CR LF, LF or a lone CR); true when a line
    // was read. A last line without a line end counts when the stream reports no error.
    virtual bool read_line(std::string& line);
    // The stream's error code, 0 for none. Codes are the concrete stream's own.
    virtual int error_code();
    // The text of a code: "" for 0; the base gives "Unknown error" for any other code.
    virtual std::string error_text(int code);
    // Stores a code where the stream keeps one; true when the code is 0. The base ignores
    // the code and gives true.
    virtual bool set_error(int code);

    // One write of the whole text; true only when the write took all of it (a short write
    // is a failure and is not retried).
    bool write_all(std::string_view text);
    // error_text(error_code()).
    std::string last_error_text();
};

// Passed as the count of copy_stream to copy until the source ends.
constexpr uint64_t kCopyUntilEnd = 0xffffffff;

// Copies count bytes (kCopyUntilEnd: until the source ends) from source to target in
// 4096-byte pieces. True when the count was copied, or when the source ended first without
// an error; false on a source error or when the target takes nothing.
bool copy_stream(Stream& source, Stream& target, uint64_t count);

// Empties text and appends everything the stream still gives; true when the stream reports
// no error at the end.
bool read_stream_to_string(Stream& stream, std::string& text);

}  // namespace vesk
