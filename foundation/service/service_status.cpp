/*
 * Turns service error codes into readable text and builds the name of a service instance. Neither
 * function keeps state of its own or calls the other.
 */
#include "foundation/service/service_status.h"

#include "foundation/runtime/system_info.h"

namespace vesk {

std::string service_error_text(uint32_t code) {
    // A code gets its own text only through a case here; without one it falls to the default,
    // which hands the number to win32_error_text. A new service code therefore needs a case as
    // well as a constant.
    switch (code) {
        case kErrorRestartedInServiceMode: return "Restarted in service mode";
        case kErrorStartingService: return "Error starting service";
        case kErrorServiceStuck: return "Service stuck while starting or stopping";
        case kErrorServiceRequestTimeout:
            return "The service did not respond to the start or control request in a timely fashion.";
        case kErrorServiceAlreadyRunning: return "An instance of the service is already running.";
        case kErrorServiceDoesNotExist: return "The specified service does not exist as an installed service.";
        case kErrorServiceCannotAcceptControl: return "The service cannot accept control messages at this time.";
        case kErrorServiceNotActive: return "The service has not been started.";
        case kErrorServiceControllerConnect: return "The service process could not connect to the service controller.";
        case kErrorServiceExists: return "The specified service already exists.";
        case kErrorInvalidServiceName: return "The format of the specified service name is invalid.";
        default: return win32_error_text(code);
    }
}

std::string service_instance_name(const std::string& name, const std::string& suffix) {
    // With the suffix "2", "agent" becomes "agent 2" while "vesk" stays "vesk".
    if (suffix.empty() || name == "vesk") return name;
    return name + " " + suffix;
}

}  // namespace vesk
