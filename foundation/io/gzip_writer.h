#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/io/chained_stream.h"

namespace vesk {

// Compresses what is written to it into its inner stream in the gzip format (level 9).
// flush ends the gzip member; writing is not possible after that. Only writing is
// supported; seek and tell are the inner stream's, size gives 0. One thread at a time.
class GzipWriter : public ChainedStream {
public:
    // With owns set inner is deleted with the writer; otherwise it must outlive it.
    GzipWriter(Stream* inner, bool owns);
    // Ends the gzip member when flush has not, then releases inner when owned.
    ~GzipWriter() override;

    size_t read(void*, size_t) override { return 0; }
    // Gives the count of bytes taken; after any failure it takes nothing.
    size_t write(const void* buffer, size_t count) override;
    int64_t seek(int64_t offset, int origin) override { return forward_seek(offset, origin); }
    int64_t size() override { return 0; }
    bool unget() override { return false; }
    // Writes the rest of the compressed data and the gzip trailer (once), then flushes the
    // inner stream; true when both succeed.
    bool flush() override;
    void close() override {}
    // 0, a negative zlib code, or the inner stream's error code after a write.
    int error_code() override;
    // "Zlib: " and zlib's message for negative codes; others are the inner stream's texts.
    std::string error_text(int code) override;
    bool set_error(int) override { return true; }

private:
    struct State;
    bool drain();
    bool finish();

    std::unique_ptr<State> state_;
};

// Compresses the file source into a gzip file target (created or emptied). True only when
// the whole source was compressed and nothing failed; a missing source gives false and
// leaves target untouched.
bool compress_file_to_gzip(std::string_view source, std::string_view target);

}  // namespace vesk
