/*
 * Turns "key = value" text into settings and writes the two switches back. A load resets the
 * settings to their defaults, then passes the lines of the main file and of the toggle file
 * through one shared reader to a parser for each kind of file, and last derives the cache paths.
 * Parsers change the members directly, so within a file later lines see what earlier ones set.
 * Saving goes the other way, through a temporary file, and ends by storing the file time that the
 * watcher compares.
 */
#include "server/configuration.h"

#include <algorithm>
#include <utility>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"
#include "foundation/io/file_system.h"
#include "foundation/io/path.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/text/text_util.h"

namespace vesk {

namespace {

constexpr int32_t kDefaultPort = 8080;
constexpr int32_t kHighestPort = 65535;

// A path value against a base directory: an empty value keeps the setting, an absolute one
// is taken as it stands, any other is joined to the base.
void resolve_path(std::string& setting, const std::string& base, const std::string& value) {
    if (value.empty()) return;
    // With the base "/opt/vesk", "logs2" gives "/opt/vesk/logs2", while "/var/log" stays
    // "/var/log".
    setting = is_absolute_path(value) ? value : join_path(base, value);
}

// A number setting: an empty value keeps the current one; the result is clamped.
void read_number(int32_t& setting, const std::string& value, int32_t low, int32_t high) {
    // The current value doubles as the fallback, and a number out of range moves to the nearer
    // bound: with limits 5 and 300, 2 becomes 5 and 400 becomes 300.
    setting = std::clamp(to_int(value, setting), low, high);
}

// A range test is defined for negative char values too, which std::isdigit does not accept.
bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Configuration::Configuration(ServerControl* owner, std::string program_directory)
    : program_directory_(std::move(program_directory)), owner_(owner) {
    // The default paths are joined to program_directory_, so this must run after the initializer
    // list has set it.
    set_defaults();
}

void Configuration::set_defaults() {
    // The address lists and the users are filled by adding, line by line; without this clearing, a
    // reload would keep entries that were taken out of the file.
    client_ip_list_.clear();
    admin_ip_list_.clear();
    users_.clear();
    tunnel_ports_.clear();
    pseudo_domain_.clear();
    filtering_ = true;
    forwarding_ = true;
    anonymize_ = false;
    client_timeout_ = 10;
    tunnel_timeout_ = 180;
    server_timeout_ = 30;
    login_cache_timeout_ = 3600;
    max_threads_ = 25;
    accept_compressed_ = true;
    log_ = true;
    http_log_ = false;
    crunch_log_ = false;
    // The directories come first because the file paths below are joined to them. A config_dir
    // line read later does not move these default file paths; it counts only for file keys that
    // follow it.
    config_dir_ = program_directory_;
    data_dir_ = join_path(program_directory_, "data");
    log_dir_ = join_path(program_directory_, "logs");
    report_dir_ = join_path(program_directory_, "templates");
    http_root_dir_ = join_path(program_directory_, "httproot");
    filter_file_ = join_path(config_dir_, "filters.cfg");
    proxy_file_ = join_path(config_dir_, "proxies.cfg");
    whitelist_file_ = join_path(config_dir_, "whitelist.cfg");
    category_file_ = join_path(config_dir_, "categories.cfg");
    block_list_path_ = join_path(data_dir_, "blockcache");
    category_cache_path_ = join_path(data_dir_, "categorycache");
}

void Configuration::load(const std::string& path) {
    set_defaults();
    config_path_ = path;
    toggle_file_path_ = join_path(directory_part(path), "toggle.cfg");
    // The main file may set the two switches as well, but the toggle file is read after it and
    // wins: filtering off here and on there ends as on.
    load_main();
    load_modifiable();
    // Derived again because a data_dir line may have moved the directory since set_defaults: with
    // data_dir "store" the block list goes from "data/blockcache" to "store/blockcache" under the
    // program directory.
    block_list_path_ = join_path(data_dir_, "blockcache");
    category_cache_path_ = join_path(data_dir_, "categorycache");
}

void Configuration::load_file(const std::string& path,
                              bool (Configuration::*parse)(const std::string&, const std::string&)) {
    BufferedStream reader(new FileStream(path, kFileModeReadExisting), true, kDefaultBufferSize);
    std::string line;
    std::string key;
    std::string value;
    while (reader.read_line(line)) {
        std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') continue;
        // A line that does not split into key and value is skipped without a message, and reading
        // goes on.
        if (!split_key_value(trimmed, key, value)) continue;
        (this->*parse)(key, value);
    }
}

void Configuration::load_main() {
    log_debug("Loading main configuration from " + config_path_);
    load_file(config_path_, &Configuration::parse_main_key);
}

void Configuration::load_modifiable() {
    log_debug("Loading modifiable configuration from " + toggle_file_path_);
    load_file(toggle_file_path_, &Configuration::parse_modifiable_key);
}

bool Configuration::parse_modifiable_key(const std::string& key, const std::string& value) {
    if (key == "filtering") {
        filtering_ = parse_bool(value, filtering_);
        return true;
    }
    if (key == "forwarding") {
        forwarding_ = parse_bool(value, forwarding_);
        return true;
    }
    // No message here: parse_main_key calls this first and takes false as the sign to try its own
    // keys.
    return false;
}

bool Configuration::parse_main_key(const std::string& key, const std::string& value) {
    if (parse_modifiable_key(key, value)) return true;

    // Directories always lean on the program directory; file keys on config_dir as it
    // stands when their line is read.
    if (key == "log_dir") resolve_path(log_dir_, program_directory_, value);
    else if (key == "data_dir") resolve_path(data_dir_, program_directory_, value);
    else if (key == "config_dir") resolve_path(config_dir_, program_directory_, value);
    else if (key == "report_dir") resolve_path(report_dir_, program_directory_, value);
    else if (key == "http_root_dir") resolve_path(http_root_dir_, program_directory_, value);
    else if (key == "filter_file") resolve_path(filter_file_, config_dir_, value);
    else if (key == "proxy_file") resolve_path(proxy_file_, config_dir_, value);
    else if (key == "whitelist_file") resolve_path(whitelist_file_, config_dir_, value);
    else if (key == "category_file") resolve_path(category_file_, config_dir_, value);
    else if (key == "bind_to") parse_bind_to(value);
    else if (key == "pseudo_domain") pseudo_domain_ = to_lower(trim(value));
    else if (key == "client_ip_allow") client_ip_list_.add_list(true, value);
    else if (key == "client_ip_deny") client_ip_list_.add_list(false, value);
    else if (key == "admin_ip_allow") admin_ip_list_.add_list(true, value);
    else if (key == "admin_ip_deny") admin_ip_list_.add_list(false, value);
    else if (key == "user") users_.add(value);
    else if (key == "anonymize") anonymize_ = parse_bool(value, anonymize_);
    else if (key == "accept_compressed") accept_compressed_ = parse_bool(value, accept_compressed_);
    else if (key == "log") log_ = parse_bool(value, log_);
    else if (key == "http_log") http_log_ = parse_bool(value, http_log_);
    else if (key == "crunch_log") crunch_log_ = parse_bool(value, crunch_log_);
    else if (key == "tunnel_ports" || key == "tunnel_port") tunnel_ports_.parse(value);
    else if (key == "tunnel_timeout") read_number(tunnel_timeout_, value, 5, 18000);
    else if (key == "client_timeout") read_number(client_timeout_, value, 5, 300);
    else if (key == "server_timeout") read_number(server_timeout_, value, 5, 120);
    else if (key == "max_threads") read_number(max_threads_, value, 5, 100);
    else if (key == "login_cache_timeout") read_number(login_cache_timeout_, value, 0, 43200);
    else {
        log_error("Unknown parameter: " + key);
        return false;
    }
    return true;
}

void Configuration::parse_bind_to(const std::string& value) {
    // Past this check value[0] below is a real character.
    if (value.empty()) {
        bound_address_ = Address("*", kDefaultPort);
        return;
    }
    if (value.find(':') == std::string::npos) {
        if (value.find('.') != std::string::npos || !is_decimal_digit(value[0])) {
            bound_address_ = Address(value, kDefaultPort);
            return;
        }
        // The number is turned back into text and compared with the value, which catches anything
        // that is not plain decimal: "80x" and "080" are both refused.
        int32_t number = to_int(value, 0);
        // A port beyond 65535 would be cut to 16 bits by the socket layer and bind
        // somewhere else than asked.
        if (format_long(number) != value || number > kHighestPort) {
            log_error("Incorrect bind_to value: " + value);
            bound_address_ = Address("*", kDefaultPort);
            return;
        }
        bound_address_ = Address("*", number == 0 ? kDefaultPort : number);
        return;
    }
    Address address = Address::parse(value);
    // Here only the port is replaced and the host is kept, unlike the bare number above, which
    // falls back to "*".
    if (address.port < 0 || address.port > kHighestPort) {
        log_error("Incorrect bind_to value: " + value);
        address.port = kDefaultPort;
    }
    // Port 0 means the default port, as it does for a bare number, and is not logged.
    if (address.port == 0) address.port = kDefaultPort;
    bound_address_ = address;
}

bool Configuration::save_modifiable() {
    log_debug("Saving modifiable configuration to " + toggle_file_path_);
    // Written beside the file and renamed over it, so that a crash never leaves half a file.
    std::string temporary = toggle_file_path_ + ".tmp";
    bool written;
    {
        BufferedStream writer(new FileStream(temporary, kFileModeRewrite), true, kDefaultBufferSize);
        // The chain stops at the first failed write; the flush belongs to it, since lines still in
        // the buffer have not reached the file.
        written = writer.write_line("filtering = " + format_bool(filtering_)) &&
                  writer.write_line("forwarding = " + format_bool(forwarding_)) && writer.flush();
        writer.close();
        // Checked after the close, so that an error which shows only then also keeps the file from
        // being renamed.
        written = written && writer.error_code() == 0;
    }
    // The writer's scope has ended by now, so the temporary file is no longer held open when it is
    // renamed.
    if (written) written = rename_file(temporary, toggle_file_path_);
    if (!written) {
        delete_file(temporary);
        log_error("Error writing to " + toggle_file_path_);
    }
    // Read after the rename, which puts the new file in place; a time taken earlier would be the
    // old file's, and the watcher would see a change.
    file_times_[kWatchedToggleFile] = file_modified_time(toggle_file_path_);
    return written;
}

const std::string& Configuration::watched_path(int file) const {
    switch (file) {
        case kWatchedMainFile: return config_path_;
        case kWatchedToggleFile: return toggle_file_path_;
        case kWatchedFilterFile: return filter_file_;
        case kWatchedWhitelistFile: return whitelist_file_;
        // Every other index lands here, so a new WatchedFile value needs its own case above.
        default: return category_file_;
    }
}

}  // namespace vesk
