#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/io/address.h"
#include "foundation/runtime/timed_job.h"
#include "foundation/text/date_time.h"
#include "foundation/web/port_set.h"
#include "server/ip_access_list.h"
#include "server/user_list.h"

namespace vesk {

class ServerControl;

// The files whose modification times the configuration watcher compares, in the order in
// which it compares them.
enum WatchedFile {
    kWatchedMainFile = 0,
    kWatchedToggleFile,
    kWatchedFilterFile,
    kWatchedWhitelistFile,
    kWatchedCategoryFile,
    kWatchedFileCount,
};

// Everything the main configuration file says, the paths derived from it, and the two
// switches of "toggle.cfg" beside it. Owned by the server and used on the server thread;
// between loads only the switches and the watched file times change, on the timer thread
// through the configuration watcher.
class Configuration {
public:
    // Empty lists, a bound address with an empty host and port 0, cleared file times, then
    // the defaults. The owner is not owned; the program directory is the base of every
    // relative directory.
    Configuration(ServerControl* owner, std::string program_directory);

    // The defaults of every setting except the bound address, which keeps its value.
    void set_defaults();
    // Reads the main configuration file at path, then "toggle.cfg" in the same directory.
    // A file that cannot be opened leaves the defaults, without a message.
    void load(const std::string& path);
    // Writes "toggle.cfg" with the two switches; a failed write logs ERROR "Error writing to "
    // + path and the switches stay in memory. Stores the file's new time, so that the
    // watcher does not take this write for an outside change. True when it was written.
    bool save_modifiable();

    // One line of the main file: true when the key was taken; an unknown key logs ERROR
    // "Unknown parameter: " + key and gives false.
    bool parse_main_key(const std::string& key, const std::string& value);
    // One line of the toggle file: only filtering and forwarding are taken.
    bool parse_modifiable_key(const std::string& key, const std::string& value);
    // The listening address from a bind_to value; a number with other characters, or a
    // port beyond 65535, logs ERROR "Incorrect bind_to value: " + value and gives port 8080.
    void parse_bind_to(const std::string& value);

    // The watcher's operations, defined with the configuration watcher: start_watching
    // stores the current file times and schedules the periodic check, stop_watching cancels
    // it. Server thread.
    void start_watching();
    void stop_watching();
    // Watcher steps on the timer thread: write what the pages changed in memory, and test
    // the watched files for outside changes (true when the server was asked to reload).
    void save_pending_changes();
    bool check_external_changes();

    const Address& bound_address() const { return bound_address_; }
    const std::string& pseudo_domain() const { return pseudo_domain_; }
    bool filtering() const { return filtering_; }
    bool forwarding() const { return forwarding_; }
    void set_filtering(bool on) { filtering_ = on; }
    void set_forwarding(bool on) { forwarding_ = on; }
    bool anonymize() const { return anonymize_; }
    const PortSet& tunnel_ports() const { return tunnel_ports_; }
    const IpAccessList& client_ip_list() const { return client_ip_list_; }
    const IpAccessList& admin_ip_list() const { return admin_ip_list_; }
    const UserList& users() const { return users_; }
    int32_t client_timeout() const { return client_timeout_; }
    int32_t tunnel_timeout() const { return tunnel_timeout_; }
    int32_t server_timeout() const { return server_timeout_; }
    int32_t login_cache_timeout() const { return login_cache_timeout_; }
    int32_t max_threads() const { return max_threads_; }
    bool accept_compressed() const { return accept_compressed_; }
    bool log() const { return log_; }
    bool http_log() const { return http_log_; }
    bool crunch_log() const { return crunch_log_; }
    const std::string& program_directory() const { return program_directory_; }
    const std::string& config_dir() const { return config_dir_; }
    const std::string& data_dir() const { return data_dir_; }
    const std::string& log_dir() const { return log_dir_; }
    const std::string& report_dir() const { return report_dir_; }
    const std::string& http_root_dir() const { return http_root_dir_; }
    const std::string& config_path() const { return config_path_; }
    const std::string& toggle_file_path() const { return toggle_file_path_; }
    const std::string& filter_file() const { return filter_file_; }
    const std::string& proxy_file() const { return proxy_file_; }
    const std::string& whitelist_file() const { return whitelist_file_; }
    const std::string& category_file() const { return category_file_; }
    const std::string& block_list_path() const { return block_list_path_; }
    const std::string& category_cache_path() const { return category_cache_path_; }
    ServerControl* owner() const { return owner_; }

    // The path of a watched file (WatchedFile order) and the time last stored for it.
    const std::string& watched_path(int file) const;
    const DateTime& file_time(int file) const { return file_times_[file]; }
    void set_file_time(int file, const DateTime& time) { file_times_[file] = time; }

private:
    // The lines of one key file, each pair handed to the parser; no lines when the file
    // cannot be opened.
    void load_file(const std::string& path, bool (Configuration::*parse)(const std::string&, const std::string&));
    void load_main();
    void load_modifiable();

    Address bound_address_;
    std::string pseudo_domain_;
    bool filtering_ = true;
    bool forwarding_ = true;
    bool anonymize_ = false;
    PortSet tunnel_ports_;
    IpAccessList client_ip_list_;
    IpAccessList admin_ip_list_;
    UserList users_;
    int32_t client_timeout_ = 10;
    int32_t tunnel_timeout_ = 180;
    int32_t server_timeout_ = 30;
    int32_t login_cache_timeout_ = 3600;
    int32_t max_threads_ = 25;
    bool accept_compressed_ = true;
    bool log_ = true;
    bool http_log_ = false;
    bool crunch_log_ = false;
    std::string program_directory_;
    std::string config_dir_;
    std::string data_dir_;
    std::string log_dir_;
    std::string report_dir_;
    std::string http_root_dir_;
    std::string config_path_;
    std::string toggle_file_path_;
    std::string filter_file_;
    std::string proxy_file_;
    std::string whitelist_file_;
    std::string category_file_;
    std::string block_list_path_;
    std::string category_cache_path_;
    ServerControl* owner_;
    std::array<DateTime, kWatchedFileCount> file_times_{};
    // The watcher runs the configuration restart, which waits for every request handler.
    TimedJobHandle watcher_job_;
};

}  // namespace vesk
