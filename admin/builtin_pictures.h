#pragma once

#include <string>

namespace vesk {

// The pictures the proxy serves from memory: made once on first use and kept until the
// process ends. Any thread.

// The 43-byte GIF89a of one transparent pixel that stands in for a blocked image.
const std::string& null_image_bytes();
// The 30-byte SWF movie of one empty white frame that stands in for a blocked movie.
const std::string& null_movie_bytes();
// The 17 x 14 GIF89a folder picture of the FTP directory listings.
const std::string& folder_picture_bytes();

}  // namespace vesk
