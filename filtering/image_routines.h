#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vesk {

class Url;

// The largest width or height that a valid Size may have.
constexpr int32_t kLargestImageSide = 4000;

// Width and height of an image in pixels. A plain value.
struct Size {
    // Both sides in 1..4000.
    bool is_valid() const;
    // Width and height from the first two runs of decimal digits of the text, whatever lies
    // before and between them ("120x60", "120*60", "w=120 h=60"); a missing run gives 0. A
    // run too long for 32 bits gives the largest 32-bit value, which is never valid.
    void parse(std::string_view text);
    // The width, "x" and the height ("120x60").
    std::string text() const;

    bool operator==(const Size&) const = default;

    int32_t width = 0;
    int32_t height = 0;
};

// Every function below is pure, reads only the bytes it is given and may be called from any
// thread.

// The dimensions of the first JPEG start-of-frame segment found among the bytes (marker
// 0xFF 0xC0..0xC3 with high bytes of height and width of at most 50); false when there is
// none or fewer than 16 bytes are given.
bool jpeg_frame_size(std::string_view data, Size& size);
// The logical screen size of a GIF; false unless at least 16 bytes starting "GIF" are given.
bool gif_screen_size(std::string_view data, Size& size);
// jpeg_frame_size, else gif_screen_size.
bool image_size_from_data(std::string_view data, Size& size);
// Turns off the looping of an animated GIF: the first NETSCAPE2.0 application extension that
// begins at offset 3 or later and fits whole in the bytes gets the "S" of its name changed into
// "-", so that the animation plays once. True when the block was found; the length never
// changes and nothing else is written.
bool gif_disable_loop(std::span<char> data);

// The content type contains "image" or "gif" (case-sensitive).
bool is_image_content_type(std::string_view content_type);
// The name ends in ".jpg", ".gif", ".bmp" or ".swf" (any case) after at least one byte.
bool has_image_extension(std::string_view name);
// has_image_extension of the URL's path.
bool is_image_url(const Url& url);

// A valid size named in an image's URL: after the first "size=" (as 120x60), by the first
// "width=" and "height=", by the first "w=" and "h=", or as the first digits-x-digits run that
// gives a valid size anywhere in the text. Names are case-sensitive. False when none is found.
bool image_size_from_url(std::string_view text, Size& size);

}  // namespace vesk
