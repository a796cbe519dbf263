#include "foundation/ftp/ftp_protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/string_stream.h"
#include "tests/support/scoped_time_zone.h"

namespace vesk {
namespace {

// A control connection that plays back the server's side of a whole session and keeps what
// the client sent.
class ScriptStream : public Stream {
public:
    // The string behind sent is borrowed: writes append to it and the stream never frees it, so it
    // must live as long as the client can write.
    ScriptStream(std::string replies, std::string* sent) : replies_(std::move(replies)), sent_(sent) {}

    // Hands out at most what is left of the script and then 0, which reads as a closed connection.
    // position_ never passes the end, so the subtraction cannot wrap.
    size_t read(void* buffer, size_t count) override {
        size_t n = std::min(count, replies_.size() - position_);
        std::memcpy(buffer, replies_.data() + position_, n);
        position_ += n;
        return n;
    }
    size_t write(const void* buffer, size_t count) override {
        sent_->append(static_cast<const char*>(buffer), count);
        return count;
    }

private:
    std::string replies_;
    size_t position_ = 0;
    std::string* sent_;
};

// A data connection that breaks after its text.
class BrokenStream : public StringStream {
public:
    using StringStream::StringStream;
    // The error shows only once the text has been read to its end, so the client gets the bytes
    // first and the failure afterwards. For "partial" that is at position 7.
    int error_code() override { return tell() >= size() ? 1 : 0; }
};

// An FTP client whose control connection is a script and whose data connections give the
// queued texts (a null entry: the connection fails).
class ScriptedFtp : public FtpProtocol {
public:
    explicit ScriptedFtp(std::string replies) : replies_(std::move(replies)) {}

    // The text sits behind a pointer so that an empty text and a failed connection stay distinct:
    // queue_data("") opens a connection that ends at once, while a null entry opens none.
    void queue_data(std::string text) { data_.push_back(std::make_unique<std::string>(std::move(text))); }
    void queue_failed_data() { data_.push_back(nullptr); }
    // Broken texts have a queue of their own, which open_connection serves before data_, whatever
    // the order of the queue calls.
    void queue_broken_data(std::string text) { broken_.push_back(std::move(text)); }

    bool connect_to_server() { return connect(Address("127.0.0.1", 21)); }

