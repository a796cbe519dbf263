/*
 * Gives body stages their default behaviour as a link in a chain of streams. A read starts the
 * stage if needed and then asks read_filtered for bytes, while closing and error queries pass
 * along to the source. Once the stage is blocked, reads give 0 and the error code tells that end
 * from a normal one. Writing, seeking and size have no meaning here and give 0 or false.
 */
#include "filtering/stream_filter.h"

#include "foundation/io/socket_error.h"
#include "foundation/web/body_error.h"

namespace vesk {

static_assert(kFilterBlockedError != kUnknownHostError && kFilterBlockedError != kBodyTruncatedError &&
                  kFilterBlockedError != kBadChunkError && kFilterBlockedError != kBadFramingError,
              "a blocked stage's code must not hide a source's own error");

StreamFilter::StreamFilter(const Filter* filter, RequestContext* owner) : FilterInstance(filter, owner) {}

StreamFilter::~StreamFilter() = default;

void StreamFilter::block() {
    // A stage blocked while still idle leaves that state here, so a later read never runs
    // on_start.
    state_ = kStreamFinished;
    FilterInstance::block();
    if (source_) close();
}

void StreamFilter::set_source(Stream* source) {
    source_ = source;
}

void StreamFilter::start() {
    if (state_ != kStreamIdle) return;
    // Set before on_start, so a read or start made from inside it does not start the stage again.
    state_ = kStreamStarted;
    on_start();
}

bool StreamFilter::changes_length() const {
    return false;
}

size_t StreamFilter::read(void* buffer, size_t count) {
    if (state_ == kStreamIdle) start();
    // Tested after start, since on_start may itself block the stage.
    if (result() == kFilterResultBlocked) return 0;
    return read_filtered(buffer, count);
}

size_t StreamFilter::write(const void*, size_t) {
    return 0;
}

int64_t StreamFilter::seek(int64_t, int) {
    return 0;
}

int64_t StreamFilter::size() {
    return 0;
}

bool StreamFilter::unget() {
    return false;
}

bool StreamFilter::flush() {
    return false;
}

void StreamFilter::close() {
    if (source_) source_->close();
}

int StreamFilter::error_code() {
    if (result() == kFilterResultBlocked) return kFilterBlockedError;
    return source_ ? source_->error_code() : 0;
}

std::string StreamFilter::error_text(int code) {
    // Chosen by the code, not by this stage's state, so a blocked code coming from an earlier
    // stage gets the same text.
    if (code == kFilterBlockedError) return "Blocked by a filter";
    return source_ ? source_->error_text(code) : Stream::error_text(code);
}

bool StreamFilter::set_error(int) {
    return true;
}

void StreamFilter::on_start() {}

size_t StreamFilter::read_filtered(void*, size_t) {
    return 0;
}

}  // namespace vesk
