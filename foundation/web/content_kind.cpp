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

constexpr std::array<KindInfo, kContentKindCount> kKinds{{
    {"*/*", "dat", 0},
    {"text/*", "txt", 1},
    {"image/*", "gif", 2},
    {"audio/*", "mp3", 3},
    {"video/*", "dat", 4},
    {"text/plain", "txt", 1},
    {"text/html", "html", 1},
    {"text/javascript", "js", 1},
    {"image/jpeg", "jpg", 2},
    {"image/png", "png", 2},
    {"image/gif", "gif", 2},
    {"image/x-ms-bmp", "bmp", 2},
    {"application/x-shockwave-flash", "swf", 2},
    {"video/x-ms-wmv", "wmv", 4},
    {"audio/mpeg3", "mp3", 3},
}};

struct NamedKind {
    std::string_view name;
    ContentKind kind;
};

// The text of kind 14 ("audio/mpeg3") is deliberately not here: it looks up as 0.
constexpr std::array<NamedKind, 17> kMimeKinds{{
    {"*/*", 0},
    {"text/*", 1},
    {"image/*", 2},
    {"audio/*", 3},
    {"video/*", 4},
    {"text/plain", 5},
    {"text/html", 6},
    {"text/javascript", 7},
    {"application/x-javascript", 7},
    {"image/jpeg", 8},
    {"image/png", 9},
    {"image/gif", 10},
    {"image/x-ms-bmp", 11},
    {"application/x-shockwave-flash", 12},
    {"video/x-ms-wmv", 13},
    {"audio/x-mp3", 14},
    {"audio/mp3", 14},
}};

constexpr std::array<NamedKind, 13> kExtensionKinds{{
    {"jpg", 8},
    {"gif", 10},
    {"png", 9},
    {"bmp", 11},
    {"swf", 12},
    {"htm", 6},
    {"html", 6},
    {"shtml", 6},
    {"", 6},
    {"txt", 5},
    {"js", 7},
    {"wmv", 13},
    {"mp3", 14},
}};

bool known(ContentKind kind) { return kind >= 0 && kind < kContentKindCount; }

}  // namespace

std::string content_kind_mime(ContentKind kind) {
    return known(kind) ? std::string(kKinds[kind].mime) : std::string();
}

std::string content_kind_extension(ContentKind kind) {
    return known(kind) ? std::string(kKinds[kind].extension) : std::string("dat");
}

int32_t content_kind_class(ContentKind kind) { return known(kind) ? kKinds[kind].major_class : 0; }

bool content_kind_is_image(ContentKind kind) { return content_kind_class(kind) == 2; }

ContentKind content_kind_of_mime(std::string_view mime) {
    for (const NamedKind& entry : kMimeKinds) {
        if (entry.name == mime) return entry.kind;
    }
    return 0;
}

ContentKind content_kind_of_extension(std::string_view extension) {
    std::string lower = to_lower(extension);
    for (const NamedKind& entry : kExtensionKinds) {
        if (entry.name == lower) return entry.kind;
    }
    return 0;
}

ContentKind content_kind_of_path(std::string_view path) { return content_kind_of_extension(extension_of(path)); }

ContentKind content_kind_of_path_with_mime(std::string_view path, std::string& mime) {
    ContentKind kind = content_kind_of_path(path);
    mime = content_kind_mime(kind);
    return kind;
}

ContentKind content_kind_of_url(const Url& url, std::string& mime) {
    return content_kind_of_path_with_mime(url.path(), mime);
}

std::string mime_of_extension(std::string_view extension) {
    if (extension.empty()) return "";
    ContentKind kind = content_kind_of_extension(extension);
    if (kind == 0) return "";
    std::string mime = content_kind_mime(kind);
    return mime.find('*') == std::string::npos ? mime : std::string();
}

std::string mime_of_path(std::string_view path) { return mime_of_extension(extension_of(path)); }

}  // namespace vesk
