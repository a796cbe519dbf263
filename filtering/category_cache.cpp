/*
 * Keeps the category of each host in memory and mirrors the entries in a text file, one line per
 * host. open loads the file and starts a job whose expire moves the clock, drops aged entries and
 * saves when something changed; close stops the job and saves what is pending. save_lock_
 * serialises the file work and is taken before lock_, which is free while the file is read or
 * written. New entries are stamped from clock_time_, so set does not read the clock itself.
 */
#include "filtering/category_cache.h"

#include <utility>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"
#include "foundation/io/file_system.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/timer_service.h"

namespace vesk {

namespace {

constexpr uint32_t kExpiryJobPeriodMs = 30000;
// The shortest time between two expiry passes, in seconds.
constexpr int32_t kPassInterval = 60;

}  // namespace

// last_pass_ starts at the present time, so the first pass comes no sooner than kPassInterval
// after construction. The initialisers read one another, which needs clock_, clock_time_ and
// last_pass_ declared in that order.
CategoryCache::CategoryCache(Clock clock, TimerService* timers)
    : clock_(clock ? clock : &now), clock_time_(clock_()), last_pass_(clock_time_), job_(timers) {}

CategoryCache::~CategoryCache() = default;

void CategoryCache::open(const std::string& path) {
    close();
    if (path.empty()) return;
    {
        ScopedLock guard(lock_);
        file_name_ = path;
    }
    load();
    // Neither lock is held here: the job takes both while the timer service's lock is held.
    job_.schedule(kExpiryJobPeriodMs, [this] { expire(); });
}

void CategoryCache::close() {
    job_.cancel();
    ScopedLock save_guard(save_lock_);
    if (dirty()) save();
    ScopedLock guard(lock_);
    file_name_.clear();
}

void CategoryCache::clear() {
    ScopedLock save_guard(save_lock_);
    std::string file;
    {
        ScopedLock guard(lock_);
        entries_.clear();
        file = file_name_;
    }
    // Still under save_lock_, so a running save cannot write the file again after it is deleted.
    if (!file.empty()) delete_file(file);
}

// The age of an entry is not looked at; a miss empties category so that the caller keeps no
// earlier value.
bool CategoryCache::get(const std::string& host, std::string& category) {
    ScopedLock guard(lock_);
    auto found = entries_.find(host);
    if (found == entries_.end()) {
        category.clear();
        return false;
    }
    category = found->second.category;
    return true;
}

void CategoryCache::set(const std::string& host, const std::string& category) {
    ScopedLock guard(lock_);
    // try_emplace leaves a known host with its first category and time, so setting it again does
    // not extend its life.
    entries_.try_emplace(host, CategoryEntry{category, clock_time_});
    dirty_ = true;
}

void CategoryCache::expire() {
    ScopedLock save_guard(save_lock_);
    {
        ScopedLock guard(lock_);
        clock_time_ = clock_();
        if (datetime_difference(clock_time_, last_pass_) < kPassInterval) return;
        last_pass_ = clock_time_;
        // While the cache stays crowded, each pass cuts the age limit by a third, rounding down:
        // 9, 6, 4, 2, 1, 0. A pass that starts below the threshold restores the full age.
        max_age_ = entries_.size() >= kCrowdedEntries ? (2 * max_age_) / 3 : kMaxAgeSeconds;
        size_t erased = std::erase_if(entries_, [this](const auto& item) {
            int32_t age = datetime_difference(clock_time_, item.second.time);
            // A negative age means a time ahead of the clock, as after the clock was set back.
            return age > max_age_ || age < 0;
        });
        // At a limit of 0, entries of age 0 survive the erase, so a cache that is still crowded is
        // emptied whole.
        if (max_age_ == 0 && entries_.size() >= kCrowdedEntries) {
            erased += entries_.size();
            entries_.clear();
        }
        if (erased > 0) dirty_ = true;
        if (!dirty_) return;
    }
    save();
}

std::string CategoryCache::snapshot_locked() const {
    std::string text;
    for (const auto& [host, entry] : entries_) {
        // The first ':' of a line ends its host, and a line end inside a field would split it.
        if (breaks_line(host) || host.find(':') != host.npos || breaks_line(entry.category)) continue;
        text.append(host).append(": ").append(entry.category).append(" @");
        text.append(format_datetime(entry.time)).append("\r\n");
    }
    return text;
}

bool CategoryCache::save() {
    ScopedLock save_guard(save_lock_);
    std::string file;
    std::string text;
    {
        ScopedLock guard(lock_);
        if (file_name_.empty()) return false;
        file = file_name_;
        text = snapshot_locked();
        dirty_ = false;
    }
    // The file is written outside the cache's lock, so that lookups never wait on the disk.
    std::string detail;
    if (replace_file_text(file, text, false, &detail)) return true;
    log_error_detail("Error saving category cache to " + file, detail);
    ScopedLock guard(lock_);
    dirty_ = true;
    return false;
}

bool CategoryCache::load() {
    ScopedLock save_guard(save_lock_);
    std::string file;
    {
        ScopedLock guard(lock_);
        entries_.clear();
        dirty_ = false;
        file = file_name_;
    }
    FileStream in;
    if (file.empty() || !in.open(file, kFileModeReadExisting)) return false;
    Entries loaded;
    {
        BufferedStream reader(&in, false, kDefaultBufferSize);
        std::string line;
        while (reader.read_line(line)) {
            std::string text = trim(line);
            if (text.find('\0') != std::string::npos) continue;
            size_t colon = text.find(':');
            size_t at = text.rfind('@');
            if (colon == text.npos || at == text.npos || at < colon) continue;
            std::string_view view = text;
            std::string host = trim(view.substr(0, colon));
            // The last '@' is used, so a category may hold one: in "ads.test: a@b @" the colon is
            // at 8 and that '@' at 14, and the 5 characters between them trim to "a@b".
            std::string category = trim(view.substr(colon + 1, at - colon - 1));
            DateTime time;
            parse_datetime(view.substr(at + 1), time);
            if (host.empty() || category.empty() || time.year == 0) continue;
            // A host listed twice takes its later line, unlike in set.
            loaded[host] = CategoryEntry{std::move(category), time};
        }
    }
    bool failed = in.error_code() != 0;
    in.close();
    {
        ScopedLock guard(lock_);
        entries_ = std::move(loaded);
        dirty_ = false;
    }
    if (failed) global_log.log(kLogError, "Error loading category cache from " + file);
    return !failed;
}

size_t CategoryCache::size() {
    ScopedLock guard(lock_);
    return entries_.size();
}

std::map<std::string, CategoryEntry> CategoryCache::entries() {
    ScopedLock guard(lock_);
    return std::map<std::string, CategoryEntry>(entries_.begin(), entries_.end());
}

bool CategoryCache::dirty() {
    ScopedLock guard(lock_);
    return dirty_;
}

std::string CategoryCache::file_name() {
    ScopedLock guard(lock_);
    return file_name_;
}

int32_t CategoryCache::max_age() {
    ScopedLock guard(lock_);
    return max_age_;
}

CategoryCache& category_cache() {
    // Touching the service first has it made before the cache and so destroyed after it, while
    // job_ may still need it.
    TimerService::instance();
    static CategoryCache cache;
    return cache;
}

}  // namespace vesk
