#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "filtering/filter_action.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/timed_job.h"
#include "foundation/text/date_time.h"
#include "foundation/text/text_util.h"

namespace vesk {

class TimerService;
class Url;

// One remembered action: which filter acted, what it did, when it was stored, and whether it
// covers the exact resource or the resource's whole directory. A plain value.
struct BlockEntry {
    // Empty name, disconnect without target, time cleared, exact.
    BlockEntry() = default;
    // The given values; the time cleared.
    BlockEntry(const std::string& filter_name, int kind, const std::string& target, bool exact);

    std::string filter_name;
    FilterAction action;
    DateTime time;
    bool exact = true;
};

// The host part of a site key: the URL's host, then ":" and the port unless the port is 80.
std::string block_host_key(const Url& url);
// The exact path key: the URL's path up to its first '&', lower-cased.
std::string block_resource_key(const Url& url);
// The path up to and including its last '/'; "/" when it holds none.
std::string path_directory(std::string_view path);

// The dynamic block list: per user and site, the resources that a filter blocked or redirected,
// so that a later request for the same resource is answered at once. Entries are saved to a
// data file by a periodic job, read back at start, forgotten after 7 days.
//
// Every operation may be called from any thread. Lookups and additions take only the cache's
// lock, which is never held while the file is read or written; saves are serialised by a
// second lock taken before the cache's. Lock order: filter manager, then the save lock, then
// the cache's lock. The save job takes both.
class BlockCache {
public:
    using Clock = DateTime (*)();

    // An empty, stopped cache. A test may give its own clock and timer service; the defaults
    // are the local time and the process-wide service.
    explicit BlockCache(Clock clock = nullptr, TimerService* timer = nullptr);
    // Cancels a save job that is still scheduled; saves nothing.
    ~BlockCache();
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // Stores a copy of the entry for the URL and user (the directory of the path when the
    // entry is not exact), replacing one of the same keys, stamped with the cache's current time.
    void add(const Url& url, const std::string& user, const BlockEntry& entry);
    // The entry for the exact resource, else the first directory entry (its key ends in "/")
    // that holds the resource, from the top directory down; true and a copy in `entry` when
    // found. The age of an entry is not looked at.
    bool lookup(const Url& url, const std::string& user, BlockEntry& entry);
    // Erases every entry of the filter (names compared byte for byte); true when any was erased.
    bool remove_filter(const std::string& filter_name);

    // Closes the cache, then with a non-empty name remembers it, loads the file and schedules
    // the save job every 1100 ms. Server thread.
    void start(const std::string& file_name);
    // close (shutdown). Server thread.
    void stop();
    // Cancels the save job, saves a pending change and forgets the file name.
    void close();
    // Erases every entry and, while a file name is set, deletes the file.
    void clear();
    // One run of the save job: the current time, and a purge and save once the cache has been
    // changed for save_interval ticks. Timer thread (or a test).
    void tick();

    // The cache's current time from the clock, and the age limit 7 days before it.
    void set_window();
    // Erases entries older than 7 days, and further halved ages while more than 1000 sites
    // remain (down to 36 seconds); true when the cache is changed.
    bool purge();
    // Writes the entries younger than 7 days to a temporary file beside the data file and
    // renames it into place; true when written. Entries holding CR, LF or NUL, and exact
    // entries whose key ends in "/" (they would read back as directories), stay in memory only. Without a file name, or when the temporary file
    // cannot be made, false without a message; a failed write logs ERROR. On any failure the
    // changes stay pending.
    bool save();
    // Replaces the entries by those of the data file younger than 7 days (keys ending in "/"
    // become directory entries); true when read. A
    // missing file gives false and an empty cache without a message; a read error logs ERROR.
    bool load();

    size_t site_count();
    size_t entry_count();
    bool dirty();
    uint32_t save_interval();
    std::string file_name();

private:
    using PathEntries = std::unordered_map<std::string, BlockEntry, StringHash>;
    using Records = std::unordered_map<std::string, PathEntries, StringHash>;

    // All with the cache's lock held.
    void set_window_locked();
    size_t erase_older_than(const DateTime& limit);
    std::string snapshot_locked();

    Clock clock_;
    CriticalSection save_lock_;  // serialises save, load and clear against each other
    CriticalSection lock_;       // guards everything below
    DateTime current_time_;
    DateTime limit_;
    uint32_t save_interval_ = 5;
    uint32_t ticks_ = 0;
    std::string file_name_;
    Records records_;
    bool dirty_ = false;
    TimedJobHandle save_job_;
};

// The process-wide block list, made on first use (after the process-wide timer service, so
// that it is destroyed before it) and destroyed at exit.
BlockCache& block_cache();

}  // namespace vesk
