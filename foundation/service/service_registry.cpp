/*
 * Keeps each service as a directory of small files: a text record, a text status, a lock file for
 * status writers and a FIFO for controls. launch starts the recorded command line as a detached
 * process and marks it through its environment; that process then opens a ServiceControlChannel,
 * which checks the mark and creates the FIFO. send_control writes one byte into the FIFO and next
 * reads it on the other side. Status flows back through report and query, where query also checks
 * that the recorded process still lives. ServiceMutex is separate from this path and locks a file
 * beside the service directories.
 */
#include "foundation/service/service_registry.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "foundation/runtime/system_info.h"
#include "foundation/text/stopwatch.h"
#include "foundation/text/text_util.h"

extern char** environ;

namespace vesk {

namespace {

// The marker tells a launched process which service it is, and ServiceControlChannel::open
// compares it with the requested name. The directory variable makes that process use the
// launcher's registry even when its own program lies elsewhere.
constexpr const char* kMarkerVariable = "VESK_SERVICE_NAME";
constexpr const char* kDirectoryVariable = "VESK_SERVICE_DIR";

// A name becomes one path component. A slash, "." or ".." would lead to another directory, and an
// embedded zero would cut the path short at c_str().
bool valid_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string record_directory(const std::string& name) { return service_registry::directory() + "/" + name; }
std::string record_path(const std::string& name) { return record_directory(name) + "/service"; }
std::string status_path(const std::string& name) { return record_directory(name) + "/status"; }
std::string status_lock_path(const std::string& name) { return record_directory(name) + "/status.lock"; }
std::string control_path(const std::string& name) { return record_directory(name) + "/control"; }

// Creates the path from the top down: "/a/b" makes "/a" and then "/a/b". The search starts at 1 to
// skip a leading slash, and the last round, with slash at npos, takes the whole path. On false,
// errno holds the reason, which create passes on.
bool make_directories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// A write may take only part of the text, so the loop goes on from what is done. On false, errno
// holds the cause, which the callers read.
bool write_all_fd(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Written beside the target and renamed over it, so readers never see half a file.
bool write_file_atomically(const std::string& path, const std::string& text, uint32_t& error) {
    // The process id keeps temporary names apart between processes, and the counter does so
    // between threads and calls within one process.
    static std::atomic<unsigned> counter{0};
    std::string temp = path + ".new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = static_cast<uint32_t>(errno);
        return false;
    }
    bool written = write_all_fd(fd, text);
    // close may change errno, so the cause of a failed write is kept before it; a failed rename
    // comes after the close and is read from errno directly.
    int saved = errno;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        error = static_cast<uint32_t>(written ? errno : saved);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// False means that the open failed, with errno still telling why; service_registry::open relies on
// that for its error code.
bool read_file(const std::string& path, std::string& text) {
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// Lines that split_key_value refuses are skipped, and when a key occurs twice the later line wins.
std::map<std::string, std::string> parse_lines(const std::string& text) {
    std::map<std::string, std::string> values;
    std::string line;
    std::size_t position = 0;
    while (next_line(text, line, position)) {
        std::string key;
        std::string value;
        if (split_key_value(line, key, value)) values[key] = value;
    }
    return values;
}

// The fallback covers a missing key and an empty value; a value that does not begin with a number
// becomes 0 through strtoul.
uint32_t to_uint(const std::map<std::string, std::string>& values, const char* key, uint32_t fallback) {
    auto found = values.find(key);
    if (found == values.end() || found->second.empty()) return fallback;
    return static_cast<uint32_t>(std::strtoul(found->second.c_str(), nullptr, 10));
}

std::string text_of(const std::map<std::string, std::string>& values, const char* key) {
    auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

const char* state_name(uint32_t state) {
    switch (state) {
        case kServiceStopped: return "stopped";
        case kServiceStartPending: return "start_pending";
        case kServiceStopPending: return "stop_pending";
        case kServiceRunning: return "running";
        case kServicePaused: return "paused";
        default: return "unknown";
    }
}

// Inverse of state_name, searching the same names so that the two cannot drift apart. Unknown or
// empty text reads as stopped.
uint32_t state_of(const std::string& name) {
    for (uint32_t state : {kServiceStopped, kServiceStartPending, kServiceStopPending, kServiceRunning, kServicePaused})
        if (name == state_name(state)) return state;
    return kServiceStopped;
}

// The keys must match those in parse_record. Lists and actions are folded into one value: two
// dependencies become "TcpIp,RpcSs", and a delay of 60000 becomes "restart/60000". A delay of 0
// leaves the action empty, which reads back as 0.
std::string format_record(const ServiceRecord& record) {
    std::string dependencies;
    for (const std::string& dependency : record.dependencies)
        dependencies += (dependencies.empty() ? "" : ",") + dependency;
    std::string failure_actions;
    if (record.failure_restart_delay_ms != 0)
        failure_actions = "restart/" + std::to_string(record.failure_restart_delay_ms);
    return "name = " + record.name + "\r\n" +
           "display_name = " + record.display_name + "\r\n" +
           "description = " + record.description + "\r\n" +
           "command_line = " + record.command_line + "\r\n" +
           "service_type = " + std::to_string(record.service_type) + "\r\n" +
           "start_type = " + std::to_string(record.start_type) + "\r\n" +
           "error_control = " + std::to_string(record.error_control) + "\r\n" +
           "dependencies = " + dependencies + "\r\n" +
           "account = " + record.account + "\r\n" +
           "failure_reset_period = " + std::to_string(record.failure_reset_seconds) + "\r\n" +
           "failure_actions = " + failure_actions + "\r\n";
}

// Fills all fields, so nothing of the caller's earlier record remains; missing numbers get the
// fallbacks given here and missing texts become empty.
void parse_record(const std::string& text, ServiceRecord& record) {
    auto values = parse_lines(text);
    record.name = text_of(values, "name");
    record.display_name = text_of(values, "display_name");
    record.description = text_of(values, "description");
    record.command_line = text_of(values, "command_line");
    record.service_type = to_uint(values, "service_type", kServiceOwnProcess);
    record.start_type = to_uint(values, "start_type", kServiceDemandStart);
    record.error_control = to_uint(values, "error_control", kServiceErrorIgnore);
    record.dependencies.clear();
    std::string dependencies = text_of(values, "dependencies");
    // For "TcpIp,RpcSs" the first comma is at 5, giving "TcpIp" and a new start of 6; no further
    // comma sets the end to 11, giving "RpcSs", and start 12 ends the loop. Empty text gives no
    // dependencies.
    for (std::size_t start = 0; start < dependencies.size();) {
        std::size_t comma = dependencies.find(',', start);
        if (comma == std::string::npos) comma = dependencies.size();
        record.dependencies.push_back(dependencies.substr(start, comma - start));
        start = comma + 1;
    }
    record.account = text_of(values, "account");
    record.failure_reset_seconds = to_uint(values, "failure_reset_period", 0);
    std::string actions = text_of(values, "failure_actions");
    // The 8 skips the length of "restart/", so "restart/60000" gives 60000; other actions count as
    // no restart.
    record.failure_restart_delay_ms =
        actions.starts_with("restart/") ? static_cast<uint32_t>(std::strtoul(actions.c_str() + 8, nullptr, 10)) : 0;
}

// The state is stored as its name and the rest as decimal numbers, under the keys that query
// reads.
std::string format_status(const ServiceStatus& status) {
    return "state = " + std::string(state_name(status.state)) + "\r\n" +
           "pid = " + std::to_string(status.pid) + "\r\n" +
           "service_type = " + std::to_string(status.service_type) + "\r\n" +
           "controls_accepted = " + std::to_string(status.controls_accepted) + "\r\n" +
           "exit_code = " + std::to_string(status.exit_code) + "\r\n" +
           "check_point = " + std::to_string(status.check_point) + "\r\n" +
           "wait_hint = " + std::to_string(status.wait_hint) + "\r\n";
}

// The state letter in /proc stat follows the program name in parentheses. That name may itself
// hold spaces or parentheses, so the last ')' is sought: in "42 (a) b) Z 1" the letter stands two
// places after it. An unreadable entry gives false.
bool is_zombie(int pid) {
    std::string stat;
    if (!read_file("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
    std::size_t close_paren = stat.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] == 'Z';
}

// A process that has ended counts as gone, also while its parent has not yet
// collected it (one of ours is collected here).
bool process_alive(int pid) {
    // Zero and negative ids address process groups in waitpid and kill, so they must not get that
    // far; 0 is also what a status without a process carries.
    if (pid <= 0) return false;
    int status = 0;
    // The result sorts three cases: the id itself means our child has ended and is now collected,
    // 0 means our child has not ended, and -1 usually means that it is not our child. Collecting
    // drops the child's exit status, and later calls then find no such process.
    pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return false;
    if (reaped == 0) return !is_zombie(pid);
    // Signal 0 sends nothing and only tests for existence; EPERM still proves that the process
    // exists, under another user.
    return (::kill(pid, 0) == 0 || errno == EPERM) && !is_zombie(pid);
}

// The record file decides whether a service is installed; a directory without it does not count. A
// stat that fails for another reason is reported as a missing service too.
bool check_installed(const std::string& name, uint32_t& error) {
    if (!valid_name(name)) {
        error = kErrorInvalidServiceName;
        return false;
    }
    struct stat info;
    if (::stat(record_path(name).c_str(), &info) != 0) {
        error = kErrorServiceDoesNotExist;
        return false;
    }
    return true;
}

// Serialises the status writers of one service (launcher and service).
class StatusLock {
public:
    // Blocks until the other writer is done, trying again when a signal interrupts the wait.
    // O_CLOEXEC matters in launch: a service that inherited the descriptor would keep the
    // launcher's lock held.
    explicit StatusLock(const std::string& name)
        : handle_(::open(status_lock_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (handle_ >= 0)
            while (::flock(handle_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~StatusLock() {
        if (handle_ >= 0) ::close(handle_);
    }
    StatusLock(const StatusLock&) = delete;
    StatusLock& operator=(const StatusLock&) = delete;

private:
    // Closing this descriptor is what releases the lock.
    int handle_;
};

// Copies the environment without its old marker and directory entries before adding new ones. A
// service that launches another service would otherwise pass on its own name beside the new one,
// leaving two entries for one variable.
std::vector<std::string> launch_environment(const std::string& name) {
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string text = *entry;
        if (text.starts_with(std::string(kMarkerVariable) + "=") ||
            text.starts_with(std::string(kDirectoryVariable) + "="))
            continue;
        environment.push_back(text);
    }
    environment.push_back(std::string(kMarkerVariable) + "=" + name);
    environment.push_back(std::string(kDirectoryVariable) + "=" + service_registry::directory());
    return environment;
}

bool spawn_detached(const std::string& command_line, const std::vector<std::string>& environment, int& pid,
                    uint32_t& error) {
    // exec makes the program replace the shell, so the id that posix_spawn gives stays the
    // service's own, which process_alive depends on. A program that cannot be run does not fail
    // here, since the shell did start; it shows later as a process that has ended.
    std::string script = "exec " + command_line;
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    std::vector<char*> envp;
    // These pointers borrow from environment, which must stay unchanged until posix_spawn has
    // returned.
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A signal mask survives exec. The launching thread may have the control signals blocked
    // through block_control_signals, and without the empty mask the service would start with them
    // blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, so these are put back to their default action.
    for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The mask and the defaults set above take effect only with their flags. The new session
    // detaches the service from the launcher's terminal, so that its Ctrl+C and hang-up do not
    // reach the service.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    int result = posix_spawn(&child, "/bin/sh", &actions, &attributes, const_cast<char**>(argv), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error code itself, so errno is not used here.
    if (result != 0) {
        error = static_cast<uint32_t>(result);
        return false;
    }
    pid = child;
    return true;
}

}  // namespace

namespace service_registry {

// A non-empty variable wins; otherwise the directory lies beside the executable, so
// "/opt/app/server" gives "/opt/app/services".
std::string directory() {
    const char* configured = std::getenv(kDirectoryVariable);
    if (configured != nullptr && configured[0] != '\0') return configured;
    std::string program = module_path();
    std::size_t slash = program.rfind('/');
    return (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/services";
}

bool create(const ServiceRecord& record, uint32_t& error) {
    if (!valid_name(record.name)) {
        error = kErrorInvalidServiceName;
        return false;
    }
    if (!make_directories(record_directory(record.name))) {
        error = static_cast<uint32_t>(errno);
        return false;
    }
    // O_EXCL claims the name: of two creators at the same time one gets the file and the other
    // kErrorServiceExists. The real text replaces this empty file below, after a status left by an
    // earlier service of that name is removed.
    int fd = ::open(record_path(record.name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno == EEXIST ? kErrorServiceExists : static_cast<uint32_t>(errno);
        return false;
    }
    ::close(fd);
    ::unlink(status_path(record.name).c_str());
    return write_file_atomically(record_path(record.name), format_record(record), error);
}

// Replaces the whole record, so the caller must pass all fields and not just the changed ones.
bool update(const ServiceRecord& record, uint32_t& error) {
    if (!check_installed(record.name, error)) return false;
    return write_file_atomically(record_path(record.name), format_record(record), error);
}

bool open(const std::string& name, ServiceRecord& record, uint32_t& error) {
    if (!check_installed(name, error)) return false;
    std::string text;
    if (!read_file(record_path(name), text)) {
        error = static_cast<uint32_t>(errno);
        return false;
    }
    parse_record(text, record);
    // The name asked for wins over the one in the file, so that it always matches the directory.
    record.name = name;
    return true;
}

bool remove(const std::string& name, uint32_t& error) {
    if (!check_installed(name, error)) return false;
    // The record goes first because it alone makes the service installed; from here on other calls
    // report the service as missing. A running process is not stopped by this.
    if (::unlink(record_path(name).c_str()) != 0) {
        error = static_cast<uint32_t>(errno);
        return false;
    }
    // The rest is best effort: a service that never ran lacks these files, and rmdir leaves a
    // directory that still holds something else.
    for (const std::string& path : {status_path(name), status_lock_path(name), control_path(name)})
        ::unlink(path.c_str());
    ::rmdir(record_directory(name).c_str());
    return true;
}

bool query(const std::string& name, ServiceStatus& status, uint32_t& error) {
    if (!check_installed(name, error)) return false;
    status = ServiceStatus();
    std::string text;
    // An installed service without a readable status file is no error; the caller gets the default
    // status set above.
    if (!read_file(status_path(name), text)) return true;
    auto values = parse_lines(text);
    status.state = state_of(text_of(values, "state"));
    status.pid = static_cast<int>(to_uint(values, "pid", 0));
    status.service_type = to_uint(values, "service_type", kServiceShareProcess);
    status.controls_accepted = to_uint(values, "controls_accepted", 0);
    status.exit_code = to_uint(values, "exit_code", 0);
    status.check_point = to_uint(values, "check_point", 0);
    status.wait_hint = to_uint(values, "wait_hint", 0);
    // A process that was killed cannot report its own end, so its file may still say running. The
    // returned copy is corrected to stopped with pid 0, while the file and the exit code stay as
    // they were.
    if (status.state != kServiceStopped && !process_alive(status.pid)) {
        status.state = kServiceStopped;
        status.controls_accepted = status.check_point = status.wait_hint = 0;
        status.pid = 0;
    }
    return true;
}

// The lock makes a report wait while launch is still writing its start-pending status.
bool report(const std::string& name, const ServiceStatus& status, uint32_t& error) {
    if (!check_installed(name, error)) return false;
    StatusLock lock(name);
    return write_file_atomically(status_path(name), format_status(status), error);
}

// Does not look at the present state; ServiceManager::start does that before calling.
bool launch(const std::string& name, uint32_t& error) {
    ServiceRecord record;
    if (!open(name, record, error)) return false;
    // Held across the start, so the new process's own reports come after this one.
    StatusLock lock(name);
    ServiceStatus status;
    status.state = kServiceStartPending;
    status.check_point = 1;
    status.wait_hint = 15000;
    // The new process id goes straight into status.pid. When the spawn fails, the previous status
    // file stays as it was.
    if (!spawn_detached(record.command_line, launch_environment(name), status.pid, error)) return false;
    return write_file_atomically(status_path(name), format_status(status), error);
}

bool send_control(const std::string& name, uint32_t control, uint32_t& error) {
    if (!check_installed(name, error)) return false;
    // Opening a FIFO for writing without blocking fails with ENXIO when nobody has it open for
    // reading, and ENOENT means it was never created; both say that the service is not active.
    int fd = ::open(control_path(name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ENXIO || errno == ENOENT ? kErrorServiceNotActive : static_cast<uint32_t>(errno);
        return false;
    }
    // One byte carries the control, so codes must lie in 1 to 255; next takes 0 as the end.
    char code = static_cast<char>(control);
    bool sent = write_all_fd(fd, std::string(1, code));
    // EAGAIN means that the FIFO is full of controls not yet read. The code is taken before close
    // can change errno.
    if (!sent) error = errno == EAGAIN ? kErrorServiceCannotAcceptControl : static_cast<uint32_t>(errno);
    ::close(fd);
    return sent;
}

std::string lock_path(const std::string& lock_name) { return directory() + "/" + lock_name + ".lock"; }

}  // namespace service_registry

ServiceControlChannel::~ServiceControlChannel() { close(); }

bool ServiceControlChannel::open(const std::string& name, uint32_t& error) {
    close();
    const char* marker = std::getenv(kMarkerVariable);
    // Only a process whose environment carries this service's name gets the channel; a program
    // started by hand normally has no marker and fails here.
    if (marker == nullptr || name != marker) {
        error = kErrorServiceControllerConnect;
        return false;
    }
    if (!check_installed(name, error)) return false;
    const std::string path = control_path(name);
    struct stat info;
    // Something other than a FIFO at this path would make mkfifo report EEXIST and then be opened
    // as the channel, so it is removed first. lstat judges a symbolic link itself and not its
    // target.
    if (::lstat(path.c_str(), &info) == 0 && !S_ISFIFO(info.st_mode)) ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        error = static_cast<uint32_t>(errno);
        return false;
    }
    // Read and write: the channel never sees an end while the dispatcher holds it.
    handle_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (handle_ < 0) {
        error = static_cast<uint32_t>(errno);
        return false;
    }
    return true;
}

// Blocks until a byte arrives. False means the end: no open channel, a failed read or the zero
// byte from wake. Reading into an unsigned char keeps high codes intact, so 200 comes back as 200
// and not as a negative number.
bool ServiceControlChannel::next(uint32_t& control) {
    if (handle_ < 0) return false;
    for (;;) {
        unsigned char code = 0;
        ssize_t n = ::read(handle_, &code, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || code == 0) return false;
        control = code;
        return true;
    }
}

// Writes to the channel's own FIFO, which works because it is open in both directions. The zero
// byte queues behind controls already sent, so next delivers those first.
void ServiceControlChannel::wake() {
    if (handle_ >= 0) write_all_fd(handle_, std::string(1, '\0'));
}

// Resetting the handle makes a second close do nothing, which open and the destructor rely on.
void ServiceControlChannel::close() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
}

ServiceMutex::~ServiceMutex() { close(); }

// Opens the lock file but does not take the lock; that is left to wait.
bool ServiceMutex::create(const std::string& name) {
    close();
    if (!valid_name(name) || !make_directories(service_registry::directory())) return false;
    handle_ = ::open(service_registry::lock_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    return handle_ >= 0;
}

// Tries at least once, even with ms at 0, then every 10 ms or so. With 25 ms the tries fall near
// 0, 10, 20 and 30, and the last one gives up. Errors other than a held lock or an interruption
// end the wait at once.
bool ServiceMutex::wait(uint32_t ms) {
    if (handle_ < 0) return false;
    Stopwatch stopwatch(true);
    for (;;) {
        if (::flock(handle_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (stopwatch.elapsed() >= ms) return false;
        sleep_ms(10);
    }
}

// Closing the descriptor gives up the lock. The file stays, because after a removal two processes
// could each lock a different file under the same name.
void ServiceMutex::close() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
}

}  // namespace vesk
