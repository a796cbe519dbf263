#include "server/runtime_settings.h"

namespace vesk {

RuntimeSettings& process_settings() {
    // Never destroyed: timer jobs may read the switches while static objects are destroyed.
    static RuntimeSettings* settings = new RuntimeSettings;
    return *settings;
}

}  // namespace vesk
