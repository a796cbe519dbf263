/*
 * Checks the file, directory and temporary-name functions and the directory iterator on a real
 * file system, with stat as a second witness for file types, permission bits and times. GoogleTest
 * builds a new fixture for each test, so tests that use it start from their own dir_, in which
 * path() places bare names. Failures are looked at as closely as successes: a refused call has to
 * leave existing files as they were. One test changes the working directory, which the whole
 * process shares, and sets it back at its end.
 */
#include "foundation/io/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <sys/stat.h>

#include "foundation/io/directory_iterator.h"
#include "foundation/io/path.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

class FileSystemTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_.file(name); }
    test::TempDir dir_;
};

TEST_F(FileSystemTest, FileExistsOnlyForFiles) {
    ASSERT_TRUE(test::write_file(path("f"), "x"));
    EXPECT_TRUE(file_exists(path("f")));
    // A directory is there on disk but is no file, so it gets the same answer as a missing name.
    EXPECT_FALSE(file_exists(dir_.path()));
    EXPECT_FALSE(file_exists(path("missing")));
}

TEST_F(FileSystemTest, RenameReplacesAnExistingTarget) {
    ASSERT_TRUE(test::write_file(path("new"), "new content"));
    ASSERT_TRUE(test::write_file(path("target"), "old content"));
    EXPECT_TRUE(rename_file(path("new"), path("target")));
    EXPECT_EQ(test::read_file(path("target")), "new content");
    EXPECT_FALSE(file_exists(path("new")));
}

TEST_F(FileSystemTest, FailedRenameKeepsTheTarget) {
    ASSERT_TRUE(test::write_file(path("target"), "good"));
    // The source is missing, so the rename has to fail with the target untouched; removing the
    // target first would lose "good".
    EXPECT_FALSE(rename_file(path("missing"), path("target")));
    EXPECT_EQ(test::read_file(path("target")), "good");
}

TEST_F(FileSystemTest, MovingWithoutReplacingNeverTouchesAnExistingTarget) {
    ASSERT_TRUE(test::write_file(path("a"), "first"));
    EXPECT_EQ(move_file_no_replace(path("a"), path("b")), MoveResult::moved);
    EXPECT_FALSE(file_exists(path("a")));
    EXPECT_EQ(test::read_file(path("b")), "first");

    ASSERT_TRUE(test::write_file(path("c"), "second"));
    // The move above has filled b, so this target is taken: the result tells that apart from a
    // plain failure, and both files keep their content.
    EXPECT_EQ(move_file_no_replace(path("c"), path("b")), MoveResult::target_exists);
    EXPECT_EQ(test::read_file(path("b")), "first");
    EXPECT_EQ(test::read_file(path("c")), "second");

    EXPECT_EQ(move_file_no_replace(path("missing"), path("d")), MoveResult::failed);
    EXPECT_FALSE(file_exists(path("d")));
}

TEST_F(FileSystemTest, DeleteFile) {
    ASSERT_TRUE(test::write_file(path("f"), "x"));
    EXPECT_TRUE(delete_file(path("f")));
    EXPECT_FALSE(file_exists(path("f")));
    // The file is already gone, so a second delete reports false rather than success.
    EXPECT_FALSE(delete_file(path("f")));
}