    // The control stream writes through a pointer to this member, so the client has to stay at one
    // address once connected.
    std::string sent;
    std::vector<std::string> opened;  // addresses of data connections, in order

protected:
    Stream* open_connection(const Address& address) override {
        // Only the first connection is the control connection. A second connect on the same object
        // would be given a data stream, so tests build a new client for a new session.
        if (!control_opened_) {
            control_opened_ = true;
            return new ScriptStream(replies_, &sent);
        }
        // Recorded before the outcome is known, so failed attempts are listed too.
        opened.push_back(address.to_string());
        if (!broken_.empty()) {
            auto stream = new BrokenStream(broken_.front());
            broken_.pop_front();
            return stream;
        }
        // With nothing queued the connection fails just as for a null entry, so a test has to
        // queue one text for each data connection it expects to open.
        if (data_.empty()) return nullptr;
        std::unique_ptr<std::string> text = std::move(data_.front());
        data_.pop_front();
        // Nothing here keeps the new stream: ownership passes to the caller along with the raw
        // pointer.
        return text ? new StringStream(*text) : nullptr;
    }

private:
    std::string replies_;
    bool control_opened_ = false;
    std::deque<std::unique_ptr<std::string>> data_;
    std::deque<std::string> broken_;
};

constexpr const char* kGreeting = "220 Ready\r\n";
constexpr const char* kLoggedIn = "230 Logged in\r\n200 Type set to I\r\n";
// The last two numbers are the port, high byte first: 19 * 256 + 137 = 5001.
constexpr const char* kPassive = "227 Entering Passive Mode (127,0,0,1,19,137)\r\n";

// Joins the parts with nothing between them, so each reply has to bring its own CRLF.
std::string session(std::initializer_list<const char*> parts) {
    std::string text;
    for (const char* part : parts) text += part;
    return text;
}

// The client logged in with USER answered 230, its commands so far forgotten.
std::unique_ptr<ScriptedFtp> logged_in(std::initializer_list<const char*> after_login) {
    std::string replies = std::string(kGreeting) + kLoggedIn + session(after_login);
    auto client = std::make_unique<ScriptedFtp>(replies);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(client->connect_to_server());
    EXPECT_TRUE(client->login("ann", "secret"));
    // Drops USER and TYPE I, so that tests compare only the commands they cause themselves.
    client->sent.clear();
    return client;
}

TEST(FtpReplyTest, MultiLineGreetingWithContinuationLinesIsOneReply) {
    // The reply opened by "220-" ends only at a line with the same code followed by a blank. The
    // indented lines and "220-more" belong to it, and reply_text keeps just the text of the
    // closing line.
    ScriptedFtp client("220-Welcome\r\n continued with a blank\r\n\tand a tab\r\n220-more\r\n220 Ready\r\n"
                       "331 Password required\r\n230 Logged in\r\n200 Type set\r\n");
    ASSERT_TRUE(client.connect_to_server());
    EXPECT_EQ(client.reply_code(), 220);
    EXPECT_EQ(client.reply_text(), "Ready");
    // An empty user name logs in as anonymous with the built-in password, which is sent because
    // the script answers USER with 331.
    ASSERT_TRUE(client.login("", ""));
    EXPECT_EQ(client.sent, std::string("USER anonymous\r\nPASS ") + FtpProtocol::kAnonymousPassword +
                               "\r\nTYPE I\r\n");
    // The comparison above uses the constant on both sides and would pass for whatever text it
    // held, so its length is pinned separately.
    EXPECT_EQ(std::strlen(FtpProtocol::kAnonymousPassword), 13u);
}

TEST(FtpReplyTest, LinesThatAreNoReplyFail) {
    struct Case {
        const char* greeting;
        const char* error;
    };
    // The first three greetings are too short, not numeric and below 100. 421 is well formed but a
    // refusal. In the last two the input ends before a closing line arrives, so there is no reply
    // to quote and the error says that the server did not respond.
    const Case cases[] = {
        {"2\r\n", "Unexpected response from 127.0.0.1:21: 2"},
        {"abc def\r\n", "Unexpected response from 127.0.0.1:21: abc def"},
        {"099 Too low\r\n", "Unexpected response from 127.0.0.1:21: 099 Too low"},
        {"421 Too many users\r\n", "Unexpected response from 127.0.0.1:21: 421 Too many users"},
        {"220-Welcome\r\n", "Server 127.0.0.1:21 did not respond"},
        {"", "Server 127.0.0.1:21 did not respond"},
    };
    for (const Case& c : cases) {
        ScriptedFtp client(c.greeting);
        EXPECT_FALSE(client.connect_to_server()) << c.greeting;
        EXPECT_EQ(client.last_error(), c.error);
    }
}

TEST(FtpReplyTest, PreliminaryRepliesAreSkippedOnlyWhenAsked) {
    // connect passes over the 120 and takes the 220 behind it. read_reply(false) then returns the
    // 150 as it stands instead of waiting for a final reply.
    ScriptedFtp client(session({"120 Wait a moment\r\n", kGreeting, "150 Opening\r\n"}));
    ASSERT_TRUE(client.connect_to_server());
    EXPECT_EQ(client.reply_code(), 220);
    ASSERT_TRUE(client.read_reply(false));
    EXPECT_EQ(client.reply_code(), 150);
}

TEST(FtpReplyTest, ReplyCodesMatchByHundredsOnlyForRoundCodes) {
    // The first argument is the reply received, the second the code expected. 200 stands for the
    // whole range 200 to 299, so 226 matches it, while 331 matches nothing but itself.
    EXPECT_TRUE(ProtocolClient::reply_code_matches(226, 200));
    EXPECT_TRUE(ProtocolClient::reply_code_matches(331, 331));
    EXPECT_FALSE(ProtocolClient::reply_code_matches(332, 331));
    EXPECT_FALSE(ProtocolClient::reply_code_matches(331, 200));
    EXPECT_FALSE(ProtocolClient::reply_code_matches(230, 300));
}

TEST(FtpLoginTest, UserAcceptedAtOnceSendsNoPassword) {
    // The script holds no answer to PASS. If one were sent, it would use up the 200 meant for TYPE
    // I.
    ScriptedFtp client(session({kGreeting, kLoggedIn}));
    ASSERT_TRUE(client.connect_to_server());
    ASSERT_TRUE(client.login("ann", "secret"));
    EXPECT_EQ(client.sent, "USER ann\r\nTYPE I\r\n");
}

TEST(FtpLoginTest, RefusedPasswordAndRefusedUser) {
    // After 331 the refusal can only concern the password, so the error says so in fixed words,
    // while code and text of the 530 stay readable. A refusal of USER itself is quoted in full
    // instead, and neither PASS nor TYPE follows.
    ScriptedFtp refused_password(session({kGreeting, "331 Password required\r\n", "530 Login incorrect\r\n"}));
    ASSERT_TRUE(refused_password.connect_to_server());
    EXPECT_FALSE(refused_password.login("ann", "wrong"));
    EXPECT_EQ(refused_password.last_error(), "Invalid password");
    EXPECT_EQ(refused_password.reply_code(), 530);
    EXPECT_EQ(refused_password.reply_text(), "Login incorrect");

    ScriptedFtp refused_user(session({kGreeting, "530 Not allowed\r\n"}));
    ASSERT_TRUE(refused_user.connect_to_server());
    EXPECT_FALSE(refused_user.login("ann", "x"));
    EXPECT_EQ(refused_user.last_error(), "Unexpected response from 127.0.0.1:21: 530 Not allowed");
    EXPECT_EQ(refused_user.sent, "USER ann\r\n");
}

TEST(FtpLoginTest, ImageTypeIsSetOncePerLogin) {
    auto client = logged_in({kPassive, "150 Opening\r\n", "226 Done\r\n", kPassive, "150 Opening\r\n",
                             "226 Done\r\n"});
    client->queue_data("one");
    client->queue_data("two");
    char buffer[16];
    ASSERT_TRUE(client->retrieve("a", true));
    // Reads until 0 so that the first transfer is finished before the second begins.
    // NewTransferFinishesThePendingOne covers the case without this loop.
    while (client->read(buffer, sizeof buffer) > 0) {
    }
    ASSERT_TRUE(client->retrieve("b", true));
    EXPECT_EQ(client->sent, "PASV\r\nRETR a\r\nPASV\r\nRETR b\r\n");
}

TEST(FtpLoginTest, LineBreaksAndNulInCredentialsOrPathsAreNeverSent) {
    // The length 5 is needed for the NUL case: built from the bare literal, the string would end
    // after "ann" and hold nothing forbidden.
    const std::string bad[] = {"ann\r\nDELE x", "ann\nx", std::string("ann\0x", 5), "ann\r"};
    for (const std::string& text : bad) {
        ScriptedFtp by_user(session({kGreeting, kLoggedIn}));
        ASSERT_TRUE(by_user.connect_to_server());
        EXPECT_FALSE(by_user.login(text, "secret"));
        EXPECT_EQ(by_user.last_error(), "User name contains CR, LF or NUL");

        ScriptedFtp by_password(session({kGreeting, "331 Password required\r\n", "230 Ok\r\n"}));
        ASSERT_TRUE(by_password.connect_to_server());
        EXPECT_FALSE(by_password.login("ann", text));
        EXPECT_EQ(by_password.last_error(), "Password contains CR, LF or NUL");
        // The bad password must be found before USER goes out, not merely before PASS, since even
        // a valid name leaves nothing sent.
        EXPECT_EQ(by_user.sent + by_password.sent, "");

        auto by_path = logged_in({kPassive, "150 Opening\r\n", "226 Done\r\n"});
        // An empty sent at the end shows that the path is checked before PASV as well, so a
        // refused request leaves no half-started transfer on the server.
        EXPECT_FALSE(by_path->retrieve(text, true));
        EXPECT_EQ(by_path->last_error(), "Path contains CR, LF or NUL");
        EXPECT_FALSE(by_path->list(text, true));
        EXPECT_EQ(by_path->last_error(), "Path contains CR, LF or NUL");
        EXPECT_FALSE(by_path->send_command(text, true));
        EXPECT_EQ(by_path->sent, "");
    }
}

TEST(FtpPassiveTest, ParsesTheSixNumbers) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
    };
    // Exactly six numbers in closed parentheses are accepted, blanks between them allowed. Each
    // must fit a byte, so 256 fails. The port is fifth * 256 + sixth: 0 and 21 give 21, 255 and
    // 255 give 65535.
    const Case cases[] = {
        {"Entering Passive Mode (192,168,1,2,19,137)", true, "192.168.1.2:5001"},
        {"Entering Passive Mode (192,168,1,2,19,137", false, ""},
        {"=192,168,1,2,19,137", false, ""},
        {"(1, 2, 3, 4, 0, 21).", true, "1.2.3.4:21"},
        {"(192,168,1,256,19,137)", false, ""},
        {"(192,168,1,2,19)", false, ""},
        {"(192,168,1,2,19,137,7)", false, ""},
        {"(0,0,0,0,255,255)", true, "0.0.0.0:65535"},
    };
    for (const Case& c : cases) {
        Address address;
        EXPECT_EQ(FtpProtocol::parse_pasv_reply(c.text, address), c.ok) << c.text;
        // The address is compared only on success; the test fixes nothing about its content after
        // a failed parse.
        if (c.ok) {
            EXPECT_EQ(address.to_string(), c.address) << c.text;
        }
    }
}

