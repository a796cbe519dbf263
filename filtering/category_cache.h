#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/timed_job.h"
#include "foundation/text/date_time.h"
#include "foundation/text/text_util.h"

namespace vesk {

class TimerService;

// One remembered host: its content category and when it was first found. A plain value.
struct CategoryEntry {
    std::string category;
    DateTime time;
};

// Per host, the content category that the dictionary, page scoring or a PICS label found, so
// that later requests know it at once, also after a restart. The entries live in memory and in
// a data file ("host: category @time" lines), which an expiry job every 30 s ages out and saves.
//
// Every operation may be called from any thread. The handlers call get and set from inside the
// category dictionary's lock, so the order is dictionary lock, then this cache's lock. Saves,
// loads and clears are serialised by a second lock taken before the cache's; the file is read
// and written outside the cache's lock, so that lookups never wait on the disk. The expiry job
// takes both locks on the timer thread, so the job is scheduled and cancelled with neither held.
class CategoryCache {
public:
    using Clock = DateTime (*)();

    // Entries older than this (31 days) are dropped while the cache is small.
    static constexpr int32_t kMaxAgeSeconds = 2678400;
    // From this many entries on, every expiry pass cuts the age limit by a third.
    static constexpr size_t kCrowdedEntries = 7000;

    // A closed, empty cache. A test may give its own clock and timer service; the defaults are
    // the local time and the process-wide service. The clock is read now and at every job run.
    explicit CategoryCache(Clock clock = nullptr, TimerService* timers = nullptr);
    // Cancels the job; saves nothing.
    ~CategoryCache();
    CategoryCache(const CategoryCache&) = delete;
    CategoryCache& operator=(const CategoryCache&) = delete;

    // Closes the cache, then with a non-empty path remembers it, loads the file and schedules
    // the expiry job every 30000 ms. Server thread.
    void open(const std::string& path);
    // Cancels the job, saves a pending change and forgets the file name; the entries stay in
    // memory. Server thread.
    void close();
    // Erases every entry and, while a file name is set, deletes the file.
    void clear();
    // The category stored for the host (exact bytes) and true; "" and false when there is none.
    bool get(const std::string& host, std::string& category);
    // Stores the category for a host that has none yet, stamped with the cache's clock; an
    // existing entry keeps its category and time. Marks the cache changed either way.
    void set(const std::string& host, const std::string& category);
    // The job's work: reads the clock; at most once a minute drops the entries older than the
    // age limit (or dated in the future), cutting the limit while the cache is crowded, then
    // saves a pending change. Timer thread (or a test).
    void expire();

    // Writes every entry to a temporary file beside the data file and renames it into place;
    // true when written. An entry whose host holds CR, LF, NUL or ':', or whose category holds
    // CR, LF or NUL, stays in memory only (it would not read back as itself). Without a file
    // name, false without a message; a failed write logs ERROR "Error saving category cache
    // to " + the file name + ": " + the system's text. On failure the change stays pending.
    bool save();
    // Replaces the entries by those of the data file; true when read. Lines without a host, a
    // category or a time are skipped, as are lines holding a NUL byte, which could not be
    // written back. A missing file gives an empty cache and false without a message; a read
    // error logs ERROR "Error loading category cache from " + the file name.
    bool load();

    size_t size();
    // A copy of every entry, by host.
    std::map<std::string, CategoryEntry> entries();
    bool dirty();
    std::string file_name();
    // The current age limit in seconds.
    int32_t max_age();

private:
    using Entries = std::unordered_map<std::string, CategoryEntry, StringHash>;

    // With the cache's lock held.
    std::string snapshot_locked() const;

    Clock clock_;
    CriticalSection save_lock_;  // serialises save, load and clear against each other
    CriticalSection lock_;       // guards everything below
    Entries entries_;
    bool dirty_ = false;
    std::string file_name_;
    DateTime clock_time_;
    DateTime last_pass_;
    int32_t max_age_ = kMaxAgeSeconds;
    TimedJobHandle job_;
};

// The process-wide category cache, made on first use (after the process-wide timer service, so
// that it is destroyed before it) and destroyed at exit.
CategoryCache& category_cache();

}  // namespace vesk
