#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/io/stream.h"

namespace vesk::test {

// An inner stream with scripted behaviour: it gives its bytes at most `piece` at a time,
// counts the calls made on it, and can fail a read with an error once its data is used up,
// or refuse writes. Seeks move over the data as in a file.
class ScriptedStream : public Stream {
public:
    explicit ScriptedStream(std::string_view data = {}, size_t piece = SIZE_MAX)
        : data_(data), piece_(piece) {}

    size_t read(void* buffer, size_t count) override {
        ++reads;
        if (position_ >= data_.size()) {
            error_ = error_at_end;
            return 0;
        }
        size_t n = std::min({count, piece_, data_.size() - position_});
        std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        return n;
    }
    size_t write(const void* buffer, size_t count) override {
        ++writes;
        size_t n = std::min(count, write_limit);
        write_limit -= n;
        written.append(static_cast<const char*>(buffer), n);
        return n;
    }
    int64_t seek(int64_t offset, int origin) override {
        int64_t base = origin == kSeekCurrent ? static_cast<int64_t>(position_)
                     : origin == kSeekEnd    ? static_cast<int64_t>(data_.size())
                                             : 0;
        position_ = static_cast<size_t>(std::max<int64_t>(0, base + offset));
        return static_cast<int64_t>(position_);
    }
    bool flush() override {
        ++flushes;
        return true;
    }
    int error_code() override { return error_; }
    std::string error_text(int code) override { return code == 0 ? "" : "scripted failure"; }

    size_t position() const { return position_; }

    int error_at_end = 0;            // the error a read past the data reports
    size_t write_limit = SIZE_MAX;   // bytes that writes still take
    std::string written;
    int reads = 0;
    int writes = 0;
    int flushes = 0;

private:
    std::string data_;
    size_t piece_;
    size_t position_ = 0;
    int error_ = 0;
};

// Every line read_line gives until it gives false.
inline std::vector<std::string> read_all_lines(Stream& stream) {
    std::vector<std::string> lines;
    std::string line;
    for (int guard = 0; guard < 100000 && stream.read_line(line); ++guard) lines.push_back(line);
    return lines;
}

}  // namespace vesk::test
