#include "server/server.h"

#include "foundation/io/file_system.h"
#include "foundation/io/path.h"
#include "foundation/runtime/file_log.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/system_info.h"

namespace vesk {

Server::Server(const std::string& config_path, bool verbose, bool reset_block_cache)
    : Thread("Listener"), config_path_(config_path), verbose_(verbose), reset_block_cache_(reset_block_cache) {}

Server::~Server() = default;

int Server::run() {
    std::string log_dir = join_path(directory_part(module_path()), "logs");
    create_directory(log_dir);
    std::string log_path = join_path(log_dir, "vesk.log");
    int level = verbose_ ? kLogDebug : kLogInfo;
    Log* main_log = verbose_ ? new ConsoleFileLog(log_path, kLogSizeLimit) : new FileLog(log_path, kLogSizeLimit);
    global_log.set_target(main_log);
    global_log.set_level(level);
    global_log.log(kLogInfo, "Listener thread started");
    while (!stop_requested()) sleep_unless_stopped(1000);
    return 0;
}

void Server::request_stop() {
    global_log.log(kLogInfo, "Termination requested");
    Thread::request_stop();
}

}  // namespace vesk
