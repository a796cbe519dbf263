/*
 * Checks how a body's first bytes are turned into a file type, how types map to names and classes,
 * and how a set of block switches uses those classes. The cases are tables walked by a loop, so a
 * new case is a new row, and the streamed text or key names the row that failed. Sniffing takes
 * raw bytes alone, the name and class lookups take a type number, and the block set is driven
 * through its settings text. The last test sends a block set through saving and reading back
 * before it inspects the form rendered from it.
 */
#include "filtering/file_type.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"

namespace vesk {
namespace {

using namespace std::string_literals;

// The bytes, then `fill` up to 30 bytes (the fewest that are sniffed).
std::string body(std::string start, char fill = 'x') {
    // Only short input is padded: the four bytes of "PK\x03\x04" get 26 fill bytes, while a start
    // of 30 bytes or more comes back as it is. The fill matters when no signature matches, because
    // '\x01' then makes the body binary and 'x' keeps it looking like text.
    if (start.size() < kSniffMinimumBytes) start.append(kSniffMinimumBytes - start.size(), fill);
    return start;
}

// A DOS program header whose 16-bit word at offset 24 is the given value.
std::string dos_header(unsigned char offset_24) {
    // Padding to 30 bytes comes first, because offsets 24 and 25 must exist before they are
    // written.
    std::string bytes = body("MZ", '\x01');
    // The word is little-endian, so the low byte goes first and a zero high byte makes its value
    // exactly offset_24: 64 is stored as 40 00 in hex.
    bytes[24] = static_cast<char>(offset_24);
    bytes[25] = 0;
    return bytes;
}

// Near misses stand beside the matches: "GIF89a" plus 23 bytes is 29 and stays unknown, while 24
// more bytes make 30 and give GIF. An unmatched body falls to the text test, where a form feed
// makes it binary but an escape or a bell does not, and a text with no line feed stays unknown.
TEST(SniffFileType, SignaturesThenTheTextTest) {
    struct Case {
        const char* what;
        // Rows with zero bytes need the s suffix, since a plain literal would be cut at its first
        // zero when it becomes a std::string. Some literals are split, as in "\x10" "Exif",
        // because a hex escape swallows every hex digit after it and E is one.
        std::string bytes;
        FileType type;
    } cases[] = {
        {"29 bytes of a GIF", "GIF89a" + std::string(23, '\x01'), kFileTypeUnknown},
        {"30 bytes of a GIF", "GIF89a" + std::string(24, '\x01'), kFileTypeGif},
        {"an empty body", "", kFileTypeUnknown},
        {"PK 03 04", body("PK\x03\x04", '\x01'), kFileTypePkzip},
        {"PK 05 06 is no archive here", body("PK\x05\x06", '\x01'), kFileTypeBinary},
        {"MZ with 64 at offset 24", dos_header(64), kFileTypeExecutable},
        {"MZ with 32 at offset 24", dos_header(32), kFileTypeBinary},
        {"a batch file", "@ECHO OFF\r\nrem clean up\r\ndel *.tmp\r\n", kFileTypeBatch},
        {"an at-sign without echo", "mail me @ home\r\nplease, soon\r\n", kFileTypeText},
        {"a form feed in a text", "page one\r\n\x0cpage two of the long text", kFileTypeBinary},
        {"a text with an escape and a bell", "\x1b[1mbold\x1b[0m and a bell \x07\r\nnext line", kFileTypeText},
        {"a text without a line feed", body("one long line of words"), kFileTypeUnknown},
        {"a doctype page", "<!doctype html>\n<html><body>hi</body></html>", kFileTypeHtml},
        {"an html tag in capitals", body("<HTML>\n<body>"), kFileTypeHtml},
        {"a page after a blank", body(" <html>\n<body>"), kFileTypeText},
        {"a JFIF JPEG", body("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"s, '\x01'), kFileTypeJpeg},
        {"an Exif JPEG without JFIF", body("\xFF\xD8\xFF\xE1\x00\x10" "Exif\x00\x00"s, '\x01'), kFileTypeBinary},
        {"MPEG audio", body("\xFF\xFB\x90\x00"s, '\x01'), kFileTypeMp3},
        {"an MPEG stream", body("\x00\x00\x01\xBA"s, '\x01'), kFileTypeMpg},
        {"an icon", body("\x00\x00\x01\x00"s, '\x01'), kFileTypeIcon},
        {"a Windows metafile", body("\x01\x00\x09\x00"s, '\x01'), kFileTypeWmf},
        {"a Flash movie", body("FWS\x05\x10\x20\x00\x00"s, '\x01'), kFileTypeShockwave},
        {"a Flash header of no length", body("FWS\x05\x00\x00\x00\x00"s, '\x01'), kFileTypeBinary},
        {"a WAV file", body("RIFF\x24\x08\x00\x00WAVEfmt "s, '\x01'), kFileTypeWav},
        {"an AVI file", body("RIFF\x24\x08\x00\x00" "AVI LIST"s, '\x01'), kFileTypeAvi},
        {"a QuickTime movie", body("\x00\x00\x00\x20moov"s, '\x01'), kFileTypeMov},
        {"an ARJ archive", body("\x60\xEA\x26\x00\x1E\x07\x01\x00\x10\x00\x02"s, '\x01'), kFileTypeArj},
        {"a gzip stream", body("\x1F\x8B\x08\x00"s, '\x01'), kFileTypeGzip},
        {"a PDF", body("%PDF-1.4\n"), kFileTypePdf},
        {"a class file", body("\xCA\xFE\xBA\xBE\x00\x00"s, '\x01'), kFileTypeJava},
        {"a PNG", body("\x89PNG\x0D\x0A\x1A\x0A"s, '\x01'), kFileTypePng},
    };
    for (const Case& c : cases) EXPECT_EQ(sniff_file_type(c.bytes), c.type) << c.what;
}

// A type that belongs to no class is its own class, as PDF is, and so is a class constant passed
// in as a type. Numbers outside the table, 34 and -1 here, are named "Unknown" and still come back
// unchanged as their class.
TEST(FileTypeTable, NamesAndClasses) {
    struct Case {
        FileType type;
        const char* name;
        FileType type_class;
    } cases[] = {
        {kFileTypeGif, "GIF", kFileClassImage},           {kFileTypeShockwave, "Shockwave", kFileClassAnimation},
        {kFileTypeExecutable, "Executable", kFileClassExecutable},
        {kFileClassExecutable, "Executable", kFileClassExecutable},
        {kFileTypeBatch, "Batch", kFileClassExecutable},  {kFileTypeGzip, "GZIP", kFileClassArchive},
        {kFileTypeWma, "WMA", kFileClassAudio},           {kFileTypeMov, "MOV", kFileClassVideo},
        {kFileTypePdf, "PDF", kFileTypePdf},              {kFileTypeHtml, "HTML", kFileTypeHtml},
        {kFileTypeBinary, "Binary", kFileTypeBinary},     {34, "Unknown", 34},
        {-1, "Unknown", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_type_name(c.type), c.name) << c.type;
        EXPECT_EQ(file_type_class(c.type), c.type_class) << c.type;
    }
}

// Broad kinds such as image map to a class, and narrow ones such as JPEG to a single type. Both
// kContentAny and the out-of-range kContentKindCount give the unknown type.
TEST(FileTypeTable, KindsOfContentClasses) {
    struct Case {
        ContentKind kind;
        FileType type;
    } cases[] = {
        {kContentAny, kFileTypeUnknown},     {kContentText, kFileTypeText},   {kContentPlainText, kFileTypeText},
        {kContentImage, kFileClassImage},    {kContentAudio, kFileClassAudio}, {kContentVideo, kFileClassVideo},
        {kContentHtml, kFileTypeHtml},       {kContentJavascript, kFileTypeJavascript},
        {kContentJpeg, kFileTypeJpeg},       {kContentPng, kFileTypePng},     {kContentGif, kFileTypeGif},
        {kContentBitmap, kFileTypeBitmap},   {kContentFlash, kFileTypeShockwave},
        {kContentWmv, kFileTypeWmv},         {kContentMp3, kFileTypeMp3},     {kContentKindCount, kFileTypeUnknown},
    };
    for (const Case& c : cases) EXPECT_EQ(file_type_of_content_kind(c.kind), c.type) << c.kind;
}

// One sample type per switch is tried against every switch, so a type that slipped into a second
// class would show up as blocked by the wrong key.
TEST(FileTypeBlockSetTest, EachSwitchBlocksItsClassAndNothingElse) {
    struct Case {
        const char* key;
        FileType blocked;
    } cases[] = {
        {"block_executables", kFileTypeBatch}, {"block_archives", kFileTypeGzip},
        {"block_java", kFileTypeJava},         {"block_javascript", kFileTypeJavascript},
        {"block_images", kFileTypeGif},        {"block_video", kFileTypeAvi},
        {"block_animations", kFileTypeShockwave}, {"block_audio", kFileClassAudio},
    };
    // No switch covers these types, so they must pass whichever one is on.
    const FileType never[] = {kFileTypeUnknown, kFileTypeBinary, kFileTypeText, kFileTypePdf, kFileTypeHtml};
    for (const Case& c : cases) {
        // A fresh set for each row keeps the switch of an earlier row from staying on.
        FileTypeBlockSet set;
        EXPECT_TRUE(set.parse_setting(c.key, "true"));
        EXPECT_TRUE(set.is_blocked(c.blocked)) << c.key;
        for (const Case& other : cases) {
            if (other.blocked == c.blocked) continue;
            EXPECT_FALSE(set.is_blocked(other.blocked)) << c.key << " " << other.key;
        }
        for (FileType type : never) EXPECT_FALSE(set.is_blocked(type)) << c.key;
    }
    FileTypeBlockSet set;
    EXPECT_FALSE(set.parse_setting("block_pdf", "true"));
    // The return value tells whether the key is known, not whether the value made sense: "maybe"
    // is accepted for a known key and leaves the switch off.
    EXPECT_TRUE(set.parse_setting("block_archives", "maybe"));
    EXPECT_FALSE(set.archives) << "a value that is no boolean reads as off";
}

TEST(FileTypeBlockSetTest, SavedSwitchesReadBackAndTheFormTicksThem) {
    FileTypeBlockSet set;
    // "yes" is read as on, but saving writes the one spelling "true", as the expected text below
    // shows.
    set.parse_setting("block_javascript", "yes");
    StringStream out;
    set.save_settings(out);
    // The whole text is compared, so the order of the switches, the spacing and the CRLF line ends
    // are all fixed; switches that are off are written too.
    EXPECT_EQ(out.text(),
              "block_executables = false\r\nblock_archives = false\r\nblock_java = false\r\n"
              "block_javascript = true\r\nblock_audio = false\r\nblock_video = false\r\n"
              "block_animations = false\r\nblock_images = false\r\n");
    FileTypeBlockSet again;
    std::string line;
    StringStream lines(out.text());
    std::string key;
    std::string value;
    while (lines.read_line(line)) {
        // A line that does not split stops the test, since key and value would otherwise still
        // hold the previous line's text.
        ASSERT_TRUE(split_key_value(line, key, value));
        EXPECT_TRUE(again.parse_setting(key, value));
    }
    EXPECT_TRUE(again.javascript);
    EXPECT_FALSE(again.executables || again.archives || again.java || again.audio || again.video ||
                 again.animations || again.images);

    std::string form = again.render_form("File types to block");
    EXPECT_TRUE(text_starts_with(form, "<label for=\"\">File types to block:</label> <br>\r\n<table border=0 cellpadding=0>"))
        << form;
    size_t box = form.find("<input name=\"block_javascript\"");
    ASSERT_NE(box, std::string::npos) << form;
    // The text value="1" is 9 characters long, so adding 9 to its position gives that of "
    // checked". The search starts at the javascript box, which ties the first tick in the form to
    // that box or a later one.
    EXPECT_EQ(form.find(" checked"), form.find("value=\"1\" checked>", box) + 9) << form;
    EXPECT_EQ(form.find(" checked"), form.rfind(" checked")) << "only the one switch is ticked";
    EXPECT_TRUE(text_ends_with(form, "</td></tr></table><br>\r\n")) << form;
}

}  // namespace
}  // namespace vesk
