/*
 * Checks the path functions on plain strings, without creating any files. Slash and backslash both
 * count as separators and may be mixed in one path. The splitting functions share one rule: the
 * cut lies after the last separator, which stays with the directory part.
 */
#include "foundation/io/path.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

TEST(Path, JoinInsertsASlashOnlyWhenNeeded) {
    EXPECT_EQ(join_path("dir", "a.txt"), "dir/a.txt");
    EXPECT_EQ(join_path("dir/", "a.txt"), "dir/a.txt");
    EXPECT_EQ(join_path("dir\\", "a.txt"), "dir\\a.txt");
    // An empty directory adds no slash, since "/a.txt" would turn a relative name into an absolute
    // one.
    EXPECT_EQ(join_path("", "a.txt"), "a.txt");
    EXPECT_EQ(join_path("/", "etc"), "/etc");
}

TEST(Path, SplitAtTheLastSeparator) {
    struct Case {
        const char* path;
        const char* directory;
        const char* file;
    };
    const Case cases[] = {
        {"c:\\x\\y.log", "c:\\x\\", "y.log"},
        {"/var/log/vesk.log", "/var/log/", "vesk.log"},
        {"logs\\old/y.log", "logs\\old/", "y.log"},
        {"y.log", "", "y.log"},
        {"logs/", "logs/", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // The old content shows that split_path overwrites both outputs, even when a part is
        // empty.
        std::string directory = "stale", file = "stale";
        split_path(c.path, directory, file);
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(file, c.file) << c.path;
        EXPECT_EQ(directory_part(c.path), c.directory) << c.path;
        EXPECT_EQ(file_part(c.path), c.file) << c.path;
    }
    // Positions count from 0: the slash is at 1 and the backslash at 3, and the later one wins.
    // Without a separator the result is -1.
    EXPECT_EQ(last_separator("a/b\\c"), 3);
    EXPECT_EQ(last_separator("abc"), -1);
}

TEST(Path, ExtensionsLieAfterTheLastSeparator) {
    // The extension is given without its dot, and stripping removes the dot too, so "c." becomes
    // "c". A dot before the last separator belongs to a directory: "a.b/c" has no extension.
    struct Case {
        const char* path;
        const char* extension;
        const char* stripped;
    };
    const Case cases[] = {
        {"a.b/c", "", "a.b/c"},
        {"c.tar.gz", "gz", "c.tar"},
        {"c.", "", "c"},
        {"logs/vesk.log", "log", "logs/vesk"},
        {"noext", "", "noext"},
        {"dir.d\\file", "", "dir.d\\file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
        EXPECT_EQ(strip_extension(c.path), c.stripped) << c.path;
    }
}

TEST(Path, HasExtensionIgnoresCaseAndNeedsTheDot) {
    EXPECT_TRUE(has_extension("PIC.GIF", ".gif"));
    EXPECT_TRUE(has_extension("PIC.GIF", "gif"));
    // The name ends in the right letters, but a dot must stand before them; "a.jpeg" fails for
    // "peg" likewise. A name that is nothing but the extension does not count either.
    EXPECT_FALSE(has_extension("pictgif", "gif"));
    EXPECT_FALSE(has_extension(".gif", ".gif"));
    EXPECT_FALSE(has_extension("gif", "gif"));
    EXPECT_TRUE(has_extension("anything", ""));
    EXPECT_FALSE(has_extension("a.jpeg", "peg"));
    EXPECT_TRUE(has_extension("archive.TAR.gz", ".tar.GZ"));
}

TEST(Path, AbsolutePathsAndSeparators) {
    // A drive prefix is enough, even with no separator after the colon.
    EXPECT_TRUE(is_absolute_path("c:x"));
    EXPECT_TRUE(is_absolute_path("\\x"));
    EXPECT_TRUE(is_absolute_path("/x"));
    EXPECT_FALSE(is_absolute_path("x/y"));
    EXPECT_FALSE(is_absolute_path(""));
    EXPECT_TRUE(is_path_separator('/'));
    EXPECT_TRUE(is_path_separator('\\'));
    EXPECT_FALSE(is_path_separator(':'));
    EXPECT_EQ(strip_trailing_separator("logs/"), "logs");
    // Only one separator is removed, not the whole run.
    EXPECT_EQ(strip_trailing_separator("logs//"), "logs/");
    EXPECT_EQ(strip_trailing_separator("logs"), "logs");
}

}  // namespace
}  // namespace vesk
