#include "filtering/image_routines.h"

#include <algorithm>
#include <cstdint>

#include "foundation/io/path.h"
#include "foundation/web/url.h"

namespace vesk {

namespace {

// The application extension that makes a GIF loop: introducer, label, block size 11, the
// name "NETSCAPE2.0", then the sub-block of 3 bytes whose first byte 1 starts the loop count.
constexpr std::string_view kLoopBlock{"\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16};
// Where the "S" of NETSCAPE lies in the block.
constexpr size_t kLoopNameByte = 6;
// A real GIF holds its header and screen descriptor before any extension.
constexpr size_t kLoopSearchStart = 3;
// The fewest bytes in which a frame or screen size is looked for.
constexpr size_t kSizeMinimumBytes = 16;
// A start-of-frame marker, its two length bytes, the precision, then height and width.
constexpr size_t kFrameSizeBytes = 9;
// Height and width high bytes above this are no frame size (it keeps sizes below 13056).
constexpr unsigned char kLargestFrameHighByte = 50;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run of decimal digits at `at` (none gives 0), saturated at the largest 32-bit value;
// `at` moves past it.
int32_t read_digits(std::string_view text, size_t& at) {
    int64_t value = 0;
    for (; at < text.size() && is_digit(text[at]); ++at) {
        value = std::min<int64_t>(value * 10 + (text[at] - '0'), INT32_MAX);
    }
    return static_cast<int32_t>(value);
}

void skip_non_digits(std::string_view text, size_t& at) {
    while (at < text.size() && !is_digit(text[at])) ++at;
}

// At least one digit at `at`, read as read_digits does.
bool read_decimal(std::string_view text, size_t& at, int32_t& value) {
    if (at >= text.size() || !is_digit(text[at])) return false;
    value = read_digits(text, at);
    return true;
}

// Digits, "x" or "X", digits at `at`, making a valid size; `at` is left where the reading
// stopped.
bool read_size_at(std::string_view text, size_t& at, Size& size) {
    Size read;
    if (!read_decimal(text, at, read.width)) return false;
    if (at >= text.size() || (text[at] != 'x' && text[at] != 'X')) return false;
    ++at;
    if (!read_decimal(text, at, read.height) || !read.is_valid()) return false;
    size = read;
    return true;
}

// The digits right after the first occurrence of the name.
bool value_after(std::string_view text, std::string_view name, int32_t& value) {
    size_t at = text.find(name);
    if (at == std::string_view::npos) return false;
    at += name.size();
    return read_decimal(text, at, value);
}

// Width after the first width name and height after the first height name, when both make a
// valid size.
bool named_size(std::string_view text, std::string_view width_name, std::string_view height_name, Size& size) {
    Size read;
    if (!value_after(text, width_name, read.width) || !value_after(text, height_name, read.height)) return false;
    if (!read.is_valid()) return false;
    size = read;
    return true;
}

}  // namespace

bool Size::is_valid() const {
    return width >= 1 && width <= kLargestImageSide && height >= 1 && height <= kLargestImageSide;
}

void Size::parse(std::string_view text) {
    size_t at = 0;
    skip_non_digits(text, at);
    width = read_digits(text, at);
    skip_non_digits(text, at);
    height = read_digits(text, at);
}

std::string Size::text() const { return std::to_string(width) + "x" + std::to_string(height); }

bool jpeg_frame_size(std::string_view data, Size& size) {
    if (data.size() < kSizeMinimumBytes) return false;
    auto byte = [data](size_t i) { return static_cast<unsigned char>(data[i]); };
    const size_t end = data.size() - kFrameSizeBytes;
    for (size_t i = data.find('\xFF'); i < end; i = data.find('\xFF', i + 1)) {
        if ((byte(i + 1) & 0xFC) != 0xC0) continue;
        if (byte(i + 5) > kLargestFrameHighByte || byte(i + 7) > kLargestFrameHighByte) continue;
        size.width = byte(i + 7) * 256 + byte(i + 8);
        size.height = byte(i + 5) * 256 + byte(i + 6);
        return true;
    }
    return false;
}

bool gif_screen_size(std::string_view data, Size& size) {
    if (data.size() < kSizeMinimumBytes || data.substr(0, 3) != "GIF") return false;
    auto byte = [data](size_t i) { return static_cast<unsigned char>(data[i]); };
    size.width = byte(7) * 256 + byte(6);
    size.height = byte(9) * 256 + byte(8);
    return true;
}

bool image_size_from_data(std::string_view data, Size& size) {
    return jpeg_frame_size(data, size) || gif_screen_size(data, size);
}

bool gif_disable_loop(std::span<char> data) {
    std::string_view bytes(data.data(), data.size());
    size_t at = bytes.find(kLoopBlock, kLoopSearchStart);
    if (at == std::string_view::npos) return false;
    data[at + kLoopNameByte] = '-';
    return true;
}

bool is_image_content_type(std::string_view content_type) {
    return content_type.find("image") != std::string_view::npos || content_type.find("gif") != std::string_view::npos;
}

bool has_image_extension(std::string_view name) {
    for (std::string_view extension : {"jpg", "gif", "bmp", "swf"}) {
        if (has_extension(name, extension)) return true;
    }
    return false;
}

bool is_image_url(const Url& url) { return has_image_extension(url.path()); }

bool image_size_from_url(std::string_view text, Size& size) {
    size_t at = text.find("size=");
    if (at != std::string_view::npos) {
        at += 5;
        if (read_size_at(text, at, size)) return true;
    }
    if (named_size(text, "width=", "height=", size) || named_size(text, "w=", "h=", size)) return true;
    for (at = 0; at < text.size(); ++at) {
        if (read_size_at(text, at, size)) return true;
    }
    return false;
}

}  // namespace vesk
