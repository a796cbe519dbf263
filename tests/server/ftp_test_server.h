#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/spawned_program.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

// A real FTP server (pyftpdlib) on 127.0.0.1 and a free port, serving a private root that the
// test fills: an anonymous account and "ann" with the password "s3cret". Every login, RETR
// and LIST is appended to an event file ("login ann", "RETR hello.txt", "LIST pub"). Ended by
// its own pid when the object goes.
class FtpTestServer {
public:
    FtpTestServer() { std::filesystem::create_directories(root()); }
    ~FtpTestServer() { stop(); }
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    // The directory the server serves; fill it before start().
    std::string root() const { return dir_.file("root"); }
    std::string path(const std::string& name) const { return root() + "/" + name; }
    bool put_file(const std::string& name, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        return write_file(path(name), content);
    }

    // Starts the server; true once it listens.
    bool start() {
        static constexpr const char* kScript = R"PY(
import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

logging.basicConfig(level=logging.CRITICAL)
root, info_path, events_path = sys.argv[1], sys.argv[2], sys.argv[3]
parent = os.getppid()

def note(text):
    with open(events_path, "a") as f:
        f.write(text + "\n")

class Handler(FTPHandler):
    def on_login(self, username):
        note("login " + username)
    def ftp_RETR(self, file):
        note("RETR " + os.path.relpath(file, root))
        return FTPHandler.ftp_RETR(self, file)
    def ftp_LIST(self, path):
        note("LIST " + os.path.relpath(path, root))
        return FTPHandler.ftp_LIST(self, path)

authorizer = DummyAuthorizer()
authorizer.add_user("ann", "s3cret", root, perm="elr")
authorizer.add_anonymous(root)
Handler.authorizer = authorizer
Handler.auth_failed_timeout = 0
server = FTPServer(("127.0.0.1", 0), Handler)
with open(info_path + ".tmp", "w") as f:
    f.write("%d\n" % server.socket.getsockname()[1])
os.rename(info_path + ".tmp", info_path)
while not os.path.exists(info_path + ".stop") and os.getppid() == parent:
    server.serve_forever(timeout=0.1, blocking=False, handle_exit=False)
server.close_all()
)PY";
        const std::string info = dir_.file("port");
        write_file(events_path(), "");
        if (!process_.start({"/usr/bin/python3", "-c", kScript, root(), info, events_path()})) return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline && !std::filesystem::exists(info)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        port_ = std::atoi(read_file(info).c_str());
        return port_ > 0;
    }

    // Asks the server to end and waits for it; kills it by its pid when it does not.
    void stop() {
        if (!process_.running()) return;
        write_file(dir_.file("port.stop"), "");
        int code = 0;
        if (!process_.wait_exit(10000, &code)) process_.kill_and_wait();
    }

    int port() const { return port_; }
    // "127.0.0.1:" + port.
    std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string events() const { return read_file(events_path()); }
    // How many times the event line occurs.
    int count(const std::string& event) const {
        const std::string text = events();
        int n = 0;
        for (size_t at = text.find(event + "\n"); at != std::string::npos; at = text.find(event + "\n", at + 1)) {
            if (at == 0 || text[at - 1] == '\n') ++n;
        }
        return n;
    }

private:
    std::string events_path() const { return dir_.file("events"); }

    TempDir dir_;
    SpawnedProgram process_;
    int port_ = 0;
};

}  // namespace vesk::test
