/*
 * Keeps a small INI file that lets one run learn how the previous one ended and whether the
 * filters have changed since. record_state_start leaves a process id in the file and
 * record_state_stop empties it, so an id found at the next start means that the stop was not
 * recorded.
 */
#include "server/state_file.h"

#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/system_info.h"
#include "foundation/text/date_time.h"
#include "foundation/text/ini_file.h"
#include "foundation/web/whitelist.h"
#include "filtering/category_manager.h"
#include "filtering/filter_manager.h"
#include "server/runtime_settings.h"

namespace vesk {

namespace {

bool save_state_store(const IniFile& store, const std::string& path) {
    if (store.save(path)) return true;
    log_error("Error writing to " + path);
    return false;
}

}  // namespace

uint32_t compute_filters_checksum() {
    // The parts are added with unsigned wrap-around; a sum of 0x80000005 is returned as 5, which
    // fits a signed 32-bit integer when read back with get_int.
    uint32_t sum = process_settings().filtering_switch.load() ? 1u : 0u;
    sum += FilterManager::instance().content_hash();
    sum += global_whitelist().content_hash();
    sum += category_manager().fingerprint();
    return sum & 0x7fffffffu;
}

StateStartResult record_state_start(const std::string& path, uint32_t checksum,
                                    const std::function<void()>& reset_caches) {
    StateStartResult result;
    IniFile store;
    store.load(path);
    if (!store.get("pid").empty()) {
        log_error("Previous run terminated abnormally");
        result.previous_run_abnormal = true;
    }
    store.set("pid", process_id_text());
    store.set("started", format_datetime(now()));
    store.erase("stopped");
    store.erase("running");
    auto stored = static_cast<uint32_t>(store.get_int("filters_checksum", 0));
    if (stored != checksum) {
        global_log.log(kLogInfo, "Filters configuration changed");
        result.filters_changed = true;
        // Before the new checksum is stored, so that a crash in between makes the
        // next start reset the caches again.
        if (reset_caches) reset_caches();
        store.set("filters_checksum", std::to_string(checksum));
    }
    // If this write fails, the file keeps its old checksum and the next start sees the change
    // again.
    result.saved = save_state_store(store, path);
    return result;
}

bool record_state_stop(const std::string& path, uint32_t checksum) {
    // Starts from an empty store, not from the file, so the start time and other old values are
    // dropped.
    IniFile store;
    store.set("pid", "");
    store.set("stopped", format_datetime(now()));
    store.set("filters_checksum", std::to_string(checksum));
    return save_state_store(store, path);
}

}  // namespace vesk
