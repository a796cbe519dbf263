#pragma once

namespace vesk {

// What the configuration watcher may ask of the server. Implemented by the
// Server; every operation runs on the timer thread, inside the watcher job.
class ServerControl {
public:
    virtual ~ServerControl() = default;

    // Copies the process-wide filtering and forwarding switches into the
    // configuration; true when they differed from it (the toggle file is due).
    virtual bool sync_toggles() = 0;
    // Saves the filter list when the filter manager is marked modified and
    // clears the block list; true when it saved.
    virtual bool save_filters() = 0;
    // Saves the whitelist when it is marked modified and clears the block list;
    // true when it saved.
    virtual bool save_whitelist() = 0;
    // Makes the server reload its configuration; true. It only sets the reload
    // request and wakes the accept loop: the server thread stops the handlers,
    // so the timer thread never waits for them.
    virtual bool restart() = 0;
};

}  // namespace vesk
