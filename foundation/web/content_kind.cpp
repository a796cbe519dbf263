/*
 * Translates between content kind codes, MIME texts and file extensions with three constant
 * tables. kKinds is indexed by code and answers questions about a code; the other two are searched
 * from the top for a text. Lookups by path or Url come down to a lookup by extension, whose code
 * is then turned into a MIME text where one is wanted. No function keeps state between calls.
 */
#include "foundation/web/content_kind.h"

#include <array>

#include "foundation/io/path.h"
#include "foundation/text/text_util.h"
#include "foundation/web/url.h"

namespace vesk {

namespace {

struct KindInfo {
    std::string_view mime;
    std::string_view extension;
    int32_t major_class;
};

// Indexed directly by the code, so the rows must stay in the order of the constants in the header:
// row 8 is kContentJpeg. A new kind needs its row at its own code and a higher kContentKindCount.
constexpr std::array<KindInfo, kContentKindCount> kKinds{{
    {"*/*", "dat", kContentAny},
    {"text/*", "txt", kContentText},
    {"image/*", "gif", kContentImage},
    {"audio/*", "mp3", kContentAudio},
    {"video/*", "dat", kContentVideo},
    {"text/plain", "txt", kContentText},
    {"text/html", "html", kContentText},
    {"text/javascript", "js", kContentText},
    {"image/jpeg", "jpg", kContentImage},
    {"image/png", "png", kContentImage},
    {"image/gif", "gif", kContentImage},
    {"image/x-ms-bmp", "bmp", kContentImage},
    {"application/x-shockwave-flash", "swf", kContentImage},
    {"video/x-ms-wmv", "wmv", kContentVideo},
    {"audio/mpeg3", "mp3", kContentAudio},
}};

struct NamedKind {
    std::string_view name;
    ContentKind kind;
};

// The text of kContentMp3 ("audio/mpeg3") is deliberately not here: it looks up as kContentAny.
constexpr std::array<NamedKind, 17> kMimeKinds{{
    {"*/*", kContentAny},
    {"text/*", kContentText},
    {"image/*", kContentImage},
    {"audio/*", kContentAudio},
    {"video/*", kContentVideo},
    {"text/plain", kContentPlainText},
    {"text/html", kContentHtml},
    {"text/javascript", kContentJavascript},
    {"application/x-javascript", kContentJavascript},
    {"image/jpeg", kContentJpeg},
    {"image/png", kContentPng},
    {"image/gif", kContentGif},
    {"image/x-ms-bmp", kContentBitmap},
    {"application/x-shockwave-flash", kContentFlash},
    {"video/x-ms-wmv", kContentWmv},
    {"audio/x-mp3", kContentMp3},
    {"audio/mp3", kContentMp3},
}};

// Names here must be lower case, because the lookup lowers its argument before comparing.
constexpr std::array<NamedKind, 13> kExtensionKinds{{
    {"jpg", kContentJpeg},
    {"gif", kContentGif},
    {"png", kContentPng},
    {"bmp", kContentBitmap},
    {"swf", kContentFlash},
    {"htm", kContentHtml},
    {"html", kContentHtml},
    {"shtml", kContentHtml},
    {"", kContentHtml},
    {"txt", kContentPlainText},
    {"js", kContentJavascript},
    {"wmv", kContentWmv},
    {"mp3", kContentMp3},
}};

// Guards each index into kKinds. The code is a signed integer, so negative values must be shut out
// as well as those from kContentKindCount up.
bool known(ContentKind kind) { return kind >= 0 && kind < kContentKindCount; }

}  // namespace

std::string content_kind_mime(ContentKind kind) {
    return known(kind) ? std::string(kKinds[kind].mime) : std::string();
}

std::string content_kind_extension(ContentKind kind) {
    return known(kind) ? std::string(kKinds[kind].extension) : std::string("dat");
}

int32_t content_kind_class(ContentKind kind) { return known(kind) ? kKinds[kind].major_class : kContentAny; }

bool content_kind_is_image(ContentKind kind) { return content_kind_class(kind) == kContentImage; }

// Compares whole texts, so "text/html; charset=utf-8" gives kContentAny; callers cut the
// parameters off first.
ContentKind content_kind_of_mime(std::string_view mime) {
    for (const NamedKind& entry : kMimeKinds) {
        if (entry.name == mime) return entry.kind;
    }
    return kContentAny;
}

ContentKind content_kind_of_extension(std::string_view extension) {
    std::string lower = to_lower(extension);
    for (const NamedKind& entry : kExtensionKinds) {
        if (entry.name == lower) return entry.kind;
    }
    return kContentAny;
}

ContentKind content_kind_of_path(std::string_view path) { return content_kind_of_extension(extension_of(path)); }

// mime is overwritten in every case, so nothing the caller had in it survives an unknown
// extension.
ContentKind content_kind_of_path_with_mime(std::string_view path, std::string& mime) {
    ContentKind kind = content_kind_of_path(path);
    mime = content_kind_mime(kind);
    return kind;
}

ContentKind content_kind_of_url(const Url& url, std::string& mime) {
    return content_kind_of_path_with_mime(url.path(), mime);
}

std::string mime_of_extension(std::string_view extension) {
    // Must come before the lookup, which would take the empty extension for HTML and yield
    // "text/html".
    if (extension.empty()) return "";
    ContentKind kind = content_kind_of_extension(extension);
    if (kind == kContentAny) return "";
    std::string mime = content_kind_mime(kind);
    // Only a concrete type may be returned, so a text with a wildcard is turned into "". For
    // example, "mp3" finds kContentMp3 and passes as "audio/mpeg3".
    return mime.find('*') == std::string::npos ? mime : std::string();
}

std::string mime_of_path(std::string_view path) { return mime_of_extension(extension_of(path)); }

}  // namespace vesk
