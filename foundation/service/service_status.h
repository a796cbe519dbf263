#pragma once

#include <cstdint>
#include <string>

namespace vesk {

// Service states, as the service manager reports them.
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;
constexpr uint32_t kServicePaused = 7;

// Controls a running service receives.
constexpr uint32_t kServiceControlStop = 1;
constexpr uint32_t kServiceControlInterrogate = 4;
constexpr uint32_t kServiceControlShutdown = 5;

// Service types, start types and the controls the program's service accepts.
constexpr uint32_t kServiceOwnProcess = 0x10;
constexpr uint32_t kServiceShareProcess = 0x20;
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceDemandStart = 3;
constexpr uint32_t kServiceErrorIgnore = 0;
constexpr uint32_t kServiceAcceptStopAndShutdown = 5;

// The program's own error codes, kept beside the system's.
constexpr uint32_t kErrorRestartedInServiceMode = 0xfff1;
constexpr uint32_t kErrorStartingService = 0xfff2;
constexpr uint32_t kErrorServiceStuck = 0xfff3;

// Codes of the service registry, numbered as the service manager numbers them.
constexpr uint32_t kErrorServiceRequestTimeout = 1053;
constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
constexpr uint32_t kErrorServiceDoesNotExist = 1060;
constexpr uint32_t kErrorServiceCannotAcceptControl = 1061;
constexpr uint32_t kErrorServiceNotActive = 1062;
constexpr uint32_t kErrorServiceControllerConnect = 1063;
constexpr uint32_t kErrorServiceExists = 1073;
constexpr uint32_t kErrorInvalidServiceName = 1213;

// What a service reports of itself.
struct ServiceStatus {
    uint32_t service_type = kServiceShareProcess;
    uint32_t state = kServiceStopped;
    uint32_t controls_accepted = 0;
    uint32_t exit_code = 0;
    uint32_t check_point = 0;
    uint32_t wait_hint = 0;
    // The process that runs (or is starting) the service; 0 when none.
    int pid = 0;
};

// The text of an error code: the program's own three texts, the registry's
// texts for its codes, otherwise the system's message ("" for 0). Any thread.
std::string service_error_text(uint32_t code);

// The name followed by a blank and the suffix, when the suffix is not empty and
// the name is not "vesk"; otherwise the name alone.
std::string service_instance_name(const std::string& name, const std::string& suffix);

}  // namespace vesk
