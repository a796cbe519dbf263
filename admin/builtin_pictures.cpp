#include "admin/builtin_pictures.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace vesk {
namespace {

constexpr unsigned char kNullImage[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0xff, 0x00, 0xc0, 0xc0,
    0xc0, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x40, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

constexpr unsigned char kNullMovie[] = {0x46, 0x57, 0x53, 0x04, 0x1e, 0x00, 0x00, 0x00, 0x78, 0x00,
                                        0x05, 0x5f, 0x00, 0x00, 0x0f, 0xa0, 0x00, 0x00, 0x0c, 0x01,
                                        0x00, 0x43, 0x02, 0xff, 0xff, 0xff, 0x40, 0x00, 0x00, 0x00};

constexpr int kFolderWidth = 17;
constexpr int kFolderHeight = 14;

// One character per pixel: '.' the transparent background, '1' the outline, '2' the
// folder's face, '3' its shaded edge.
constexpr std::array<std::string_view, kFolderHeight> kFolderPixels = {
    ".................", ".111111..........", "12222221.........", "122222221111111..",
    "1333333333333331.", "1322222222222231.", "1322222222222231.", "1322222222222231.",
    "1322222222222231.", "1322222222222231.", "1322222222222231.", "1322222222222231.",
    "1111111111111111.", "................."};

// The first colours of the table; the other entries of the 256 are black.
constexpr unsigned char kFolderColours[][3] = {
    {0xff, 0xff, 0xff}, {0x40, 0x30, 0x00}, {0xff, 0xd8, 0x60}, {0xc8, 0x98, 0x28}};

void put_word(std::string& out, int value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}

// LZW codes of 9 bits packed from the low bit up, the form a GIF image's data takes.
class GifCodeWriter {
public:
    void put(int code) {
        bits_ |= static_cast<uint32_t>(code) << bit_count_;
        bit_count_ += kCodeBits;
        while (bit_count_ >= 8) {
            data_.push_back(static_cast<char>(bits_ & 0xff));
            bits_ >>= 8;
            bit_count_ -= 8;
        }
    }
    // The packed bytes, the last partial byte included.
    std::string finish() {
        if (bit_count_ > 0) data_.push_back(static_cast<char>(bits_ & 0xff));
        return data_;
    }

    static constexpr int kCodeBits = 9;

private:
    std::string data_;
    uint32_t bits_ = 0;
    int bit_count_ = 0;
};

// The image data of 8-bit pixels as plain literal codes. A clear code comes often enough
// that the decoder's table never grows past 9-bit codes, so no compression is needed.
std::string encode_literal_lzw(const std::string& pixels) {
    constexpr int kClear = 256;
    constexpr int kEnd = 257;
    constexpr size_t kLiteralsPerClear = 100;
    GifCodeWriter writer;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (i % kLiteralsPerClear == 0) writer.put(kClear);
        writer.put(static_cast<unsigned char>(pixels[i]));
    }
    writer.put(kEnd);
    return writer.finish();
}

std::string make_folder_picture() {
    std::string gif = "GIF89a";
    put_word(gif, kFolderWidth);
    put_word(gif, kFolderHeight);
    // A global table of 256 colours (size field 7), colour resolution 8 bits.
    gif.push_back(static_cast<char>(0xf7));
    gif.push_back(0);  // background colour
    gif.push_back(0);  // no aspect ratio
    for (int colour = 0; colour < 256; ++colour) {
        for (int part = 0; part < 3; ++part) {
            const bool listed = colour < static_cast<int>(std::size(kFolderColours));
            gif.push_back(static_cast<char>(listed ? kFolderColours[colour][part] : 0));
        }
    }
    // Graphic control extension: colour 0 is transparent.
    gif.append("\x21\xf9\x04\x01\x00\x00\x00\x00", 8);
    gif.push_back(0x2c);
    put_word(gif, 0);
    put_word(gif, 0);
    put_word(gif, kFolderWidth);
    put_word(gif, kFolderHeight);
    gif.push_back(0);  // no local table, not interlaced
    std::string pixels;
    for (std::string_view row : kFolderPixels) {
        for (char c : row) pixels.push_back(static_cast<char>(c == '.' ? 0 : c - '0'));
    }
    gif.push_back(8);  // minimum code size
    const std::string data = encode_literal_lzw(pixels);
    for (size_t at = 0; at < data.size(); at += 255) {
        const std::string block = data.substr(at, 255);
        gif.push_back(static_cast<char>(block.size()));
        gif.append(block);
    }
    gif.push_back(0);  // end of the image data
    gif.push_back(0x3b);
    return gif;
}

}  // namespace

const std::string& null_image_bytes() {
    static const std::string bytes(reinterpret_cast<const char*>(kNullImage), sizeof kNullImage);
    return bytes;
}

const std::string& null_movie_bytes() {
    static const std::string bytes(reinterpret_cast<const char*>(kNullMovie), sizeof kNullMovie);
    return bytes;
}

const std::string& folder_picture_bytes() {
    static const std::string bytes = make_folder_picture();
    return bytes;
}

}  // namespace vesk
