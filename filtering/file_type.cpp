/*
 * Recognises a body's file type from its first bytes and reduces types to the classes that the
 * block switches work on. sniff_file_type tries the signature table, then the four bytes at offset
 * 4, then the text test, and returns at the first match. The type table gives each value its name
 * and class, and FileTypeBlockSet picks its switch by that class. Its setting keys are shared by
 * the reader, the writer and the form.
 */
#include "filtering/file_type.h"

#include <array>

#include "filtering/filter.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"

namespace vesk {

namespace {

struct TypeInfo {
    const char* name;
    FileType type_class;
};

// Indexed by the value of FileType, so the rows must stay in the order of those values, and a new
// type needs both a row and a larger array size. PDF, Java, Javascript and HTML have no wider
// class and stand for themselves.
constexpr std::array<TypeInfo, 34> kTypes{{
    {"Unknown", kFileTypeUnknown},
    {"Binary", kFileTypeBinary},
    {"Text", kFileTypeText},
    {"Executable", kFileClassExecutable},
    {"Archive", kFileClassArchive},
    {"Image", kFileClassImage},
    {"Animation", kFileClassAnimation},
    {"Video", kFileClassVideo},
    {"Audio", kFileClassAudio},
    {"JPEG", kFileClassImage},
    {"GIF", kFileClassImage},
    {"PNG", kFileClassImage},
    {"Bitmap", kFileClassImage},
    {"Icon", kFileClassImage},
    {"Shockwave", kFileClassAnimation},
    {"WMF", kFileClassImage},
    {"AVI", kFileClassVideo},
    {"MOV", kFileClassVideo},
    {"MPG", kFileClassVideo},
    {"WMV", kFileClassVideo},
    {"MP3", kFileClassAudio},
    {"OGG", kFileClassAudio},
    {"WAV", kFileClassAudio},
    {"WMA", kFileClassAudio},
    {"Executable", kFileClassExecutable},
    {"Batch", kFileClassExecutable},
    {"GZIP", kFileClassArchive},
    {"PKZIP", kFileClassArchive},
    {"RAR", kFileClassArchive},
    {"ARJ", kFileClassArchive},
    {"PDF", kFileTypePdf},
    {"Java", kFileTypeJava},
    {"Javascript", kFileTypeJavascript},
    {"HTML", kFileTypeHtml},
}};

// Guards the table index against negative and too large values.
bool known(FileType type) { return type >= 0 && static_cast<size_t>(type) < kTypes.size(); }

using Bytes = const unsigned char*;

// A signature: the bytes a body starts with and a test of further bytes (offsets below 30,
// which every sniffed body holds).
struct Signature {
    std::string_view start;
    bool (*holds)(Bytes b);
    FileType type;
};

std::string_view text_at(Bytes b, size_t offset, size_t n) {
    return std::string_view(reinterpret_cast<const char*>(b) + offset, n);
}

bool always(Bytes) { return true; }
bool bytes_at(Bytes b, size_t offset, std::string_view what) { return text_at(b, offset, what.size()) == what; }
// Separates two rows with a common start: 00 00 01 BA passes, while 00 00 01 00 fails and goes on
// to the icon row.
bool mpeg_stream(Bytes b) { return b[3] >= 0xB0; }
// Looks behind the "<!" in either letter case; a body that starts with "<!--" fails here and goes
// on to the later tests.
bool doctype(Bytes b) { return starts_with_nocase(text_at(b, 2, 4), "DOCT", 4); }
bool html_tag(Bytes b) { return starts_with_nocase(text_at(b, 1, 4), "HTML", 4); }
// Ordinary text that happens to begin with BM has no zero byte, so this keeps it from passing as
// an image.
bool bitmap(Bytes b) { return b[6] == 0; }
// Byte 3 is the version, here below 30, and bytes 4 to 7 are the length, low byte first. A zero
// top byte with a non-zero lower one means a length from 1 to 16777215.
bool flash(Bytes b) { return b[3] < 0x1E && b[7] == 0 && (b[4] != 0 || b[5] != 0 || b[6] != 0); }
// Joins two bytes, the low one first: 0x40 and 0x00 give 64, the smallest value that passes.
bool dos_program(Bytes b) { return (b[24] | (b[25] << 8)) >= 64; }
bool wave(Bytes b) { return bytes_at(b, 8, "WAV"); }
bool video_interleave(Bytes b) { return bytes_at(b, 8, "AVI"); }
bool arj(Bytes b) { return b[10] == 0x02; }
// Needs the top three bits set, which with the FF in front makes the eleven set bits of an MPEG
// audio frame sync. FF D8 fails, so a JPEG gets on to its own row.
bool mpeg_audio(Bytes b) { return b[1] >= 0xE0; }
bool jfif(Bytes b) { return bytes_at(b, 6, "JFIF"); }

using namespace std::string_view_literals;

// The first row that matches wins, so the order counts where starts overlap. The sv suffix keeps
// the zero bytes of the literals; a conversion from a plain C string would stop at the first one.
const Signature kSignatures[] = {
    {"\x00\x00\x01"sv, mpeg_stream, kFileTypeMpg},
    {"\x00\x00\x01\x00"sv, always, kFileTypeIcon},
    {"\x01\x00\x09"sv, always, kFileTypeWmf},
    {"\x1F\x8B"sv, always, kFileTypeGzip},
    {"%PDF-"sv, always, kFileTypePdf},
    {"\x30\x26\xB2"sv, always, kFileTypeWmv},
    {"<!"sv, doctype, kFileTypeHtml},
    {"<"sv, html_tag, kFileTypeHtml},
    {"BM"sv, bitmap, kFileTypeBitmap},
    {"FWS"sv, flash, kFileTypeShockwave},
    {"GIF"sv, always, kFileTypeGif},
    {"ID3"sv, always, kFileTypeMp3},
    {"MZ"sv, dos_program, kFileTypeExecutable},
    {"OggS"sv, always, kFileTypeOgg},
    {"PK\x03"sv, always, kFileTypePkzip},
    {"RIF"sv, wave, kFileTypeWav},
    {"RIF"sv, video_interleave, kFileTypeAvi},
    {"Rar!\x1A"sv, always, kFileTypeRar},
    {"\x60\xEA"sv, arj, kFileTypeArj},
    {"\x89PNG\x0D"sv, always, kFileTypePng},
    {"\xCA\xFE\xBA\xBE"sv, always, kFileTypeJava},
    {"\xFF"sv, mpeg_audio, kFileTypeMp3},
    {"\xFF\xD8"sv, jfif, kFileTypeJpeg},
};

// Control bytes that no text holds; BEL, TAB, LF, VT, CR and ESC do.
bool is_binary_byte(unsigned char c) {
    // Bytes from 0x20 up, those above 0x7F included, are not binary, so UTF-8 text passes.
    return c <= 0x06 || c == 0x08 || c == 0x0C || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// The text test, and the batch file among texts.
FileType sniff_text(std::string_view bytes) {
    bool has_line_feed = false;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (is_binary_byte(byte)) return kFileTypeBinary;
        if (byte == '\n') has_line_feed = true;
    }
    // Leaves out the last five bytes so that "echo" can follow the '@': of 90 bytes the first 85
    // are searched, and an '@' at index 84 still has 85 to 88 behind it. Only the first '@' is
    // tried. A size below 5 would wrap the subtraction, so the minimum in sniff_file_type must not
    // drop under that.
    size_t at = bytes.substr(0, bytes.size() - 5).find('@');
    if (at != std::string_view::npos && starts_with_nocase(bytes.substr(at + 1), "echo", 4)) return kFileTypeBatch;
    // Text without a line feed stays Unknown, which detect_file_type takes as nothing learned.
    return has_line_feed ? kFileTypeText : kFileTypeUnknown;
}

}  // namespace

FileType sniff_file_type(std::string_view bytes) {
    // Must come before the table, as the tests read fixed offsets without looking at the size.
    if (bytes.size() < kSniffMinimumBytes) return kFileTypeUnknown;
    auto b = reinterpret_cast<Bytes>(bytes.data());
    for (const Signature& signature : kSignatures) {
        if (text_starts_with(bytes, signature.start) && signature.holds(b)) return signature.type;
    }
    // QuickTime files put a four-byte size in front of the box name, hence offset 4.
    std::string_view box = bytes.substr(4, 4);
    if (box == "mdat" || box == "moov") return kFileTypeMov;
    return sniff_text(bytes);
}

FileType file_type_class(FileType type) { return known(type) ? kTypes[static_cast<size_t>(type)].type_class : type; }

std::string file_type_name(FileType type) { return known(type) ? kTypes[static_cast<size_t>(type)].name : "Unknown"; }

FileType file_type_of_content_kind(ContentKind kind) {
    switch (kind) {
        case kContentText:
        case kContentPlainText: return kFileTypeText;
        case kContentImage: return kFileClassImage;
        case kContentAudio: return kFileClassAudio;
        case kContentVideo: return kFileClassVideo;
        case kContentHtml: return kFileTypeHtml;
        case kContentJavascript: return kFileTypeJavascript;
        case kContentJpeg: return kFileTypeJpeg;
        case kContentPng: return kFileTypePng;
        case kContentGif: return kFileTypeGif;
        case kContentBitmap: return kFileTypeBitmap;
        case kContentFlash: return kFileTypeShockwave;
        case kContentWmv: return kFileTypeWmv;
        case kContentMp3: return kFileTypeMp3;
        default: return kFileTypeUnknown;
    }
}

bool FileTypeBlockSet::is_blocked(FileType type) const {
    // Compares classes, not types: a GIF becomes the image class and follows the images switch.
    // PDF, HTML, Text, Binary and Unknown have no switch and are never blocked.
    switch (file_type_class(type)) {
        case kFileClassExecutable: return executables;
        case kFileClassArchive: return archives;
        case kFileClassImage: return images;
        case kFileClassAnimation: return animations;
        case kFileClassVideo: return video;
        case kFileClassAudio: return audio;
        case kFileTypeJava: return java;
        case kFileTypeJavascript: return javascript;
        default: return false;
    }
}

bool FileTypeBlockSet::parse_setting(const std::string& key, const std::string& value) {
    bool* target = nullptr;
    if (key == "block_executables") target = &executables;
    else if (key == "block_archives") target = &archives;
    else if (key == "block_java") target = &java;
    else if (key == "block_javascript") target = &javascript;
    else if (key == "block_images") target = &images;
    else if (key == "block_video") target = &video;
    else if (key == "block_animations") target = &animations;
    else if (key == "block_audio") target = &audio;
    // False tells the caller that the key is none of these eight; no member has changed then.
    if (!target) return false;
    *target = parse_bool(value, false);
    return true;
}

void FileTypeBlockSet::save_settings(Stream& stream) const {
    // These keys have to match those that parse_setting compares, or a saved switch would not be
    // read back.
    write_setting_bool(stream, "block_executables", executables);
    write_setting_bool(stream, "block_archives", archives);
    write_setting_bool(stream, "block_java", java);
    write_setting_bool(stream, "block_javascript", javascript);
    write_setting_bool(stream, "block_audio", audio);
    write_setting_bool(stream, "block_video", video);
    write_setting_bool(stream, "block_animations", animations);
    write_setting_bool(stream, "block_images", images);
}

std::string FileTypeBlockSet::render_form(std::string_view label) const {
    std::string html = html_label(std::string(label) + ":", "");
    html.append("<br>\r\n<table border=0 cellpadding=0>\r\n<tr valign=\"top\"><td>");
    // A browser submits the value 1 for a ticked box and nothing at all for an unticked one.
    html.append(html_checkbox("Executables", "block_executables", "1", executables)).append("<br>\r\n");
    html.append(html_checkbox("Archives", "block_archives", "1", archives)).append("<br>\r\n");
    html.append(html_checkbox("Java", "block_java", "1", java)).append("<br>\r\n");
    html.append(html_checkbox("Javascript", "block_javascript", "1", javascript));
    html.append("\r\n</td><td>\r\n");
    html.append(html_checkbox("Audio", "block_audio", "1", audio)).append("<br>\r\n");
    html.append(html_checkbox("Video", "block_video", "1", video)).append("<br>\r\n");
    html.append(html_checkbox("Animations", "block_animations", "1", animations)).append("<br>\r\n");
    html.append(html_checkbox("Images", "block_images", "1", images));
    html.append("</td></tr></table><br>\r\n");
    return html;
}

}  // namespace vesk
