/*
 * Carries out service operations by calling the service registry and turning its error codes into
 * a result plus last_error_. Failures go through fail and a success clears the code to 0, so
 * last_error_ tells of the latest operation. start and stop share one path: wait until the service
 * has settled, launch it or send it the stop control, then poll its status for the change.
 */
#include "foundation/service/service_manager.h"

#include "foundation/io/child_process.h"
#include "foundation/runtime/system_info.h"
#include "foundation/service/service_registry.h"
#include "foundation/text/stopwatch.h"

namespace vesk {

namespace {

// Settling may take 200 x 20 ms = 4 s and the change after it 300 x 20 ms = 6 s, so one start or
// stop can block its caller for both.
constexpr int kPollMs = 20;
constexpr int kSettleAttempts = 200;
constexpr int kChangeAttempts = 300;

}  // namespace

bool ServiceManager::fail(uint32_t error) {
    last_error_ = error;
    return false;
}

bool ServiceManager::is_installed(const std::string& name) {
    ServiceRecord record;
    uint32_t error = 0;
    if (!service_registry::open(name, record, error)) return fail(error);
    last_error_ = 0;
    return true;
}

// False has two causes that last_error_ tells apart: 0 means the service is stopped, another code
// means the query failed.
bool ServiceManager::is_running(const std::string& name) {
    ServiceStatus status;
    if (!query(name, status)) return false;
    return status.state != kServiceStopped;
}

bool ServiceManager::query(const std::string& name, ServiceStatus& status) {
    uint32_t error = 0;
    if (!service_registry::query(name, status, error)) return fail(error);
    last_error_ = 0;
    return true;
}

bool ServiceManager::install(const std::string& name, const std::string& program,
                             const std::vector<std::string>& arguments, const std::string& display_text,
                             uint32_t flags) {
    ServiceRecord record;
    record.name = name;
    std::string application;
    build_command_line(program.empty() ? module_path() : program, 0, arguments, application, record.command_line);
    record.display_name = name;
    if (!display_text.empty()) {
        // The first ": " splits, so "A: B: C" gives the name A and the description "B: C"; without
        // one, colon is npos and substr takes the whole text.
        std::size_t colon = display_text.find(": ");
        record.display_name = display_text.substr(0, colon);
        if (colon != std::string::npos) record.description = display_text.substr(colon + 2);
    }
    record.service_type = kServiceOwnProcess;
    record.start_type = (flags & kInstallAutoStart) != 0 ? kServiceAutoStart : kServiceDemandStart;
    record.error_control = kServiceErrorIgnore;
    record.dependencies = {"TcpIp", "RpcSs", "DnsCache"};
    uint32_t error = 0;
    if (!service_registry::create(record, error)) return fail(error);
    // Restart a minute after a failure, forgetting failures after a day; a
    // failure to record this leaves the service installed without it.
    record.failure_reset_seconds = 86400;
    record.failure_restart_delay_ms = 60000;
    service_registry::update(record, error);
    last_error_ = 0;
    return true;
}

bool ServiceManager::uninstall(const std::string& name) {
    uint32_t error = 0;
    if (!service_registry::remove(name, error)) return fail(error);
    last_error_ = 0;
    return true;
}

bool ServiceManager::wait_for_state(const std::string& name, uint32_t first, uint32_t second, int attempts,
                                    uint32_t& state) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        ServiceStatus status;
        if (!query(name, status)) return false;
        state = status.state;
        if (state == first || state == second) return true;
        sleep_ms(kPollMs);
    }
    return fail(kErrorServiceStuck);
}

bool ServiceManager::start(const std::string& name, const std::vector<std::string>&) {
    uint32_t state = 0;
    // A start or stop already under way is waited out here, so that launch does not meet a
    // half-changed service. A paused service matches neither state and ends in kErrorServiceStuck.
    if (!wait_for_state(name, kServiceRunning, kServiceStopped, kSettleAttempts, state)) return false;
    if (state == kServiceRunning) {
        last_error_ = 0;
        return true;
    }
    uint32_t error = 0;
    if (!service_registry::launch(name, error)) return fail(error);
    for (int attempt = 0; attempt < kChangeAttempts; ++attempt) {
        sleep_ms(kPollMs);
        ServiceStatus status;
        if (!query(name, status)) return false;
        if (status.state == kServiceRunning) break;
        // Start pending keeps the loop going; another state, such as the stopped that the registry
        // gives for a process that has died, ends the wait at once.
        if (status.state != kServiceStartPending) return fail(kErrorStartingService);
    }
    last_error_ = 0;
    return true;
}

bool ServiceManager::stop(const std::string& name) {
    uint32_t state = 0;
    if (!wait_for_state(name, kServiceStopped, kServiceRunning, kSettleAttempts, state)) return false;
    if (state == kServiceStopped) {
        last_error_ = 0;
        return true;
    }
    uint32_t error = 0;
    if (!service_registry::send_control(name, kServiceControlStop, error)) return fail(error);
    for (int attempt = 0; attempt < kChangeAttempts; ++attempt) {
        ServiceStatus status;
        // Unlike in start, a failed query does not end the wait but is tried again after the
        // pause.
        if (query(name, status) && status.state == kServiceStopped) {
            last_error_ = 0;
            return true;
        }
        sleep_ms(kPollMs);
    }
    return fail(kErrorStartingService);
}

}  // namespace vesk
