/*
 * Runs the FTP client over real sockets against a pyftpdlib server in a Python child process. The
 * server is started once for the suite, and its port comes back through an info file whose
 * appearance is the signal that it is ready. The tests then log in with clients of their own and
 * only read from the server, so they can share it in whatever order they run. A stop file ends the
 * server after the last test. The expected content of big.bin is computed here by the same formula
 * as in the script, so the two must be changed together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/ftp/ftp_protocol.h"
#include "foundation/io/child_process.h"
#include "foundation/io/file_stream.h"
#include "foundation/io/file_system.h"
#include "foundation/io/listen_socket.h"
#include "foundation/text/stopwatch.h"
#include "foundation/text/text_util.h"

namespace vesk {
namespace {

// An FTP server on 127.0.0.1 with a temporary root holding hello.txt, big.bin (kBigSize bytes
// of big_file_byte) and pub/inner.txt; an anonymous account and "ann" with a password. It
// names 192.0.2.1 in its PASV replies, which the client must not follow. It writes its port
// to the info file and ends when the stop file appears or the test process goes away.
constexpr const char* kServerScript = R"PY(
import logging, os, shutil, sys, tempfile
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

logging.basicConfig(level=logging.CRITICAL)
info_path, big_size = sys.argv[1], int(sys.argv[2])
parent = os.getppid()
root = tempfile.mkdtemp(prefix="vesk-ftp-")
try:
    with open(os.path.join(root, "hello.txt"), "wb") as f:
        f.write(b"Hello, FTP\r\n")
    block = bytes((i * 7 + 3) % 256 for i in range(65521))
    with open(os.path.join(root, "big.bin"), "wb") as f:
        f.write((block * (big_size // len(block) + 1))[:big_size])
    os.mkdir(os.path.join(root, "pub"))
    with open(os.path.join(root, "pub", "inner.txt"), "wb") as f:
        f.write(b"inner")
    authorizer = DummyAuthorizer()
    authorizer.add_user("ann", "s3cret", root, perm="elr")
    authorizer.add_anonymous(root)
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.masquerade_address = "192.0.2.1"
    handler.auth_failed_timeout = 0
    server = FTPServer(("127.0.0.1", 0), handler)
    with open(info_path + ".tmp", "w") as f:
        f.write("%d\n" % server.socket.getsockname()[1])
    os.rename(info_path + ".tmp", info_path)
    while not os.path.exists(info_path + ".stop") and os.getppid() == parent:
        server.serve_forever(timeout=0.1, blocking=False, handle_exit=False)
    server.close_all()
finally:
    shutil.rmtree(root, ignore_errors=True)
)PY";

// 5242897 bytes, passed to the script on its command line so that both sides agree. The odd 17
// makes the last block a partial one for buffers of the usual sizes.
constexpr size_t kBigSize = 5 * 1024 * 1024 + 17;

// Must give the same bytes as block in the script: 3, 10, 17 and so on, starting again at 65521.
// As that period is no power of two, a lost or doubled block of 65536 bytes shifts the pattern by
// 15 and shows up in the comparison.
char big_file_byte(size_t i) { return static_cast<char>(((i % 65521) * 7 + 3) % 256); }

class FtpServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // This must be a name with no file behind it yet, because the wait below ends as soon as
        // the file exists.
        info_path_ = new std::string(temp_file_name());
        server_ = new ChildProcess();
        // With -c the script sees the path as sys.argv[1] and the size as sys.argv[2].
        ASSERT_TRUE(server_->start("/usr/bin/python3", 0, {"-c", kServerScript, *info_path_,
                                                           std::to_string(kBigSize)}));
        // Waits up to 300 * 50 ms, or 15 seconds. The script writes a .tmp file and renames it, so
        // a file found here already holds the whole port number.
        for (int attempt = 0; attempt < 300 && !file_exists(*info_path_); ++attempt) sleep_ms(50);
        FileStream info(*info_path_, 1);
        std::string text;
        ASSERT_TRUE(read_stream_to_string(info, text));
        port_ = to_int(trim(text), 0);
        ASSERT_GT(port_, 0) << "the FTP server (python3-pyftpdlib) did not start";
    }

    static void TearDownTestSuite() {
        {
            // Opened only to create the file, and closed by the end of the block. The script
            // checks for it on each turn of its serving loop.
            FileStream stop(*info_path_ + ".stop", 42);
        }
        uint32_t exit_code = 0;
        // The wait comes before the files are deleted, since a stop file removed too early could
        // go unseen. A server that does not end in time is terminated and waited for again.
        if (!server_->wait(exit_code, 10000)) {
            server_->terminate();
            server_->wait(exit_code, 10000);
        }
        delete_file(*info_path_);
        delete_file(*info_path_ + ".stop");
        delete server_;
        delete info_path_;
    }

    // port_ stays 0 when the server did not start. A fatal failure here keeps the test body from
    // running, so the cause is not buried under connection errors.
    void SetUp() override { ASSERT_GT(port_, 0); }

    Address server_address() const { return Address("127.0.0.1", port_); }

    // A client logged in as ann.
    void log_in(FtpProtocol& client) {
        // A failed ASSERT leaves only this helper and not the calling test, so the client's error
        // is printed here, where it is known.
        ASSERT_TRUE(client.connect(server_address())) << client.last_error();
        ASSERT_TRUE(client.login("ann", "s3cret")) << client.last_error();
    }

    static std::string big_file() {
        std::string bytes(kBigSize, '\0');
        for (size_t i = 0; i < kBigSize; ++i) bytes[i] = big_file_byte(i);
        return bytes;
    }

    // Static, because the suite's set-up and tear-down run without a fixture object, while each
    // test gets a new one.
    static ChildProcess* server_;
    static std::string* info_path_;
    static int32_t port_;
};

ChildProcess* FtpServerTest::server_ = nullptr;
std::string* FtpServerTest::info_path_ = nullptr;
int32_t FtpServerTest::port_ = 0;

TEST_F(FtpServerTest, LogsInAnonymouslyAndWithAPassword) {
    FtpProtocol anonymous;
    ASSERT_TRUE(anonymous.connect(server_address()));
    EXPECT_TRUE(anonymous.login("", "")) << anonymous.last_error();
    FtpProtocol ann;
    log_in(ann);
    EXPECT_EQ(ann.reply_code(), 200);  // TYPE I accepted
}

TEST_F(FtpServerTest, RefusedLogin) {
    FtpProtocol client;
    ASSERT_TRUE(client.connect(server_address()));
    EXPECT_FALSE(client.login("ann", "wrong"));
    EXPECT_EQ(client.last_error(), "Invalid password");
    EXPECT_EQ(client.reply_code(), 530);
}

TEST_F(FtpServerTest, ConnectToNoServerFails) {
    // Port 0 lets the system choose a free port. The probe is closed at the end of the block, so
    // nothing listens on that port when the client tries it.
    Address free_port;
    {
        ListenSocket probe;
        ASSERT_TRUE(probe.listen(Address("127.0.0.1", 0)));
        free_port = Address("127.0.0.1", probe.local_address().port);
    }
    FtpProtocol client;
    EXPECT_FALSE(client.connect(free_port));
    EXPECT_EQ(client.last_error(), "Error connecting to " + free_port.to_string());
    EXPECT_FALSE(client.is_connected());
}

TEST_F(FtpServerTest, ListsTheTopAndASubdirectory) {
    FtpProtocol client;
    log_in(client);
    ASSERT_TRUE(client.list(".", true)) << client.last_error();
    // Directories come first and then names in order, which gives pub, big.bin, hello.txt.
    ASSERT_EQ(client.listing().size(), 3u);
    const FtpDirEntry& pub = client.listing()[0];
    EXPECT_EQ(pub.name, "pub");
    EXPECT_EQ(pub.type, kFtpTypeDirectory);
    EXPECT_EQ(client.listing()[1].name, "big.bin");
    EXPECT_EQ(client.listing()[1].size, kBigSize);
    EXPECT_EQ(client.listing()[2].name, "hello.txt");
    EXPECT_EQ(client.listing()[2].type, kFtpTypeFile);
    // "Hello, FTP" has 10 characters, and CR and LF make 12.
    EXPECT_EQ(client.listing()[2].size, 12u);
    EXPECT_FALSE(client.listing()[2].modified.empty());
    // The server named another host for the data connection; the client stayed with its peer.
    EXPECT_EQ(client.data_address().host, "127.0.0.1");

    ASSERT_TRUE(client.list("pub", true)) << client.last_error();
    ASSERT_EQ(client.listing().size(), 1u);
    // The path carries the listed directory, so it can be passed to retrieve unchanged.
    EXPECT_EQ(client.listing()[0].path, "pub/inner.txt");
}

TEST_F(FtpServerTest, RetrievesFilesByteForByte) {
    FtpProtocol client;
    log_in(client);
    ASSERT_TRUE(client.retrieve("hello.txt", true)) << client.last_error();
    std::string small;
    ASSERT_TRUE(read_stream_to_string(client, small));
    // CR and LF arrive as stored, as they must in image type.
    EXPECT_EQ(small, "Hello, FTP\r\n");
    EXPECT_EQ(client.reply_code(), 226);

    ASSERT_TRUE(client.retrieve("big.bin", true)) << client.last_error();
    std::string big;
    ASSERT_TRUE(read_stream_to_string(client, big));
    ASSERT_EQ(big.size(), kBigSize);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 5 MB. The size
    // is checked first because it gives the more useful message.
    EXPECT_TRUE(big == big_file());
    EXPECT_EQ(client.error_code(), 0);
}

TEST_F(FtpServerTest, MissingFileGivesTheServersError) {
    FtpProtocol client;
    log_in(client);
    EXPECT_FALSE(client.retrieve("nope.txt", false));
    EXPECT_EQ(client.reply_code(), 550);
    // The wording is the server's own, so just a fragment is compared, ignoring case.
    EXPECT_TRUE(text_contains_nocase(client.reply_text(), "no such f")) << client.reply_text();
    // The client is still in step with the server.
    ASSERT_TRUE(client.retrieve("hello.txt", true)) << client.last_error();
    std::string body;
    ASSERT_TRUE(read_stream_to_string(client, body));
    EXPECT_EQ(body, "Hello, FTP\r\n");
}

TEST_F(FtpServerTest, CutOffDownloadLeavesAWorkingClient) {
    FtpProtocol client;
    log_in(client);
    ASSERT_TRUE(client.retrieve("big.bin", true)) << client.last_error();
    char buffer[4096];
    // Takes at most 4096 of more than 5 million bytes, so the file is far from finished when the
    // transfer is given up.
    ASSERT_GT(client.read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(client.abandon_transfer(5000)) << client.last_error();
    EXPECT_FALSE(client.has_data_connection());
    ASSERT_TRUE(client.is_connected());

    // A retrieve and a list after the break show that no late reply of the big file was left
    // behind to be taken for theirs.
    ASSERT_TRUE(client.retrieve("hello.txt", true)) << client.last_error();
    std::string body;
    ASSERT_TRUE(read_stream_to_string(client, body));
    EXPECT_EQ(body, "Hello, FTP\r\n");
    ASSERT_TRUE(client.list("pub", true)) << client.last_error();
    EXPECT_EQ(client.listing().size(), 1u);
}

TEST_F(FtpServerTest, CutOffDownloadFollowedDirectlyByARequest) {
    FtpProtocol client;
    log_in(client);
    ASSERT_TRUE(client.retrieve("big.bin", true)) << client.last_error();
    char buffer[4096];
    ASSERT_GT(client.read(buffer, sizeof buffer), 0u);
    // No abandon_transfer here: list itself has to end the pending download and take in its final
    // reply before its own commands can be answered.
    ASSERT_TRUE(client.list(".", true)) << client.last_error();
    EXPECT_EQ(client.listing().size(), 3u);
}

}  // namespace
}  // namespace vesk
