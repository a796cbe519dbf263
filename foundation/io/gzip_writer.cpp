/*
 * Compresses written bytes with zlib and passes the result to an inner stream. Input goes through
 * deflate into a fixed output buffer, which drain empties into the sink whenever it is full and
 * again at the end. The first error is kept in the shared State and stops all further compression
 * and draining. The file helper chains a source file, this writer, a buffered stream and the
 * target file.
 */
#include "foundation/io/gzip_writer.h"

#include <cstring>
#include <zlib.h>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"

namespace vesk {

namespace {

constexpr size_t kOutputSize = 8192;
constexpr int kLevel = 9;
// 15 window bits plus 16, which makes zlib write a gzip header and trailer.
constexpr int kGzipWindow = 31;  // 32 KiB window with the gzip wrapper
constexpr int kMemLevel = 8;

}  // namespace

struct GzipWriter::State {
    Stream* sink;
    int error = 0;
    // deflateEnd may run only after a successful init.
    bool initialised = false;
    bool finished = false;  // the gzip trailer has been produced
    const char* message = nullptr;
    unsigned char output[kOutputSize];
    z_stream z;

    explicit State(Stream* inner) : sink(inner) {
        // Null allocator fields make zlib use its default ones.
        std::memset(&z, 0, sizeof z);
        error = deflateInit2(&z, kLevel, Z_DEFLATED, kGzipWindow, kMemLevel, Z_DEFAULT_STRATEGY);
        initialised = error == Z_OK;
        z.next_out = output;
        z.avail_out = kOutputSize;
    }

    void fail(int code, const char* text) {
        error = code;
        message = text;
    }
};

GzipWriter::GzipWriter(Stream* inner, bool owns)
    : ChainedStream(inner, owns), state_(std::make_unique<State>(inner)) {}

GzipWriter::~GzipWriter() {
    // Has to happen in this body, while the inner stream still exists and State is alive.
    flush();
    finish();
    if (state_->initialised) deflateEnd(&state_->z);
}

bool GzipWriter::drain() {
    State& s = *state_;
    if (s.error != 0) return false;
    // The bytes waiting are the part of the buffer no longer available: avail_out 8000 means 8192
    // - 8000 = 192.
    size_t filled = kOutputSize - s.z.avail_out;
    size_t done = 0;
    while (done < filled) {
        size_t wrote = s.sink->write(s.output + done, filled - done);
        s.error = s.sink->error_code();
        if (s.error != 0) return false;
        // No data and no error would otherwise repeat this loop forever.
        if (wrote == 0) {
            s.fail(Z_ERRNO, "the target stream took no data");
            return false;
        }
        done += wrote;
    }
    s.z.next_out = s.output;
    s.z.avail_out = kOutputSize;
    return true;
}

size_t GzipWriter::write(const void* buffer, size_t count) {
    State& s = *state_;
    if (count == 0 || s.error != 0) return 0;
    if (s.finished) {
        // The error stays, so a later flush reports failure too.
        s.fail(Z_STREAM_ERROR, "write after the end of the gzip stream");
        return 0;
    }
    // zlib counts in 32 bits; a larger write is taken in part.
    uInt length = count > UINT32_MAX ? UINT32_MAX : static_cast<uInt>(count);
    s.z.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
    s.z.avail_in = length;
    while (s.z.avail_in != 0) {
        if (s.z.avail_out == 0 && !drain()) break;
        int result = deflate(&s.z, Z_NO_FLUSH);
        // Without room to spare zlib cannot go on; with room it means no progress is possible.
        if (result == Z_BUF_ERROR && s.z.avail_out == 0) continue;
        if (result < 0) {
            s.error = result;
            break;
        }
    }
    // Counts input that deflate consumed; its compressed form may still wait in zlib or in the
    // output buffer.
    size_t taken = length - s.z.avail_in;
    s.z.next_in = nullptr;
    s.z.avail_in = 0;
    return taken;
}

// Each round starts with an empty buffer. If 20000 bytes are left to come out, deflate fills 8192
// twice, then gives 3616 with Z_STREAM_END, and the last drain sends those. Called again after
// success, it finds nothing to send and gives true.
bool GzipWriter::finish() {
    State& s = *state_;
    if (s.error != 0) return false;
    while (!s.finished) {
        if (!drain()) return false;
        int result = deflate(&s.z, Z_FINISH);
        if (result == Z_STREAM_END) {
            s.finished = true;
        } else if (result < 0 && result != Z_BUF_ERROR) {
            s.error = result;
            // Room left without Z_STREAM_END means that deflate has stopped making progress.
            return false;
        } else if (s.z.avail_out != 0) {
            s.fail(Z_STREAM_ERROR, "the gzip stream could not be ended");
            return false;
        }
    }
    return drain();
}

bool GzipWriter::flush() {
    bool finished = finish();
    // Runs even when finish failed, so that data already handed to the inner stream is still
    // pushed on.
    bool flushed = forward_flush();
    return finished && flushed;
}

int GzipWriter::error_code() { return state_->error; }

std::string GzipWriter::error_text(int code) {
    // Zlib's failure codes are negative, so the sign tells them from the inner stream's codes.
    if (code >= 0) return forward_error_text(code);
    const State& s = *state_;
    if (code == s.error) {
        if (s.message != nullptr) return std::string("Zlib: ") + s.message;
        if (s.z.msg != nullptr) return std::string("Zlib: ") + s.z.msg;
    }
    return "Zlib: deflate error";
}

bool compress_file_to_gzip(std::string_view source, std::string_view target) {
    FileStream input(source, kFileModeReadExisting);
    if (!input.is_open()) return false;
    FileStream output(target, kFileModeRewrite);
    if (!output.is_open()) return false;
    // Declared after output, so it is destroyed first, while the file that the buffer writes to
    // still exists. The writer owns the buffer; the buffer does not own output.
    GzipWriter writer(new BufferedStream(&output, false, kDefaultBufferSize), true);
    char piece[4096];
    for (;;) {
        size_t got = input.read(piece, sizeof piece);
        if (got == 0) break;
        if (writer.write(piece, got) < got) return false;
    }
    bool flushed = writer.flush();
    // A read of 0 means end or failure, and only the input's error code tells which. The output's
    // code is meaningful only after the flush has pushed out the buffered bytes.
    return flushed && input.error_code() == 0 && output.error_code() == 0;
}

}  // namespace vesk
