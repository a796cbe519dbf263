/*
 * Tests IniFile as an ordered store of sections and keys that is read from and written to streams
 * and files. Most tests feed text through read_text, query or change the current section, and
 * compare the whole output of written. That output has a fixed form, with sorted sections and
 * keys, CR LF line ends and an empty line between sections, so string equality is enough. get, set
 * and erase act on the section chosen last by set_section, which makes the order of those calls
 * matter.
 */
#include "foundation/text/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/io/string_stream.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

// Expects the write to succeed, so it suits only stores and streams where failure is not the
// point.
std::string written(const IniFile& ini) {
    StringStream out;
    EXPECT_TRUE(ini.write(out));
    return out.text();
}

IniFile read_text(const std::string& text) {
    IniFile ini;
    StringStream in(text);
    EXPECT_TRUE(ini.read(in));
    return ini;
}

// A stream that takes a fixed number of lines and then fails every write.
class FullStream : public Stream {
public:
    explicit FullStream(int lines) : lines_(lines) {}
    size_t write(const void*, size_t count) override { return lines_-- > 0 ? count : 0; }
    // Below zero, lines_ holds the negated number of refused writes.
    int failed_writes() const { return lines_ < 0 ? -lines_ : 0; }

private:
    int lines_;
};

TEST(IniFileTests, StateLinesRoundTripInKeyOrderWithoutHeader) {
    IniFile ini = read_text("pid=\r\nstopped=2006-01-02 10:00:00\r\nfilters_checksum=4711\r\n");
    // A key with an empty value is present, so get returns the empty text and not the default.
    EXPECT_EQ(ini.get("pid", "none"), "");
    EXPECT_EQ(ini.get("stopped"), "2006-01-02 10:00:00");
    EXPECT_EQ(ini.get_int("filters_checksum", 0), 4711);
    EXPECT_EQ(written(ini), "filters_checksum=4711\r\npid=\r\nstopped=2006-01-02 10:00:00\r\n");
}

TEST(IniFileTests, ReadSkipsCommentsAndTrimsNamesAndValues) {
    // The lone CR after "value " must end its line. Otherwise the value would run on into "; x=1"
    // instead of that text being a comment. Only the first '=' splits, which leaves "b = c" as the
    // value of a.
    IniFile ini = read_text(
        " ; comment\n"
        "\n"
        "a = b = c\n"
        "no equals sign\n"
        "\t name\t=\tvalue \r"
        "; x=1\n"
        "last=line");
    EXPECT_EQ(ini.get("a"), "b = c");
    EXPECT_EQ(ini.get("name"), "value");
    EXPECT_EQ(ini.get("last"), "line");
    EXPECT_EQ(ini.get("x", "absent"), "absent");
    EXPECT_EQ(ini.get("no equals sign", "absent"), "absent");
    // Comments, empty lines and lines without '=' are not kept, so a read followed by a write
    // drops them.
    EXPECT_EQ(written(ini), "a=b = c\r\nlast=line\r\nname=value\r\n");
}

TEST(IniFileTests, SectionsAreWrittenInKeyOrderAfterAnEmptyLine) {
    IniFile ini = read_text("[s2]\ny=2\n[s1]\nx=1\n");
    EXPECT_EQ(written(ini), "[s1]\r\nx=1\r\n\r\n[s2]\r\ny=2\r\n");
    // Values outside any section come first, without a header.
    ini.set_section("");
    ini.set("top", "0");
    EXPECT_EQ(written(ini), "top=0\r\n\r\n[s1]\r\nx=1\r\n\r\n[s2]\r\ny=2\r\n");
}

TEST(IniFileTests, SectionHeaders) {
    // The first header lacks its closing bracket and still opens section "main".
    IniFile ini = read_text("[main\nx=1\n[two words ]\ny=2\n[a/b]\nz=3\n[]\nw=4\n");
    ini.set_section("main");
    EXPECT_EQ(ini.get("x"), "1");
    ini.set_section("two words ");  // not trimmed further
    EXPECT_EQ(ini.get("y"), "2");
    ini.set_section("a/b");  // a section name may hold '/'
    EXPECT_EQ(ini.get("z"), "3");
    ini.set_section("");
    EXPECT_EQ(ini.get("w"), "4");  // "[]" is the unnamed section
    EXPECT_EQ(written(ini), "w=4\r\n\r\n[a/b]\r\nz=3\r\n\r\n[main]\r\nx=1\r\n\r\n[two words ]\r\ny=2\r\n");

    // Reading the output back must give the same output, odd section names included.
    IniFile again = read_text(written(ini));
    EXPECT_EQ(written(again), written(ini));
}

