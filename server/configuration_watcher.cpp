#include "server/configuration_watcher.h"

#include "foundation/io/file_system.h"
#include "foundation/runtime/log_proxy.h"
#include "server/configuration.h"
#include "server/server_control.h"

namespace vesk {

void ConfigWatcher::run() {
    // The wait before a restart is counted in passes instead of slept, so that
    // the timer thread never blocks and the server keeps accepting meanwhile.
    if (restart_countdown_ > 0) {
        if (--restart_countdown_ == 0) configuration_->owner()->restart();
        return;
    }
    if (stopped_) return;
    configuration_->save_pending_changes();
    elapsed_ += static_cast<int32_t>(kPeriodMs);
    if (elapsed_ < interval_) return;
    elapsed_ = 0;
    if (configuration_->check_external_changes()) {
        // The job stays scheduled, idle after the restart, until the shutdown cancels it.
        stopped_ = true;
        restart_countdown_ = static_cast<int32_t>(kRestartDelayMs / kPeriodMs);
    } else if (interval_ < kLongestInterval) {
        ++interval_;
    }
}

void Configuration::start_watching() {
    for (int file = 0; file < kWatchedFileCount; ++file) file_times_[file] = file_modified_time(watched_path(file));
    watcher_job_.schedule(ConfigWatcher::kPeriodMs, [watcher = ConfigWatcher(this)]() mutable { watcher.run(); });
}

void Configuration::stop_watching() { watcher_job_.cancel(); }

void Configuration::save_pending_changes() {
    // Each own write stores the written file's new time, so that the check
    // below never takes it for a change made by another program.
    if (owner_->sync_toggles()) {
        save_modifiable();
        file_times_[kWatchedToggleFile] = file_modified_time(toggle_file_path_);
    }
    if (owner_->save_filters()) file_times_[kWatchedFilterFile] = file_modified_time(filter_file_);
    if (owner_->save_whitelist()) file_times_[kWatchedWhitelistFile] = file_modified_time(whitelist_file_);
}

bool Configuration::check_external_changes() {
    int changed = -1;
    for (int file = 0; file < kWatchedFileCount && changed < 0; ++file) {
        if (compare_datetimes(file_modified_time(watched_path(file)), file_times_[file]) != 0) changed = file;
    }
    if (changed < 0) return false;
    global_log.log(kLogInfo, "File " + watched_path(changed) + " modified by external program");
    for (int file = 0; file < kWatchedFileCount; ++file) file_times_[file] = file_modified_time(watched_path(file));
    // The watcher asks the server to restart once the other program had time
    // to finish writing.
    return true;
}

}  // namespace vesk
