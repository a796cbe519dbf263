/*
 * Remembers filter decisions in a two-level map, from user and site to path, and mirrors them in a
 * text file. add and lookup build the same two keys from a URL and work under lock_ alone. A
 * change sets dirty_, and tick, run by the save job, counts ticks_ until it purges old entries and
 * saves; close saves what is still pending. Entries are stamped with current_time_, which moves
 * only when tick, load, save or set_window reads the clock. Nothing reaches the disk until start
 * has named the file.
 */
#include "filtering/block_cache.h"

#include <utility>
#include <vector>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"
#include "foundation/io/file_system.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/web/url.h"

namespace vesk {

namespace {

constexpr uint32_t kSaveJobPeriodMs = 1100;
// Counted in ticks of the save job, not in seconds: 1200 ticks of 1100 ms are 22 minutes.
constexpr uint32_t kMaxSaveInterval = 1200;
constexpr int32_t kEntryLifetimeSeconds = 604800;
constexpr int32_t kShortestPurgeAge = 30;
constexpr size_t kMaxSitesAfterPurge = 1000;

bool is_before(const DateTime& a, const DateTime& b) { return compare_datetimes(a, b) < 0; }

DateTime seconds_before(const DateTime& when, int32_t seconds) {
    DateTime result = when;
    result.add_seconds(-seconds);
    return result;
}

void append_line(std::string& out, std::string_view key, std::string_view value) {
    out.append(key).append(" = ").append(value).append("\r\n");
}

}  // namespace

BlockEntry::BlockEntry(const std::string& filter_name, int kind, const std::string& target, bool exact)
    : filter_name(filter_name), action(kind, target), exact(exact) {}

std::string block_host_key(const Url& url) {
    if (url.port() == 80) return url.host();
    return url.host() + ":" + std::to_string(url.port());
}

// Stored and looked-up keys must be made alike, so both come through here. "/Ads/Pic.gif&id=5"
// gives "/ads/pic.gif"; without an '&' find gives npos and the whole path is kept.
std::string block_resource_key(const Url& url) {
    const std::string& path = url.path();
    return to_lower(std::string_view(path).substr(0, path.find('&')));
}

std::string path_directory(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == path.npos) return "/";
    return std::string(path.substr(0, slash + 1));
}

BlockCache::BlockCache(Clock clock, TimerService* timer) : clock_(clock ? clock : &now), save_job_(timer) {}

// save_job_ is declared last and so destroyed first, while the members that tick uses still exist.
BlockCache::~BlockCache() = default;

void BlockCache::add(const Url& url, const std::string& user, const BlockEntry& entry) {
    std::string site = user + ";" + block_host_key(url);
    std::string path = block_resource_key(url);
    if (!entry.exact) path = path_directory(path);
    ScopedLock guard(lock_);
    // An exact and a directory entry with the same key share one slot, so the later one wins.
    BlockEntry& stored = records_[site][path];
    stored = entry;
    stored.time = current_time_;
    // Only the first change since the last save restarts the count; if each one did, steady
    // additions would put the save off for ever.
    if (!dirty_) {
        ticks_ = 0;
        dirty_ = true;
    }
}

bool BlockCache::lookup(const Url& url, const std::string& user, BlockEntry& entry) {
    std::string site = user + ";" + block_host_key(url);
    std::string path = block_resource_key(url);
    ScopedLock guard(lock_);
    auto found_site = records_.find(site);
    if (found_site == records_.end()) return false;
    const PathEntries& paths = found_site->second;
    auto exact = paths.find(path);
    if (exact != paths.end()) {
        entry = exact->second;
        return true;
    }
    // Only directory entries (their keys end in "/") hold other resources: an entry for the
    // exact resource "/" or "/a" covers nothing else. Of the stored keys that are prefixes of
    // the path, the shortest comes first in byte order, so directories are tried from the top.
    for (size_t slash = path.find('/'); slash != path.npos; slash = path.find('/', slash + 1)) {
        // For "/ads/img/x.gif" this tries "/", "/ads/" and "/ads/img/" in turn.
        auto directory = paths.find(path.substr(0, slash + 1));
        if (directory != paths.end() && !directory->second.exact) {
            entry = directory->second;
            return true;
        }
    }
    return false;
}