TEST(FtpPassiveTest, DataGoesToTheControlPeerWhateverTheReplyNames) {
    auto client = logged_in({"227 Entering Passive Mode (192,168,1,2,19,137)\r\n"});
    ASSERT_TRUE(client->pasv());
    EXPECT_EQ(client->data_address().to_string(), "127.0.0.1:5001");
}

TEST(FtpPassiveTest, RefusedOrMalformedPasvFails) {
    auto refused = logged_in({"502 Not implemented\r\n"});
    EXPECT_FALSE(refused->pasv());
    EXPECT_EQ(refused->last_error(), "Unexpected response from 127.0.0.1:21: 502 Not implemented");
    // The code 227 alone is not enough: with three numbers there is no port to connect to, so pasv
    // fails despite the positive reply.
    auto malformed = logged_in({"227 Entering Passive Mode (1,2,3)\r\n"});
    EXPECT_FALSE(malformed->pasv());
}

TEST(FtpRetrieveTest, FileBytesComeThroughTheStreamFace) {
    // retrieve returns after the 150. The 226 is read only when the data ends, and the 257 waits
    // behind it for the PWD sent last.
    auto client = logged_in({kPassive, "150 Opening\r\n", "226 Transfer complete\r\n", "257 \"/\"\r\n"});
    client->queue_data("file contents");
    ASSERT_TRUE(client->retrieve("dir/a.txt", true));
    EXPECT_TRUE(client->has_data_connection());
    std::string body;
    ASSERT_TRUE(read_stream_to_string(*client, body));
    EXPECT_EQ(body, "file contents");
    // Reaching the end of the data closes the data connection and takes in the final reply without
    // a further call.
    EXPECT_FALSE(client->has_data_connection());
    EXPECT_EQ(client->reply_code(), 226);
    EXPECT_EQ(client->error_code(), 0);
    EXPECT_EQ(client->opened, std::vector<std::string>{"127.0.0.1:5001"});
    // The final reply was consumed: the next command gets its own.
    EXPECT_TRUE(client->command("PWD"));
    EXPECT_EQ(client->reply_code(), 257);
}

