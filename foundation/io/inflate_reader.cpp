#include "foundation/io/inflate_reader.h"

#include <cstring>
#include <zlib.h>

namespace vesk {

namespace {

constexpr size_t kInputSize = 4096;
constexpr int kHeaderDetectionWindow = 47;  // 32 KiB window, zlib or gzip header detected
constexpr int kRawWindow = -15;             // 32 KiB window, no header

}  // namespace

struct InflateReader::State {
    Stream* source;
    unsigned char input[kInputSize];
    z_stream z;
    int error = 0;
    bool input_ended = false;
    bool stream_ended = false;
    bool initialised = false;
    bool raw;
    bool any_input = false;  // the source gave at least one byte
    // Set for the failures that zlib does not name itself.
    const char* message = nullptr;

    State(Stream* inner, bool raw_data) : source(inner), raw(raw_data) {
        std::memset(&z, 0, sizeof z);
    }

    void fail(int code, const char* text) {
        error = code;
        message = text;
    }

    // Reads the rest of the source and drops it, so that the source ends where its data does.
    void discard_rest() {
        input_ended = true;
        stream_ended = true;
        z.avail_in = 0;
        while (source->read(input, kInputSize) != 0) {
        }
    }
};

InflateReader::InflateReader(Stream* inner, bool owns, bool raw)
    : ChainedStream(inner, owns), state_(std::make_unique<State>(inner, raw)) {}

InflateReader::~InflateReader() {
    if (state_->initialised) inflateEnd(&state_->z);
}

size_t InflateReader::read(void* buffer, size_t count) {
    State& s = *state_;
    if (count == 0) return 0;
    // After the end of the compressed data the source must end too: anything more is an error.
    if (s.stream_ended && !s.input_ended && s.error == 0) {
        s.input_ended = true;
        if (s.source->read(s.input, kInputSize) != 0) {
            s.fail(Z_DATA_ERROR, "trailing bytes after the compressed data");
            s.discard_rest();
        } else {
            s.error = s.source->error_code();
        }
        return 0;
    }
    // zlib counts in 32 bits; a larger request is served in part.
    uInt space = count > UINT32_MAX ? UINT32_MAX : static_cast<uInt>(count);
    s.z.next_out = static_cast<Bytef*>(buffer);
    s.z.avail_out = space;
    while (s.error == 0 && !s.stream_ended) {
        if (s.z.avail_in == 0 && !s.input_ended) {
            size_t got = s.source->read(s.input, kInputSize);
            s.z.next_in = s.input;
            s.z.avail_in = static_cast<uInt>(got);
            if (got == 0) {
                s.error = s.source->error_code();
                s.input_ended = true;
            } else {
                s.any_input = true;
            }
        }
        if (!s.initialised) {
            s.initialised = true;
            int result = inflateInit2(&s.z, s.raw ? kRawWindow : kHeaderDetectionWindow);
            if (result != Z_OK) {
                s.error = result;
                break;
            }
        }
        int result = inflate(&s.z, Z_SYNC_FLUSH);
        if (result == Z_STREAM_END) {
            s.stream_ended = true;
            if (s.z.avail_in != 0) {
                s.fail(Z_DATA_ERROR, "trailing bytes after the compressed data");
                s.discard_rest();
            }
        } else if (result == Z_BUF_ERROR) {
            if (s.input_ended) {
                // An empty source is an empty body; data that stops part way is cut.
                if (s.error == 0 && s.any_input) s.fail(Z_BUF_ERROR, "compressed data ended early");
                break;
            }
        } else if (result == Z_NEED_DICT) {
            s.fail(Z_DATA_ERROR, "preset dictionary needed");
            s.discard_rest();
            break;
        } else if (result < 0) {
            s.error = result;
            s.discard_rest();
            break;
        }
        if (s.z.avail_out == 0) break;
    }
    return space - s.z.avail_out;
}

int InflateReader::error_code() { return state_->error; }

std::string InflateReader::error_text(int code) {
    if (code >= 0) return forward_error_text(code);
    const State& s = *state_;
    if (code == s.error) {
        if (s.message != nullptr) return std::string("Zlib: ") + s.message;
        if (s.z.msg != nullptr) return std::string("Zlib: ") + s.z.msg;
    }
    return "Zlib: inflate error";
}

}  // namespace vesk