bool BlockCache::remove_filter(const std::string& filter_name) {
    ScopedLock guard(lock_);
    bool erased = false;
    for (auto site = records_.begin(); site != records_.end();) {
        PathEntries& paths = site->second;
        erased |= std::erase_if(paths, [&](const auto& item) { return item.second.filter_name == filter_name; }) > 0;
        // Sites left empty go too, since purge measures the cache by its number of sites.
        site = paths.empty() ? records_.erase(site) : std::next(site);
    }
    if (erased) dirty_ = true;
    return erased;
}

void BlockCache::start(const std::string& file_name) {
    close();
    if (file_name.empty()) return;
    {
        ScopedLock guard(lock_);
        file_name_ = file_name;
    }
    load();
    save_job_.schedule(kSaveJobPeriodMs, [this] { tick(); });
}

void BlockCache::stop() { close(); }

void BlockCache::close() {
    // Cancelled before save_lock_ is taken, because the job takes that lock as well.
    save_job_.cancel();
    ScopedLock save_guard(save_lock_);
    // save takes save_lock_ again on the same thread, so the lock must be re-entrant.
    if (dirty()) save();
    ScopedLock guard(lock_);
    file_name_.clear();
}

void BlockCache::clear() {
    ScopedLock save_guard(save_lock_);
    std::string file;
    {
        ScopedLock guard(lock_);
        records_.clear();
        dirty_ = false;
        file = file_name_;
    }
    // Deleted under save_lock_, so a save in progress cannot rename its file into place
    // afterwards.
    if (!file.empty()) delete_file(file);
}

void BlockCache::tick() {
    ScopedLock save_guard(save_lock_);
    {
        ScopedLock guard(lock_);
        current_time_ = clock_();
        ++ticks_;
        // With the interval at 5, the first change to a clean cache is saved at the fifth tick
        // after it, about 5.5 seconds on.
        if (!dirty_ || ticks_ < save_interval_) return;
        // Each save waits one tick longer than the one before, up to the maximum, so a busy cache
        // writes its file less and less often.
        if (save_interval_ < kMaxSaveInterval) ++save_interval_;
    }
    purge();
    save();
}

void BlockCache::set_window() {
    ScopedLock guard(lock_);
    set_window_locked();
}

void BlockCache::set_window_locked() {
    current_time_ = clock_();
    limit_ = seconds_before(current_time_, kEntryLifetimeSeconds);
}

size_t BlockCache::erase_older_than(const DateTime& limit) {
    size_t erased = 0;
    for (auto site = records_.begin(); site != records_.end();) {
        PathEntries& paths = site->second;
        erased += std::erase_if(paths, [&](const auto& item) { return is_before(item.second.time, limit); });
        site = paths.empty() ? records_.erase(site) : std::next(site);
    }
    return erased;
}

// Works from current_time_ as it stands and does not read the clock, so the caller must have
// refreshed it. The result is also true for a change that was pending before.
bool BlockCache::purge() {
    ScopedLock guard(lock_);
    ticks_ = 0;
    int32_t age = kEntryLifetimeSeconds;
    do {
        limit_ = seconds_before(current_time_, age);
        if (erase_older_than(limit_) > 0) dirty_ = true;
        age /= 2;
    } while (records_.size() > kMaxSitesAfterPurge && age > kShortestPurgeAge);
    return dirty_;
}

std::string BlockCache::snapshot_locked() {
    // limit_ must be fresh: purge may have left a shorter age in it, so save resets the window
    // first.
    erase_older_than(limit_);
    std::string text;
    for (const auto& [site, paths] : records_) {
        // A user name may hold ';', a host never does (a URL's ';' begins its parameters).
        size_t separator = site.rfind(';');
        // "joe;x;ads.test:8080" splits into the user "joe;x" and the host "ads.test:8080".
        std::string_view user = std::string_view(site).substr(0, separator);
        std::string_view host = std::string_view(site).substr(separator + 1);
        for (const auto& [path, entry] : paths) {
            // The file keeps no exact flag: a key ending in "/" reads back as a directory, so an
            // exact entry of that form stays in memory only rather than grow into its directory.
            if (entry.exact && text_ends_with(path, "/")) continue;
            std::string action = entry.action.text();
            // The format has no escapes, so a line end inside a field would be read back as the
            // start of another line.
            if (breaks_line(site) || breaks_line(path) || breaks_line(entry.filter_name) || breaks_line(action))
                continue;
            append_line(text, "user", user);
            text.append("url = ").append(host).append(path).append("\r\n");
            append_line(text, "time", format_datetime(entry.time));
            append_line(text, "filter", entry.filter_name);
            append_line(text, "action", action);
            // The blank line completes the record; load drops a last record that lacks it.
            text.append("\r\n");
        }
    }
    return text;
}