TEST(FtpRetrieveTest, TransferThatEndsBadlyShowsOnTheStreamFace) {
    // The data itself ends normally; only the 451 tells that the file is incomplete. The bytes
    // read so far are kept, but the stream reports an error, so a caller that checks just for end
    // of data would miss it.
    auto client = logged_in({kPassive, "150 Opening\r\n", "451 Local error\r\n"});
    client->queue_data("partial");
    ASSERT_TRUE(client->retrieve("a", true));
    std::string body;
    EXPECT_FALSE(read_stream_to_string(*client, body));
    EXPECT_EQ(body, "partial");
    EXPECT_NE(client->error_code(), 0);
    EXPECT_EQ(client->error_text(client->error_code()), "Unexpected response from 127.0.0.1:21: 451 Local error");
}

TEST(FtpRetrieveTest, BrokenDataConnectionShowsOnTheStreamFace) {
    // Here the server reports success and the client's own end of the data connection failed. The
    // local error wins over the 226, and the control connection stays usable.
    auto client = logged_in({kPassive, "150 Opening\r\n", "226 Transfer complete\r\n"});
    client->queue_broken_data("partial");
    ASSERT_TRUE(client->retrieve("a", true));
    std::string body;
    EXPECT_FALSE(read_stream_to_string(*client, body));
    EXPECT_EQ(body, "partial");
    EXPECT_NE(client->error_code(), 0);
    EXPECT_EQ(client->error_text(client->error_code()), "Transfer from 127.0.0.1:21 broke off: Unknown error");
    EXPECT_TRUE(client->is_connected());
}

