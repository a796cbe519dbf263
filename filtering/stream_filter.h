#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "filtering/filter_instance.h"
#include "foundation/io/stream.h"

namespace vesk {

// The error code of a stream stage that was blocked: its reader sees the end of data with this
// error, so that a body cut off by a filter is never taken for a complete one. It differs from
// the program's own codes that a source may report (the socket layer's, the body readers'), so
// that a source's error keeps its own text through the stages.
constexpr int kFilterBlockedError = 65540;

// States of a StreamFilter.
constexpr int kStreamIdle = 0;
constexpr int kStreamStarted = 1;
constexpr int kStreamFinished = 2;

// A stage of the body pipeline: a readable Stream over a source stream (the previous stage or
// the message body). The first read starts it (on_start runs once); a blocked stage reads as
// the end of data and reports kFilterBlockedError. Its error code is otherwise the source's.
// Used by one worker thread.
class StreamFilter : public FilterInstance, public Stream {
public:
    StreamFilter(const Filter* filter, RequestContext* owner);
    ~StreamFilter() override;

    // Finished and blocked, then closes the source.
    void block() override;
    // The stream the stage reads; not owned.
    virtual void set_source(Stream* source);
    // Runs on_start once, on the first call.
    virtual void start();
    // True when the stage may change the body's length, so that a Content-Length must not be
    // kept. The base gives false.
    virtual bool changes_length() const;

    // The Stream side. read starts the stage when it is idle and gives 0 once blocked.
    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    int64_t seek(int64_t offset, int origin) override;
    int64_t size() override;
    bool unget() override;
    bool flush() override;
    // Closes the source.
    void close() override;
    // kFilterBlockedError once blocked, else the source's code (0 without a source).
    int error_code() override;
    std::string error_text(int code) override;
    // Ignored; gives true.
    bool set_error(int code) override;

    Stream* source() const { return source_; }
    int state() const { return state_; }

protected:
    // Runs once, when the stage starts; the base does nothing.
    virtual void on_start();
    // The stage's filtered bytes; 0 at the end. The base gives 0.
    virtual size_t read_filtered(void* buffer, size_t count);
    // Marks the stage finished (its held bytes, if any, are given out).
    void finish() { state_ = kStreamFinished; }

private:
    Stream* source_ = nullptr;
    int state_ = kStreamIdle;
};

}  // namespace vesk
