#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

class Url;

// A content class, one of the codes below. Codes 1 to 4 are the major classes themselves. All
// functions here may be called from any thread.
using ContentKind = int32_t;

constexpr ContentKind kContentAny = 0;          // nothing known
constexpr ContentKind kContentText = 1;         // text/*
constexpr ContentKind kContentImage = 2;        // image/*
constexpr ContentKind kContentAudio = 3;        // audio/*
constexpr ContentKind kContentVideo = 4;        // video/*
constexpr ContentKind kContentPlainText = 5;    // text/plain
constexpr ContentKind kContentHtml = 6;         // text/html
constexpr ContentKind kContentJavascript = 7;   // text/javascript
constexpr ContentKind kContentJpeg = 8;         // image/jpeg
constexpr ContentKind kContentPng = 9;          // image/png
constexpr ContentKind kContentGif = 10;         // image/gif
constexpr ContentKind kContentBitmap = 11;      // image/x-ms-bmp
constexpr ContentKind kContentFlash = 12;       // application/x-shockwave-flash
constexpr ContentKind kContentWmv = 13;         // video/x-ms-wmv
constexpr ContentKind kContentMp3 = 14;         // audio/mpeg3

constexpr ContentKind kContentKindCount = 15;

// The MIME text of a kind ("" for an unknown code).
std::string content_kind_mime(ContentKind kind);
// The file extension of a kind ("dat" for an unknown code).
std::string content_kind_extension(ContentKind kind);
// The major class: kContentAny for none, else kContentText, kContentImage, kContentAudio or
// kContentVideo.
int32_t content_kind_class(ContentKind kind);
// The major class is kContentImage (this includes Flash).
bool content_kind_is_image(ContentKind kind);

// The kind of a lower-case MIME text without parameters, matched exactly; 0 when unknown.
ContentKind content_kind_of_mime(std::string_view mime);
// The kind of a file extension (any case); the empty extension is HTML; 0 when unknown.
ContentKind content_kind_of_extension(std::string_view extension);
// The kind of the extension of a path.
ContentKind content_kind_of_path(std::string_view path);
// The kind of a path, with its MIME text in mime ("*/*" for kind 0).
ContentKind content_kind_of_path_with_mime(std::string_view path, std::string& mime);
// The same for the path of a Url.
ContentKind content_kind_of_url(const Url& url, std::string& mime);
// The MIME text of an extension: "" for an empty or unknown extension and for the
// wildcard kinds 1 to 4.
std::string mime_of_extension(std::string_view extension);
// mime_of_extension of the path's extension.
std::string mime_of_path(std::string_view path);

}  // namespace vesk