bool BlockCache::save() {
    ScopedLock save_guard(save_lock_);
    std::string file;
    std::string text;
    {
        ScopedLock guard(lock_);
        set_window_locked();
        if (file_name_.empty()) return false;
        file = file_name_;
        text = snapshot_locked();
        // Cleared in the same hold of the lock as the snapshot, so that an entry added during the
        // write sets it again and is saved later.
        dirty_ = false;
        ticks_ = 0;
    }
    // The file is written outside the cache's lock, so that lookups never wait on the disk.
    std::string temp = file + ".tmp";
    FileStream out;
    bool written = false;
    bool opened = out.open(temp, kFileModeRewrite);
    if (opened) {
        written = out.write_all(text) && out.flush();
        out.close();
        // The old file is replaced only after the new text is written, flushed and closed without
        // error.
        written = written && out.error_code() == 0 && rename_file(temp, file);
        if (!written) {
            delete_file(temp);
            global_log.log(kLogError, "Error saving dynamic block list to " + file);
        }
    }
    if (!written) {
        ScopedLock guard(lock_);
        // The tick count began again with the snapshot, so tick retries after a full save
        // interval.
        dirty_ = true;
    }
    return written;
}

bool BlockCache::load() {
    ScopedLock save_guard(save_lock_);
    std::string file;
    DateTime limit;
    {
        ScopedLock guard(lock_);
        set_window_locked();
        records_.clear();
        file = file_name_;
        limit = limit_;
    }
    FileStream in;
    if (file.empty() || !in.open(file, kFileModeReadExisting)) return false;
    Records loaded;
    {
        BufferedStream reader(&in, false, kDefaultBufferSize);
        std::string user, host, path;
        BlockEntry entry;
        std::string line, key, value;
        while (reader.read_line(line)) {
            line = trim(line);
            if (line.empty()) {
                // A host holding ';' is none this cache saved: its key would not split back.
                if (!host.empty() && !path.empty() && host.find(';') == std::string::npos &&
                    is_before(limit, entry.time)) {
                    entry.exact = !text_ends_with(path, "/");
                    loaded[user + ";" + host][path] = entry;
                }
                user.clear();
                host.clear();
                path.clear();
                // Reset so that a field missing from the next record does not keep this one's
                // value.
                entry = BlockEntry();
                continue;
            }
            if (!split_key_value(line, key, value)) continue;
            if (key == "url") {
                // "ads.test:8080/img/x.gif" splits at its first '/'; without one the path stays
                // empty and the record is dropped.
                size_t slash = value.find('/');
                host = to_lower(std::string_view(value).substr(0, slash));
                path = slash == value.npos ? std::string() : value.substr(slash);
            } else if (key == "user") {
                user = value;
            } else if (key == "time") {
                parse_datetime(value, entry.time);
            } else if (key == "filter") {
                entry.filter_name = value;
            } else if (key == "action") {
                entry.action.set_text(value);
            }
        }
    }
    bool failed = in.error_code() != 0;
    in.close();
    {
        ScopedLock guard(lock_);
        // After a read error the records completed before it are still kept.
        records_ = std::move(loaded);
        dirty_ = false;
        ticks_ = 0;
    }
    if (failed) global_log.log(kLogError, "Error loading dynamic block list from " + file);
    return !failed;
}

// A host counts once per user, as the user is part of the site key.
size_t BlockCache::site_count() {
    ScopedLock guard(lock_);
    return records_.size();
}

size_t BlockCache::entry_count() {
    ScopedLock guard(lock_);
    size_t count = 0;
    for (const auto& site : records_) count += site.second.size();
    return count;
}

bool BlockCache::dirty() {
    ScopedLock guard(lock_);
    return dirty_;
}

std::string BlockCache::file_name() {
    ScopedLock guard(lock_);
    return file_name_;
}

uint32_t BlockCache::save_interval() {
    ScopedLock guard(lock_);
    return save_interval_;
}

BlockCache& block_cache() {
    TimerService::instance();
    static BlockCache cache;
    return cache;
}

}  // namespace vesk
