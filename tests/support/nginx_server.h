#pragma once

#include <string>

#include "tests/support/spawned_program.h"
#include "tests/support/net.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

// nginx from Debian serving the files of root() on 127.0.0.1:port(), one process in the
// foreground, with kept-alive connections. Ended by its own pid when the object goes.
class NginxServer {
public:
    // extra_config is placed inside the server block (locations, headers...). Gives true once
    // nginx itself listens; a port that a parallel test took first makes it try another.
    bool start(const std::string& extra_config = "") {
        for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
            port_ = free_port();
            if (!write_file(dir_.file("nginx.conf"), config_text(extra_config))) return false;
            if (!process_.start({"/usr/sbin/nginx", "-c", dir_.file("nginx.conf"), "-p", dir_.path()})) return false;
            if (process_.wait_until_listening(port_)) return true;
            process_.kill_and_wait();
        }
        return false;
    }

    int port() const { return port_; }
    std::string root() const { return dir_.file("root"); }
    // Writes a file below the web root (the name may hold '/').
    bool put(const std::string& name, const std::string& content) {
        std::filesystem::path path = std::filesystem::path(root()) / name;
        std::filesystem::create_directories(path.parent_path());
        return write_file(path.string(), content);
    }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    static constexpr int kStartAttempts = 5;

    std::string config_text(const std::string& extra_config) {
        std::string root = dir_.file("root");
        std::filesystem::create_directories(root);
        return "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir_.file("nginx.pid") + ";\n"
               "error_log " + dir_.file("error.log") + ";\n"
               "events { worker_connections 1024; }\n"
               "http {\n"
               "  access_log off;\n"
               "  client_body_temp_path " + dir_.file("body") + ";\n"
               "  proxy_temp_path " + dir_.file("proxy") + ";\n"
               "  fastcgi_temp_path " + dir_.file("fastcgi") + ";\n"
               "  uwsgi_temp_path " + dir_.file("uwsgi") + ";\n"
               "  scgi_temp_path " + dir_.file("scgi") + ";\n"
               "  keepalive_requests 100000;\n"
               "  default_type application/octet-stream;\n"
               "  types { text/html html; text/plain txt; image/gif gif; }\n"
               "  server {\n"
               "    listen 127.0.0.1:" + std::to_string(port_) + ";\n"
               "    root " + root + ";\n" + extra_config +
               "  }\n"
               "}\n";
    }

    TempDir dir_;
    SpawnedProgram process_;
    int port_ = -1;
};

}  // namespace vesk::test