TEST(FtpRetrieveTest, MissingFileKeepsTheReplyAndClosesTheData) {
    auto client = logged_in({kPassive, "550 No such file or directory\r\n"});
    // The data connection opens before the answer to RETR is known, so one must be available even
    // though the file is refused; the client then has to close it again.
    client->queue_data("");
    EXPECT_FALSE(client->retrieve("nope", false));
    EXPECT_EQ(client->reply_code(), 550);
    EXPECT_EQ(client->reply_text(), "No such file or directory");
    // With false as second argument a refusal leaves last_error empty, and the caller judges by
    // the reply code.
    EXPECT_EQ(client->last_error(), "");
    EXPECT_FALSE(client->has_data_connection());
}

TEST(FtpRetrieveTest, FailedDataConnectionConsumesTheReply) {
    // The 425 has to be read although no data connection came about. Left in the script, it would
    // be taken for the answer to the second PASV and the last retrieve would fail.
    auto client = logged_in({kPassive, "425 Can't open data connection\r\n", kPassive, "150 Opening\r\n"});
    client->queue_failed_data();
    client->queue_data("x");
    EXPECT_FALSE(client->retrieve("a", true));
    EXPECT_EQ(client->last_error(), "Passive mode connection to 127.0.0.1:5001 (127.0.0.1:21) failed");
    EXPECT_TRUE(client->is_connected());
    EXPECT_TRUE(client->retrieve("a", true));
}

TEST(FtpRetrieveTest, CutOffTransferIsAbandonedAndTheClientGoesOn) {
    auto client = logged_in({kPassive, "150 Opening\r\n", "426 Transfer aborted\r\n", kPassive,
                             "150 Opening\r\n", "226 Done\r\n"});
    client->queue_data("a long file");
    client->queue_data("second");
    ASSERT_TRUE(client->retrieve("big", true));
    char buffer[4];
    // Takes 4 of the 11 bytes, so the transfer is still open when it is abandoned.
    ASSERT_EQ(client->read(buffer, sizeof buffer), 4u);
    // True means that the session is back in step, not that the transfer went well: the final
    // reply read here is the failure 426.
    EXPECT_TRUE(client->abandon_transfer(1000));
    EXPECT_FALSE(client->has_data_connection());
    EXPECT_EQ(client->reply_code(), 426);
    ASSERT_TRUE(client->retrieve("small", true));
    std::string body;
    ASSERT_TRUE(read_stream_to_string(*client, body));
    EXPECT_EQ(body, "second");
}

TEST(FtpRetrieveTest, CutOffTransferWithoutFinalReplyDisconnects) {
    auto client = logged_in({kPassive, "150 Opening\r\n"});
    client->queue_data("a long file");
    ASSERT_TRUE(client->retrieve("big", true));
    // The script ends before a final reply. The client can no longer tell which answer belongs to
    // which command, so it disconnects, and abandoning again without a connection fails too.
    EXPECT_FALSE(client->abandon_transfer(1000));
    EXPECT_FALSE(client->is_connected());
    EXPECT_FALSE(client->abandon_transfer(1000));
}

TEST(FtpRetrieveTest, NewTransferFinishesThePendingOne) {
    auto client = logged_in({kPassive, "150 Opening\r\n", "426 Transfer aborted\r\n", kPassive,
                             "150 Opening\r\n", "226 Done\r\n"});
    client->queue_data("first");
    client->queue_data("second");
    ASSERT_TRUE(client->retrieve("one", true));
    // Starts while "first" is still unread. The 426 must be taken in before the new PASV is
    // answered, and its failure code must not count against the new request.
    ASSERT_TRUE(client->retrieve("two", true));
    std::string body;
    ASSERT_TRUE(read_stream_to_string(*client, body));
    EXPECT_EQ(body, "second");
}

constexpr const char* kListOpening = "150 Here comes the listing\r\n";
constexpr const char* kListDone = "226 Directory send OK\r\n";

