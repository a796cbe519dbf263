#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace vesk::test {

// The pictures of tests/fixtures/images (made by scripts/make-image-fixtures): still.gif and
// animated.gif (20 by 10), picture.png (30 by 20), baseline.jpg and progressive.jpg (100 by
// 100). "" for a missing file.
inline std::string image_fixture(const std::string& name) {
    return read_file(std::string(VESK_SOURCE_DIR) + "/tests/fixtures/images/" + name);
}

inline std::string animated_gif() { return image_fixture("animated.gif"); }

// Where the GIF's looping block (its NETSCAPE2.0 application extension) begins; npos when it
// has none.
inline size_t loop_block_offset(const std::string& gif) {
    size_t name = gif.find("NETSCAPE2.0");
    return name == std::string::npos || name < 3 ? std::string::npos : name - 3;
}

// The GIF with the "S" of its looping block turned into "-", as a player no longer knows it.
inline std::string without_loop(std::string gif) {
    size_t block = loop_block_offset(gif);
    if (block != std::string::npos) gif[block + 6] = '-';
    return gif;
}

// A GIF comment extension of exactly `length` bytes (at least 5): introducer, label, sub-blocks
// of ' ' bytes, terminator.
inline std::string gif_comment(size_t length) {
    std::string comment = "\x21\xFE";
    // What the sub-blocks take, each with its size byte.
    for (size_t left = length - 3; left > 0;) {
        size_t piece = std::min<size_t>(left - 1, 200);
        // A single byte left over could not make a sub-block of its own.
        if (left - piece - 1 == 1) --piece;
        comment += static_cast<char>(piece);
        comment.append(piece, ' ');
        left -= piece + 1;
    }
    comment += '\0';
    return comment;
}

// The animated GIF with a comment put before its first extension, so that its looping block
// begins at the offset (32 or more).
inline std::string gif_with_loop_block_at(size_t offset) {
    std::string gif = animated_gif();
    // Header, screen descriptor and the colour table of two entries.
    const size_t first_extension = 19;
    size_t block = loop_block_offset(gif);
    return gif.substr(0, first_extension) + gif_comment(offset - block) + gif.substr(first_extension);
}

}  // namespace vesk::test
