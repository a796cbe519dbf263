#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/io/stream.h"

namespace vesk {

// The value of a handle that names nothing.
constexpr int kInvalidHandle = -1;

// A stream over an operating-system descriptor that it does not own (standard output and
// error, pipes; the base of the socket streams). Error codes are system error codes (errno
// values) and their texts the system's messages. One thread at a time.
class HandleStream : public Stream {
public:
    explicit HandleStream(int handle) : handle_(handle) {}

    // Streams on the process's standard output and standard error; they never close them.
    static HandleStream HandleStream_stdout();
    static HandleStream HandleStream_stderr();

    // Gives the count read (0 at the end); on failure 0 with the system code stored.
    size_t read(void* buffer, size_t count) override;
    // Gives the count written; on failure 0 with the system code stored.
    size_t write(const void* buffer, size_t count) override;
    // Any origin other than current and end counts from the start. Gives the new position,
    // -1 on failure; stores no error.
    int64_t seek(int64_t offset, int origin) override;
    // The size of the file behind the handle; 0 when it has none.
    int64_t size() override;
    int error_code() override { return error_code_; }
    // The system's message for code; "" for 0.
    std::string error_text(int code) override;
    bool set_error(int code) override;

    int handle() const { return handle_; }

protected:
    int handle_;
    int error_code_ = 0;
};

}  // namespace vesk
