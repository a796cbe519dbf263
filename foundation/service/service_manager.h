#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/service/service_status.h"

namespace vesk {

// Bit 0 of ServiceManager::install's flags: the service starts with the system.
constexpr uint32_t kInstallAutoStart = 1;

// Installs, removes, starts, stops and queries services of the service registry.
// Each operation gives true on success and otherwise leaves the reason in
// last_error (a system code or one of the program's service codes; its text is
// service_error_text). One thread at a time per manager.
class ServiceManager {
public:
    // True when a service of that name is installed.
    bool is_installed(const std::string& name);
    // True when the installed service is in any state but stopped.
    bool is_running(const std::string& name);
    // The service's current status.
    bool query(const std::string& name, ServiceStatus& status);
    // Records the service: the command line is the program (the executable when
    // empty) and the arguments, quoted; a display text "A: B" gives the display
    // name A and the description B. Starts automatically with kInstallAutoStart.
    bool install(const std::string& name, const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& display_text, uint32_t flags);
    bool uninstall(const std::string& name);
    // Starts the service and waits (at most about 6 s) until it runs; a running
    // service counts as started. The arguments go to the service's main.
    bool start(const std::string& name, const std::vector<std::string>& arguments);
    // Sends the stop control and waits (at most about 6 s) until it has stopped;
    // a stopped service counts as stopped.
    bool stop(const std::string& name);

    uint32_t last_error() const { return last_error_; }

private:
    bool fail(uint32_t error);
    // Queries up to `attempts` times, 20 ms apart, until the state is one of the
    // two given; false (last error set) on a failed query or when it never was.
    bool wait_for_state(const std::string& name, uint32_t first, uint32_t second, int attempts, uint32_t& state);

    uint32_t last_error_ = 0;
};

}  // namespace vesk