TEST(FtpListTest, SortsDirectoriesFirstAndSkipsDotEntries) {
    auto client = logged_in({kPassive, kListOpening, kListDone});
    // Of these seven lines four become entries: the total line and the two dot directories are
    // dropped.
    client->queue_data(
        "total 3\r\n"
        "drwxr-xr-x   2 ann  staff   512 Oct 12  2004 .\r\n"
        "drwxr-xr-x   2 ann  staff   512 Oct 12  2004 ..\r\n"
        "-rw-r--r--   1 ann  staff   1234 Oct 12  2004 b.txt\r\n"
        "-rw-r--r--   1 ann  staff   7 Oct 12  2004 C.txt\r\n"
        "drwxr-xr-x   2 ann  staff   512 Oct 13  2004 A\r\n"
        "lrwxrwxrwx   1 ann  staff   5 Oct 13  2004 a -> A\r\n");
    ASSERT_TRUE(client->list(".", true));
    EXPECT_EQ(client->sent, "PASV\r\nLIST .\r\n");
    // Unlike retrieve, list reads the data to its end before it returns, so the 226 is already in
    // and entries come from memory.
    EXPECT_FALSE(client->has_data_connection());
    EXPECT_EQ(client->reply_code(), 226);

    struct Expected {
        const char* name;
        int32_t type;
        uint32_t size;
        const char* link_target;
    };
    // "A" precedes "a" because it is a directory; a link sorts among the files. The rest goes by
    // name ignoring case, so b.txt comes before C.txt, which byte order would reverse.
    const Expected expected[] = {
        {"A", kFtpTypeDirectory, 512, ""},
        {"a", kFtpTypeLink, 5, "A"},
        {"b.txt", kFtpTypeFile, 1234, ""},
        {"C.txt", kFtpTypeFile, 7, ""},
    };
    FtpDirEntry entry;
    for (const Expected& e : expected) {
        ASSERT_TRUE(client->next_entry(entry));
        EXPECT_EQ(entry.name, e.name);
        // Listing "." puts no "./" in front of the names.
        EXPECT_EQ(entry.path, e.name);
        EXPECT_EQ(entry.type, e.type);
        EXPECT_EQ(entry.size, e.size);
        EXPECT_EQ(entry.link_target, e.link_target);
    }
    EXPECT_FALSE(client->next_entry(entry));
}

TEST(FtpListTest, EntryPathsAndListedTimes) {
    // A POSIX zone string counts hours west of Greenwich, so CET-1 is one hour ahead of UTC. The
    // moment 1000000000 is 01:46:40 UTC and therefore shows as 2:46:40.
    test::ScopedTimeZone zone("CET-1");
    auto client = logged_in({kPassive, kListOpening, kListDone});
    // Two listing formats in one answer: a Unix style line with a bare date, and a line of facts
    // in which m gives seconds since 1970 and / marks a directory.
    client->queue_data(
        "-rw-r--r--   1 ann  staff   1234 Oct 12  2004 b.txt\r\n"
        "+m1000000000,/,\tsub\r\n");
    ASSERT_TRUE(client->list("pub", true));
    FtpDirEntry entry;
    // The directory was listed last but is sorted to the front.
    ASSERT_TRUE(client->next_entry(entry));
    EXPECT_EQ(entry.path, "pub/sub");
    // An exact moment is shown in local time.
    EXPECT_EQ(format_datetime(entry.modified), "2001-09-09  2:46:40");
    ASSERT_TRUE(client->next_entry(entry));
    EXPECT_EQ(entry.path, "pub/b.txt");
    EXPECT_EQ(entry.name, "b.txt");
    // A listed date is shown as listed, whatever the local zone.
    EXPECT_EQ(format_datetime(entry.modified), "2004-10-12  0:00:00");
}

