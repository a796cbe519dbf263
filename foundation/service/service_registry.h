#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/service/service_status.h"

namespace vesk {

// The installed configuration of one service.
struct ServiceRecord {
    std::string name;
    std::string display_name;
    std::string description;
    // The program and its arguments, quoted for the shell.
    std::string command_line;
    uint32_t service_type = kServiceOwnProcess;
    uint32_t start_type = kServiceDemandStart;
    uint32_t error_control = kServiceErrorIgnore;
    std::vector<std::string> dependencies;
    // Empty: the system account.
    std::string account;
    // Failure actions: the failure count is reset after this many seconds; every
    // failure restarts the service after the delay (0: no failure actions).
    uint32_t failure_reset_seconds = 0;
    uint32_t failure_restart_delay_ms = 0;
};

// The service registry: one directory per installed service under the registry
// directory, holding its record ("service"), the status it reports ("status")
// and the channel on which it receives controls ("control"). All operations
// give true on success and otherwise set `error` to a registry code or an errno
// value; any thread, any process.
namespace service_registry {

// VESK_SERVICE_DIR when set, otherwise "services" beside the executable.
std::string directory();

// Records a new service; kErrorServiceExists when one of that name is installed.
bool create(const ServiceRecord& record, uint32_t& error);
// Rewrites the record of an installed service.
bool update(const ServiceRecord& record, uint32_t& error);
// Reads the record; kErrorServiceDoesNotExist when none is installed.
bool open(const std::string& name, ServiceRecord& record, uint32_t& error);
// Removes the service's record, status and channel.
bool remove(const std::string& name, uint32_t& error);

// The service's current status. A status other than stopped whose process has
// ended (or whose process is unknown) reads as stopped.
bool query(const std::string& name, ServiceStatus& status, uint32_t& error);
// Stores the status the service reports of itself.
bool report(const std::string& name, const ServiceStatus& status, uint32_t& error);

// Runs the recorded command line detached, in a session of its own, with the
// marker that makes its dispatcher accept it, and reports it start pending.
bool launch(const std::string& name, uint32_t& error);
// Hands a control code to the running service's dispatcher;
// kErrorServiceNotActive when no dispatcher listens.
bool send_control(const std::string& name, uint32_t control, uint32_t& error);

// The path of the lock file behind a named lock (the service's mutex).
std::string lock_path(const std::string& lock_name);

}  // namespace service_registry

// The dispatcher's end of a service's control channel. Used by the one thread
// that runs the dispatcher, but wake may be called from any thread.
class ServiceControlChannel {
public:
    ServiceControlChannel() = default;
    ~ServiceControlChannel();
    ServiceControlChannel(const ServiceControlChannel&) = delete;
    ServiceControlChannel& operator=(const ServiceControlChannel&) = delete;

    // Opens the channel of the named service; false when this process was not
    // started by the registry for it (kErrorServiceControllerConnect) or the
    // channel cannot be made.
    bool open(const std::string& name, uint32_t& error);
    // Waits for the next control; false when the channel was woken to end.
    bool next(uint32_t& control);
    // Makes next give false once the controls sent before have been taken.
    void wake();
    void close();

private:
    int handle_ = -1;
};

// A lock that one process at a time may hold: an exclusive flock on a lock file
// of the registry. Released when closed or when the process ends.
class ServiceMutex {
public:
    ServiceMutex() = default;
    ~ServiceMutex();
    ServiceMutex(const ServiceMutex&) = delete;
    ServiceMutex& operator=(const ServiceMutex&) = delete;

    // Opens (creating it) the lock file of the name; false on failure.
    bool create(const std::string& name);
    // Tries to take the lock for at most `ms` milliseconds; true when taken.
    bool wait(uint32_t ms);
    void close();

private:
    int handle_ = -1;
};

}  // namespace vesk
