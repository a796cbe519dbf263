#pragma once

#include <zlib.h>

#include <string>

namespace vesk::test {

// Compresses with zlib directly, as a server would: window_bits 31 gives gzip, 15 the zlib
// header, -15 raw deflate. "" when zlib refuses.
inline std::string zlib_compress(const std::string& data, int window_bits, int level = 9) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const bool finished = deflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(finished ? z.total_out : 0);
    deflateEnd(&z);
    return out;
}

}  // namespace vesk::test
