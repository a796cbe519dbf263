// Reads sizes and types from any bytes as from an image's first bytes, a setting or a URL, and
// turns off a GIF's looping block: every answer must come without a read past the bytes, a
// found size must be one the routines can give, and the loop switch may change at most one
// byte, into "-", never the length.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "filtering/file_type.h"
#include "filtering/image_routines.h"

using namespace vesk;

namespace {

// The largest side a start-of-frame may give: high bytes of at most 50.
constexpr int32_t kLargestFrameSide = 50 * 256 + 255;

void check_frame_size(std::string_view bytes) {
    Size size;
    if (!jpeg_frame_size(bytes, size)) return;
    if (bytes.size() < 16) std::abort();
    if (size.width < 0 || size.width > kLargestFrameSide || size.height < 0 || size.height > kLargestFrameSide)
        std::abort();
}

void check_screen_size(std::string_view bytes) {
    Size size;
    if (!gif_screen_size(bytes, size)) return;
    if (bytes.size() < 16 || bytes.substr(0, 3) != "GIF") std::abort();
    if (size.width < 0 || size.width > 0xFFFF || size.height < 0 || size.height > 0xFFFF) std::abort();
}

void check_loop_switch(std::string_view bytes) {
    // A copy of exactly the input's length, so that a write past it is seen.
    std::vector<char> data(bytes.begin(), bytes.end());
    const bool found = gif_disable_loop(data);
    if (data.size() != bytes.size()) std::abort();
    size_t changed = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == bytes[i]) continue;
        if (data[i] != '-') std::abort();
        ++changed;
    }
    // An "S" found is the one byte changed; an input whose "S" was "-" already cannot hold a block.
    if (changed > 1 || (found != (changed == 1))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_frame_size(bytes);
    check_screen_size(bytes);
    Size found;
    image_size_from_data(bytes, found);
    sniff_file_type(bytes);
    check_loop_switch(bytes);

    Size parsed;
    parsed.parse(bytes);
    if (parsed.width < 0 || parsed.height < 0) std::abort();
    parsed.text();

    Size named;
    if (image_size_from_url(bytes, named) && !named.is_valid()) std::abort();
    return 0;
}
