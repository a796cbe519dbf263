#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/web/content_kind.h"

namespace vesk {

class Stream;

// What a body really is, whatever its Content-Type says: one of the codes below. Codes 3 to 8
// are both kinds and the classes that group the kinds (a kind known only by its class). All
// functions here are pure and may be called from any thread.
using FileType = int32_t;

constexpr FileType kFileTypeUnknown = 0;
constexpr FileType kFileTypeBinary = 1;
constexpr FileType kFileTypeText = 2;
constexpr FileType kFileClassExecutable = 3;
constexpr FileType kFileClassArchive = 4;
constexpr FileType kFileClassImage = 5;
constexpr FileType kFileClassAnimation = 6;
constexpr FileType kFileClassVideo = 7;
constexpr FileType kFileClassAudio = 8;
constexpr FileType kFileTypeJpeg = 9;
constexpr FileType kFileTypeGif = 10;
constexpr FileType kFileTypePng = 11;
constexpr FileType kFileTypeBitmap = 12;
constexpr FileType kFileTypeIcon = 13;
constexpr FileType kFileTypeShockwave = 14;
constexpr FileType kFileTypeWmf = 15;
constexpr FileType kFileTypeAvi = 16;
constexpr FileType kFileTypeMov = 17;
constexpr FileType kFileTypeMpg = 18;
constexpr FileType kFileTypeWmv = 19;
constexpr FileType kFileTypeMp3 = 20;
constexpr FileType kFileTypeOgg = 21;
constexpr FileType kFileTypeWav = 22;
constexpr FileType kFileTypeWma = 23;
constexpr FileType kFileTypeExecutable = 24;
constexpr FileType kFileTypeBatch = 25;
constexpr FileType kFileTypeGzip = 26;
constexpr FileType kFileTypePkzip = 27;
constexpr FileType kFileTypeRar = 28;
constexpr FileType kFileTypeArj = 29;
constexpr FileType kFileTypePdf = 30;
constexpr FileType kFileTypeJava = 31;
constexpr FileType kFileTypeJavascript = 32;
constexpr FileType kFileTypeHtml = 33;

// The fewest bytes that sniff_file_type tells anything from.
constexpr size_t kSniffMinimumBytes = 30;

// The kind of a body from its first bytes: a known signature, else the text test (any control
// byte other than BEL, TAB, LF, VT, CR and ESC gives Binary; a text whose first '@' starts
// "@echo" gives Batch; a text with a line feed gives Text). Fewer than 30 bytes, and a text
// without a line feed, give Unknown. Reads only the bytes given.
FileType sniff_file_type(std::string_view bytes);
// The class of a kind (kFileClassImage for kFileTypeGif); kinds without a class, and codes
// outside the table, are their own class.
FileType file_type_class(FileType type);
// The display name ("GIF", "Executable"); "Unknown" for codes outside the table.
std::string file_type_name(FileType type);
// The kind a content class stands for (text/* and text/plain: Text; image/gif: GIF; ...);
// Unknown for classes that name no kind.
FileType file_type_of_content_kind(ContentKind kind);

// The eight block switches of a filter that blocks downloads by kind, with their settings
// lines and editor form. A plain value; its owner guards it.
struct FileTypeBlockSet {
    // Whether a body of the kind is blocked: by its class (executables, archives, images,
    // animations, video, audio), or Java and Javascript by their own switches. Unknown, Binary,
    // Text, PDF and HTML are never blocked.
    bool is_blocked(FileType type) const;
    // Takes the switch keys ("block_executables", ... "block_audio"; parse_bool, default
    // false); false for any other key.
    bool parse_setting(const std::string& key, const std::string& value);
    // The eight switch lines ("true"/"false").
    void save_settings(Stream& stream) const;
    // The label and the eight check boxes in two columns.
    std::string render_form(std::string_view label) const;

    bool executables = false;
    bool archives = false;
    bool java = false;
    bool javascript = false;
    bool audio = false;
    bool video = false;
    bool animations = false;
    bool images = false;
};

}  // namespace vesk
