#pragma once

#include <string>

#include "foundation/runtime/thread.h"

namespace vesk {

// The proxy's main object and its "Listener" thread. This body installs the
// main log ("vesk.log" in the log directory beside the executable) and waits
// for its stop; the full start-up, accept loop and shutdown take its place.
class Server : public Thread {
public:
    // Given the configuration path and the verbose and reset flags.
    Server(const std::string& config_path, bool verbose, bool reset_block_cache);
    ~Server() override;

    // The whole life of the server; returns once a stop was requested.
    int run() override;
    // Logs INFO "Termination requested" and sets the stop flag. Any thread.
    void request_stop() override;

private:
    std::string config_path_;
    bool verbose_;
    bool reset_block_cache_;
};

}  // namespace vesk
