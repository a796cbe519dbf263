/*
 * Opens real files in a temporary directory and compares what FileStream reports with what is on
 * disk afterwards. The tests cover the mode flags, positions, error codes, ownership of
 * descriptors and the removal of temporary files, then whole-file replacement and streams over
 * handles opened elsewhere. Errors are expected as the system's own errno values. Order matters
 * around close, because it clears the stored error and removes temporary files, so anything needed
 * from the open stream is checked or copied first.
 */
#include "foundation/io/file_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/directory_iterator.h"
#include "foundation/io/file_system.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

// The listing's own descriptor is open while counting, so the number is useful only when compared
// with another count made the same way.
int open_descriptor_count() {
    int count = 0;
    DirectoryIterator listing("/proc/self/fd");
    DirEntry entry;
    while (count < 100000 && listing.next(entry)) ++count;
    return count;
}

class FileStreamTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_.file(name); }
    test::TempDir dir_;
};

TEST_F(FileStreamTest, ReadingAMissingFileFailsWithTheSystemCode) {
    FileStream file(path("missing"), kFileModeReadExisting);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.error_code(), ENOENT);
    EXPECT_FALSE(file.last_error_text().empty());
    EXPECT_FALSE(file_exists(path("missing")));
}

TEST_F(FileStreamTest, CreationDispositions) {
    struct Case {
        uint32_t mode;
        bool existing;
        bool opens;
        const char* content_after;  // nullptr: no file afterwards
    };
    // Truncating requires an existing file and creates none, while kFileCreateNew refuses an
    // existing one and leaves its content alone.
    const Case cases[] = {
        {kFileModeAppendLog, false, true, ""},
        {kFileModeAppendLog, true, true, "old"},
        {kFileModeRewrite, true, true, ""},
        {kFileModeRewrite, false, true, ""},
        {kFileWrite | kFileTruncateExisting, true, true, ""},
        {kFileWrite | kFileTruncateExisting, false, false, nullptr},
        {kFileWrite | kFileCreateNew, true, false, "old"},
        {kFileWrite | 56, false, true, ""},
        {kFileRead | kFileOpenExisting, true, true, "old"},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Every case gets its own name, so a file made by one case never counts as existing in the
        // next.
        std::string name = path("file" + std::to_string(index++));
        if (c.existing) {
            ASSERT_TRUE(test::write_file(name, "old"));
        }
        FileStream file(name, c.mode);
        EXPECT_EQ(file.is_open(), c.opens) << "mode " << c.mode << " existing " << c.existing;
        // This has to come before close, which resets the error code to 0 even after a failed
        // open.
        EXPECT_EQ(file.error_code() == 0, c.opens);
        file.close();
        if (c.content_after == nullptr) {
            EXPECT_FALSE(file_exists(name));
        } else {
            EXPECT_EQ(test::read_file(name), c.content_after) << "mode " << c.mode;
        }
    }
}

TEST_F(FileStreamTest, AppendModeWritesAtTheEndWhateverThePosition) {
    FileStream file(path("log"), kFileModeAppendLog);
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(file.write("first\n", 6), 6u);
    // The seek succeeds and reports 0, yet the next write still lands behind the first line: 6 + 7
    // = 13 bytes.
    EXPECT_EQ(file.seek(0, kSeekBegin), 0);
    EXPECT_EQ(file.write("second\n", 7), 7u);
    EXPECT_EQ(file.size(), 13);
    file.close();
    EXPECT_EQ(test::read_file(path("log")), "first\nsecond\n");
}

