#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vesk {

// The checksum of everything that decides what gets blocked: the filtering
// switch (0 or 1), the filter list's, the whitelist's and the category
// dictionary's fingerprints, summed in 32 bits with the top bit cleared.
// Any thread; takes the components' own locks.
uint32_t compute_filters_checksum();

// What the start of a run found in the state file.
struct StateStartResult {
    // The previous run left its process id behind (it did not stop cleanly).
    bool previous_run_abnormal = false;
    // The stored filters checksum (0 when absent) differs from the current one.
    bool filters_changed = false;
    // The updated state file was written.
    bool saved = false;
};

// The start of a run: reads the state file at path (missing or unreadable reads
// as empty), logs ERROR "Previous run terminated abnormally" when it holds a
// process id, and records this process and the start time. When the stored
// checksum differs it logs INFO "Filters configuration changed", runs
// reset_caches and stores the new checksum. Other values in the file are kept.
// The file is then written to a temporary file beside path and renamed over it;
// a failed write logs ERROR "Error writing to " + path. Server thread.
StateStartResult record_state_start(const std::string& path, uint32_t checksum,
                                    const std::function<void()>& reset_caches);

// A clean stop: replaces the state file by one of an empty process id, the stop
// time and the checksum, written as above. True when written.
bool record_state_stop(const std::string& path, uint32_t checksum);

}  // namespace vesk