TEST(IniFileTests, GetSetEraseClear) {
    IniFile ini;
    ini.set("count", "0x10");
    // The 0x prefix is honoured, so "0x10" reads as 16.
    EXPECT_EQ(ini.get_int("count", 5), 16);
    EXPECT_EQ(ini.get_int("missing", 5), 5);
    ini.set("empty", "");
    // For numbers an empty value counts like a missing key and gives the default, unlike in get.
    EXPECT_EQ(ini.get_int("empty", 7), 7);
    ini.set_int("count", -42);
    EXPECT_EQ(ini.get("count"), "-42");
    ini.set_section("other");
    // The same key in another section is a separate entry: it is absent here at first, and the
    // later erase in the unnamed section leaves it alone.
    EXPECT_EQ(ini.get("count", "no"), "no");
    ini.set("count", "1");
    ini.set_section("");
    ini.erase("count");
    EXPECT_EQ(ini.get("count", "gone"), "gone");
    ini.set_section("other");
    EXPECT_EQ(ini.get("count"), "1");
    ini.clear();
    // clear also goes back to the unnamed section; a later set would otherwise land in "other".
    EXPECT_EQ(ini.section(), "");
    EXPECT_EQ(written(ini), "");
}

TEST(IniFileTests, ReadClearsWhatWasThere) {
    IniFile ini;
    ini.set_section("old");
    ini.set("stale", "1");
    StringStream in("fresh=2\n");
    EXPECT_TRUE(ini.read(in));
    // read starts over in the unnamed section, so "fresh" is not filed under "old".
    EXPECT_EQ(ini.section(), "");
    EXPECT_EQ(written(ini), "fresh=2\r\n");
}

TEST(IniFileTests, WriteStopsAtTheFirstFailedLine) {
    IniFile ini = read_text("a=1\nb=2\nc=3\n");
    // Room for one line: "a=1" is taken and "b=2" refused. Had write gone on to "c=3", the count
    // would be 2.
    FullStream full(1);
    EXPECT_FALSE(ini.write(full));
    EXPECT_EQ(full.failed_writes(), 1);  // the second line, and nothing after it
}

TEST(IniFileTests, SaveAndLoadFiles) {
    test::TempDir dir;
    // Without a directory the paths below would point elsewhere, so the test ends here.
    ASSERT_FALSE(dir.path().empty());
    std::string path = dir.file("state");

    IniFile ini;
    ini.set("pid", "123");
    ini.set_int("filters_checksum", 4711);
    ASSERT_TRUE(ini.save(path));
    EXPECT_EQ(test::read_file(path), "filters_checksum=4711\r\npid=123\r\n");

    IniFile loaded;
    ASSERT_TRUE(loaded.load(path));
    EXPECT_EQ(loaded.get("pid"), "123");
    EXPECT_EQ(loaded.get_int("filters_checksum", 0), 4711);

    // Saving again replaces the file whole and leaves no temporary file behind.
    ini.erase("pid");
    ASSERT_TRUE(ini.save(path));
    EXPECT_EQ(test::read_file(path), "filters_checksum=4711\r\n");
    int files = 0;
    // Counts what is in the directory; a leftover temporary file would make it 2.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST(IniFileTests, LoadOfMissingFileFailsAndEmptiesTheStore) {
    test::TempDir dir;
    IniFile ini;
    ini.set("left", "over");
    // The old entry must not survive a failed load, or a caller could take it for the content of
    // the file.
    EXPECT_FALSE(ini.load(dir.file("missing")));
    EXPECT_EQ(written(ini), "");
}

TEST(IniFileTests, FailedSaveKeepsTheOldFile) {
    test::TempDir dir;
    IniFile ini;
    ini.set("a", "1");
    // The parent directory does not exist, and save reports that instead of creating it.
    EXPECT_FALSE(ini.save(dir.file("no-such-dir/state")));

    // A target that cannot be replaced (a directory) stays as it was, and the
    // temporary file is removed again.
    std::string target = dir.file("taken");
    std::filesystem::create_directory(target);
    // The file inside lets the test see that the directory was neither emptied nor replaced.
    test::write_file(target + "/inside", "keep");
    EXPECT_FALSE(ini.save(target));
    EXPECT_EQ(test::read_file(target + "/inside"), "keep");
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
}

}  // namespace
}  // namespace vesk