TEST_F(FileStreamTest, ReadsSeeksAndReportsTheSize) {
    ASSERT_TRUE(test::write_file(path("data"), "0123456789"));
    FileStream file(path("data"), kFileModeReadExisting);
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(file.size(), 10);
    // Four bytes before the end of ten is position 6, so the 8-byte request gets only "6789".
    // Reaching the end gives 0 bytes without an error, and unget then steps from 10 back to 9.
    EXPECT_EQ(file.seek(-4, kSeekEnd), 6);
    char buffer[8];
    EXPECT_EQ(file.read(buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(file.read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(file.error_code(), 0);
    EXPECT_TRUE(file.unget());
    EXPECT_EQ(file.tell(), 9);
    // Writing to a file opened for reading fails with the system code.
    EXPECT_EQ(file.write("x", 1), 0u);
    EXPECT_EQ(file.error_code(), EBADF);
}

TEST_F(FileStreamTest, OpeningAgainClosesTheFirstFile) {
    ASSERT_TRUE(test::write_file(path("b"), "bee"));
    FileStream file(path("a"), kFileModeRewrite);
    ASSERT_TRUE(file.is_open());
    ASSERT_TRUE(file.write_all("ay"));
    // Counted while the first file is open. An equal count after the second open means that the
    // first descriptor was closed.
    int descriptors = open_descriptor_count();
    ASSERT_TRUE(file.open(path("b"), kFileModeReadExisting));
    EXPECT_EQ(file.path(), path("b"));
    EXPECT_EQ(open_descriptor_count(), descriptors);
    std::string text;
    EXPECT_TRUE(read_stream_to_string(file, text));
    EXPECT_EQ(text, "bee");
    EXPECT_EQ(test::read_file(path("a")), "ay");
}

TEST_F(FileStreamTest, ClosingAClosedStreamChangesNothing) {
    FileStream file;
    file.close();
    EXPECT_EQ(file.error_code(), 0);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.path(), "");
    FileStream failed(path("missing"), kFileModeReadExisting);
    failed.close();
    // The failed open had stored an error; close clears it although there was no file to close.
    EXPECT_EQ(failed.error_code(), 0);
}

TEST_F(FileStreamTest, DirectoryCannotBeOpenedAsAFile) {
    FileStream file(dir_.path(), kFileModeReadExisting);
    // On Linux, open(2) accepts a directory for reading, so the refusal has to come from a check
    // of the file type.
    EXPECT_FALSE(file.is_open());
    EXPECT_NE(file.error_code(), 0);
}

TEST_F(FileStreamTest, DescriptorsAreCloseOnExec) {
    FileStream file(path("x"), kFileModeRewrite);
    ASSERT_TRUE(file.is_open());
    // Without this flag every program the process starts would inherit the open file. The
    // temporary file below has no name given, and must carry the flag too.
    EXPECT_NE(::fcntl(file.handle(), F_GETFD) & FD_CLOEXEC, 0);
    FileStream temporary("", kFileWrite | kFileTemporary);
    ASSERT_TRUE(temporary.is_open());
    EXPECT_NE(::fcntl(temporary.handle(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(FileStreamTest, TemporaryFileIsPrivateAndRemovedAtClose) {
    FileStream file("", kFileRead | kFileWrite | kFileTemporary);
    ASSERT_TRUE(file.is_open());
    // With an empty path the stream picks a name itself. It is copied now so that the file can be
    // looked for after close.
    std::string made = file.path();
    // rfind with position 0 can only match at the start, so this tests that the name begins with
    // the temporary directory.
    EXPECT_EQ(made.rfind(temp_directory(), 0), 0u) << made;
    EXPECT_TRUE(file_exists(made));
    EXPECT_TRUE(file.write_all("scratch"));
    EXPECT_EQ(file.seek(0, kSeekBegin), 0);
    char buffer[16];
    EXPECT_EQ(file.read(buffer, sizeof buffer), 7u);
    file.close();
    EXPECT_FALSE(file_exists(made));

    std::string named = path("named.tmp");
    {
        // A named file is temporary as well when the flag is set, and here the destructor removes
        // it rather than an explicit close.
        FileStream scratch(named, kFileModeRewrite | kFileTemporary);
        ASSERT_TRUE(scratch.is_open());
        EXPECT_TRUE(file_exists(named));
    }
    EXPECT_FALSE(file_exists(named));
}

TEST_F(FileStreamTest, NoFollowRefusesALinkAndPrivateFilesAreTheOwnersAlone) {
    ASSERT_TRUE(test::write_file(path("target"), "keep"));
    ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
    // kFileModeRewrite empties an existing file, so following the link would have destroyed
    // "keep". ELOOP is the system's answer to a link that may not be followed.
    FileStream through_link(path("link"), kFileModeRewrite | kFileNoFollow);
    EXPECT_FALSE(through_link.is_open());
    EXPECT_EQ(through_link.error_code(), ELOOP);
    EXPECT_EQ(test::read_file(path("target")), "keep");

    FileStream made(path("private"), kFileWrite | kFileCreateNew | kFilePrivate);
    ASSERT_TRUE(made.is_open());
    struct stat info {};
    ASSERT_EQ(::stat(path("private").c_str(), &info), 0);
    // Masking with 0777 drops the file type bits; 0600 is reading and writing for the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileStreamTest, ReplacingAFileWritesAllOrNothing) {
    ASSERT_TRUE(test::write_file(path("data"), "old"));
    // The new text goes through a file named after the target plus ".tmp", so a leftover with that
    // name must not stop the replacement.
    ASSERT_TRUE(test::write_file(path("data.tmp"), "left by a crash"));
    std::string detail = "unset";
    EXPECT_TRUE(replace_file_text(path("data"), "new\r\n", true, &detail));
    // The detail text is written only on failure, so it keeps its old value here.
    EXPECT_EQ(detail, "unset");
    EXPECT_EQ(test::read_file(path("data")), "new\r\n");
    EXPECT_FALSE(file_exists(path("data.tmp")));
    struct stat info {};
    ASSERT_EQ(::stat(path("data").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A directory in the way of the rename: the old content stays, nothing is left behind.
    ASSERT_TRUE(std::filesystem::create_directory(path("busy")));
    ASSERT_TRUE(test::write_file(path("busy/inside"), "x"));
    // rename(2) cannot put a file over a directory, so the call fails at its last step and has to
    // remove its own temporary file.
    EXPECT_FALSE(replace_file_text(path("busy"), "text", false, &detail));
    EXPECT_FALSE(detail.empty());
    EXPECT_FALSE(file_exists(path("busy.tmp")));
    // Here the parent directory is missing, so the temporary file cannot be created in the first
    // place.
    EXPECT_FALSE(replace_file_text(path("missing-dir/data"), "text", false, &detail));
    EXPECT_FALSE(detail.empty());
}

TEST_F(FileStreamTest, BufferedConfigurationFileRoundTrip) {
    {
        // The buffered stream owns the file stream. The block ends before reading starts, so that
        // the last partial buffer is written and the file closed.
        BufferedStream out(new FileStream(path("cfg"), kFileModeRewrite), true);
        for (int i = 0; i < 2000; ++i) ASSERT_TRUE(out.write_line("key" + std::to_string(i) + "=value"));
    }
    BufferedStream in(new FileStream(path("cfg"), kFileModeReadExisting), true);
    std::string line;
    int count = 0;
    // The bound of 5000 stops the loop if the end is never reported. The text is over 20000 bytes,
    // so its lines cross several 4096-byte buffers.
    while (count < 5000 && in.read_line(line)) {
        ASSERT_EQ(line, "key" + std::to_string(count) + "=value");
        ++count;
    }
    EXPECT_EQ(count, 2000);
}

TEST(HandleStream, WritesAndReadsThroughAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        HandleStream writer(fds[1]);
        HandleStream reader(fds[0]);
        EXPECT_TRUE(writer.write_line("through the pipe"));
        std::string line;
        // The writing end is still open, so a reader that waited for more than this one line would
        // block forever.
        EXPECT_TRUE(reader.read_line(line));
        EXPECT_EQ(line, "through the pipe");
        // A pipe has no size and no position, which shows as 0 and -1.
        EXPECT_EQ(reader.size(), 0);
        EXPECT_EQ(reader.seek(0, kSeekBegin), -1);
    }
    // The streams do not own their handles.
    EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(HandleStream, FailuresStoreTheSystemCodeAndItsText) {
    HandleStream closed(kInvalidHandle);
    char byte;
    EXPECT_EQ(closed.read(&byte, 1), 0u);
    EXPECT_EQ(closed.error_code(), EBADF);
    EXPECT_FALSE(closed.error_text(EBADF).empty());
    EXPECT_EQ(closed.error_text(0), "");
    // set_error returns true only for code 0, so a caller can store a code and return the outcome
    // in one step.
    EXPECT_FALSE(closed.set_error(3));
    EXPECT_EQ(closed.error_code(), 3);
    EXPECT_TRUE(closed.set_error(0));
    EXPECT_EQ(HandleStream::HandleStream_stdout().handle(), 1);
    EXPECT_EQ(HandleStream::HandleStream_stderr().handle(), 2);
}

}  // namespace
}  // namespace vesk