TEST_F(FileSystemTest, CreateDirectoryIgnoresATrailingSeparator) {
    EXPECT_TRUE(create_directory(path("logs") + "/"));
    struct stat info;
    ASSERT_EQ(::stat(path("logs").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The first call made this directory under its name without the slash; creating it again is
    // reported as false.
    EXPECT_FALSE(create_directory(path("logs")));
    // Missing parents are not created along the way.
    EXPECT_FALSE(create_directory(path("no/such/parent")));
}

TEST_F(FileSystemTest, CurrentDirectoryFollowsSetCurrentDirectory) {
    // The working directory belongs to the process, not to the fixture, so it is kept here and
    // restored in the last step; otherwise later tests would start inside this test's directory.
    std::string before = current_directory();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(create_directory(path("work")));
    EXPECT_TRUE(set_current_directory(path("work") + "/"));
    // file_part() gives what follows the last separator, so this also shows that the slash passed
    // above does not come back: a result ending in "work/" would give "".
    EXPECT_EQ(file_part(current_directory()), "work");
    EXPECT_FALSE(set_current_directory(path("missing")));
    EXPECT_TRUE(set_current_directory(before));
}

TEST_F(FileSystemTest, ModifiedTimeIsTheLocalTimeOfTheLastWrite) {
    ASSERT_TRUE(test::write_file(path("f"), "x"));
    struct stat info;
    ASSERT_EQ(::stat(path("f").c_str(), &info), 0);
    EXPECT_EQ(compare_datetimes(file_modified_time(path("f")),
                                DateTime::from_time(static_cast<int32_t>(info.st_mtime))),
              0);
    // A missing file gives an empty DateTime, which callers have to check for.
    EXPECT_TRUE(file_modified_time(path("missing")).empty());
}

TEST(TempFiles, NamesLieInAPrivateDirectoryAndAreFresh) {
    std::string directory = temp_directory();
    ASSERT_FALSE(directory.empty());
    // The directory ends in its separator, and directory_part() keeps the separator too, which is
    // why the two can be compared directly below.
    EXPECT_TRUE(is_path_separator(directory.back()));
    struct stat info;
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode; what is left must grant access to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        std::string name = temp_file_name();
        EXPECT_EQ(directory_part(name), directory);
        EXPECT_EQ(file_part(name)[0], 'P');
        EXPECT_FALSE(file_exists(name));
        // No file is created under these names, so they cannot differ merely because earlier ones
        // are taken. The set would shrink below 50 if a name came twice.
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 50u);
}

TEST_F(FileSystemTest, ListingHandsOutEveryEntryWithItsKind) {
    ASSERT_TRUE(test::write_file(path("a.txt"), "12345"));
    ASSERT_TRUE(create_directory(path("sub")));
    DirectoryIterator listing(dir_.path());
    EXPECT_EQ(listing.error(), 0);
    std::set<std::string> names;
    DirEntry entry;
    // The guard ends the loop if next() should keep returning true, so that a broken iterator
    // fails the test instead of hanging it.
    for (int guard = 0; guard < 100 && listing.next(entry); ++guard) {
        names.insert(entry.name());
        EXPECT_EQ(entry.path(), join_path(dir_.path(), entry.name()));
        if (entry.name() == "a.txt") {
            EXPECT_FALSE(entry.is_directory());
            EXPECT_EQ(entry.find_data().size, 5);
            EXPECT_NE(entry.find_data().write_time, 0);
        }
        if (entry.name() == "sub" || entry.name() == ".") {
            EXPECT_TRUE(entry.is_directory());
        }
    }
    // A set is used because the system promises no order of entries. "." and ".." are handed out
    // as well, so callers that walk a tree have to skip them.
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.txt", "sub"}));
    EXPECT_EQ(listing.error(), 0);
    // Asking again after the end is allowed and gives false again; error() being 0 tells the end
    // from a failure.
    EXPECT_FALSE(listing.next(entry));
}

TEST_F(FileSystemTest, ListingOfAMissingDirectoryFailsWithItsSystemError) {
    DirectoryIterator listing;
    EXPECT_FALSE(listing.open(path("missing")));
    EXPECT_EQ(listing.error(), ENOENT);
    DirEntry entry;
    EXPECT_FALSE(listing.next(entry));
    // Opening again on an existing directory clears the error.
    EXPECT_TRUE(listing.open(dir_.path()));
    EXPECT_EQ(listing.error(), 0);
    EXPECT_TRUE(listing.next(entry));
}

}  // namespace
}  // namespace vesk