TEST(FtpListTest, EmptyDirectoryAndUnreadableListing) {
    auto empty = logged_in({kPassive, kListOpening, kListDone, "257 \"/\"\r\n"});
    // Both lines are understood and then dropped, so the list succeeds with no entries, unlike the
    // unreadable one below.
    empty->queue_data("drwxr-xr-x 2 a s 512 Oct 12 2004 .\r\ndrwxr-xr-x 2 a s 512 Oct 12 2004 ..\r\n");
    EXPECT_TRUE(empty->list("empty", true));
    EXPECT_TRUE(empty->listing().empty());
    EXPECT_TRUE(empty->command("PWD"));
    EXPECT_EQ(empty->reply_code(), 257);

    // No line understood: a failure, and still the final reply is consumed.
    auto unreadable = logged_in({kPassive, kListOpening, kListDone, "257 \"/\"\r\n"});
    // A total line does not count as an understood entry; otherwise this would pass for an empty
    // directory.
    unreadable->queue_data("total 0\r\nsomething else\r\n");
    EXPECT_FALSE(unreadable->list("x", true));
    EXPECT_TRUE(unreadable->command("PWD"));
    EXPECT_EQ(unreadable->reply_code(), 257);
}

TEST(FtpListTest, RefusedListFails) {
    auto client = logged_in({kPassive, "550 No such directory\r\n"});
    // As with a refused file, the data connection is opened first and closed again on the 550.
    client->queue_data("");
    EXPECT_FALSE(client->list("nope", false));
    EXPECT_EQ(client->last_error(), "");
    EXPECT_EQ(client->reply_code(), 550);
    EXPECT_FALSE(client->has_data_connection());
}

TEST(FtpListTest, PathNamingALinkListsItsTarget) {
    struct Case {
        const char* target;
        const char* listed;
    };
    // An absolute target is used as it stands. A relative one is resolved against the directory
    // holding the link: "other" beside pub/link becomes pub/other.
    const Case cases[] = {{"/mirror/pub", "/mirror/pub"}, {"other", "pub/other"}};
    for (const Case& c : cases) {
        // Two full sets of replies, since the link costs a second PASV and LIST.
        auto client = logged_in({kPassive, kListOpening, kListDone, kPassive, kListOpening, kListDone});
        client->queue_data(std::string("lrwxrwxrwx 1 a s 11 Feb  2  2004 link -> ") + c.target + "\r\n");
        client->queue_data("-rw-r--r-- 1 a s 3 Feb  2  2004 inside.txt\r\n");
        ASSERT_TRUE(client->list("pub/link", true));
        EXPECT_EQ(client->sent, std::string("PASV\r\nLIST pub/link\r\nPASV\r\nLIST ") + c.listed + "\r\n");
        // The link's own line is gone: the second listing replaces the first rather than adding to
        // it.
        ASSERT_EQ(client->listing().size(), 1u);
        EXPECT_EQ(client->listing().front().name, "inside.txt");
    }
}

TEST(FtpStreamFaceTest, DeletingTheFaceDeletesTheClient) {
    class CountedFtp : public ScriptedFtp {
    public:
        CountedFtp(std::string replies, int* deleted) : ScriptedFtp(std::move(replies)), deleted_(deleted) {}
        // Counts in a variable outside the object, because the result is read after the object is
        // gone.
        ~CountedFtp() override { ++*deleted_; }

    private:
        int* deleted_;
    };
    int deleted = 0;
    auto* client = new CountedFtp(std::string(kGreeting) + kLoggedIn, &deleted);
    ASSERT_TRUE(client->connect_to_server());
    ASSERT_TRUE(client->login("ann", "secret"));
    // Deleting through the base type reaches ~CountedFtp only because the destructor is virtual,
    // and the Stream part need not lie at the start of the object.
    Stream* face = client;
    delete face;  // the sanitizer build also reports a leak or a bad free here
    EXPECT_EQ(deleted, 1);
}

TEST(FtpDirEntryTest, DirectoriesFirstThenNameIgnoringCase) {
    // Named "z" so that the name alone would put it last; only its type can bring it to the front.
    FtpDirEntry dir{"z", "z", kFtpTypeDirectory, 0, {}, ""};
    FtpDirEntry upper{"B", "B", kFtpTypeFile, 0, {}, ""};
    // An unknown type ranks with the files, not with the directories.
    FtpDirEntry lower{"a", "a", kFtpTypeUnknown, 0, {}, ""};
    EXPECT_TRUE(ftp_dir_entry_less(dir, lower));
    EXPECT_FALSE(ftp_dir_entry_less(lower, dir));
    EXPECT_TRUE(ftp_dir_entry_less(lower, upper));
    // An entry must not be less than itself: sorting needs a strict order.
    EXPECT_FALSE(ftp_dir_entry_less(upper, upper));
}

}  // namespace
}  // namespace vesk
