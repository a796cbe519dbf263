/*
 * Remembers, for each user and page, the form fields seen there and the last value given for each,
 * and keeps them in a text file. register_field makes an empty slot, update fills a slot that
 * exists, and get hands back a filled one. A timer job writes changes out through save_if_dirty,
 * save and snapshot_locked; load rebuilds the maps from the same line format. One lock guards the
 * maps; a second, taken first where both are held, lets one thread at a time work on the file.
 */
#include "filtering/form_cache.h"

#include <utility>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/text/text_util.h"
#include "foundation/web/url.h"

namespace vesk {

namespace {

constexpr uint32_t kSaveJobPeriodMs = 59100;
constexpr int32_t kPageLifetimeSeconds = 5356800;  // 62 days

// A page time from which a page is still kept at `now`: not in the future, at most 62 days old.
bool is_fresh(const DateTime& now, const DateTime& time) {
    int32_t age = datetime_difference(now, time);
    return age >= 0 && age <= kPageLifetimeSeconds;
}

// Whether the text may be a user, page key or value of the file.
bool fits_line(const std::string& text) { return !breaks_line(text); }

// Whether the name may be a field name of the file, where ":" ends the name.
bool fits_field_name(const std::string& name) { return fits_line(name) && name.find(':') == std::string::npos; }

void append_line(std::string& out, const char* key, const std::string& value) {
    out.append(key).append(" = ").append(value).append("\r\n");
}

}  // namespace

std::string form_page_key(const Url& url) { return url.host() + url.path(); }

FormCache::FormCache(Clock clock, TimerService* timers) : clock_(clock ? clock : &now), save_job_(timers) {}

FormCache::~FormCache() { close(); }

void FormCache::open(const std::string& path) {
    // Stops the previous job and saves pending changes under the old name. With an empty path the
    // cache then works in memory alone, since saving needs a file name.
    close();
    if (path.empty()) return;
    {
        ScopedLock guard(lock_);
        file_name_ = path;
    }
    // Takes the path from file_name_, which must be set by now. The result is ignored, so the job
    // also runs for a file that does not exist yet.
    load();
    save_job_.schedule(kSaveJobPeriodMs, [this] { save_if_dirty(); });
}

void FormCache::close() {
    // Before any lock of the cache: cancel waits for a running save, which takes them.
    save_job_.cancel();
    // Held until the maps are cleared, so no other file operation falls in between. save_if_dirty
    // and save take it again on this thread, which needs a re-entrant lock.
    ScopedLock save_guard(save_lock_);
    save_if_dirty();
    ScopedLock guard(lock_);
    file_name_.clear();
    users_.clear();
    dirty_ = false;
}

void FormCache::register_field(const std::string& user, const Url& url, const std::string& field) {
    std::string key = form_page_key(url);
    if (!fits_line(user) || !fits_line(key) || !fits_field_name(field)) return;
    ScopedLock guard(lock_);
    // The dirty flag is left alone: an empty slot is not written to the file, so there is nothing
    // new to save.
    auto [page, created] = users_[user].try_emplace(key);
    // A field seen before changes nothing, so the clock is read only for a new one.
    if (page->second.fields.try_emplace(field).second || created) page->second.time = clock_();
}

void FormCache::update(const std::string& user, const Url& url, const std::string& field, const std::string& value) {
    if (!fits_line(value) || !fits_field_name(field)) return;
    ScopedLock guard(lock_);
    FormCachePage* page = find_page_locked(user, url);
    if (!page) return;
    auto known = page->fields.find(field);
    // Only a registered field takes a value. An empty value is accepted and empties the slot, so
    // get reports nothing and the next save leaves the field out.
    if (known == page->fields.end()) return;
    page->time = clock_();
    known->second = value;
    dirty_ = true;
}

bool FormCache::get(const std::string& user, const Url& url, const std::string& field, std::string& value) {
    ScopedLock guard(lock_);
    FormCachePage* page = find_page_locked(user, url);
    if (!page) return false;
    auto known = page->fields.find(field);
    // An empty value means a field that was seen but not filled in. The caller's string stays
    // unchanged whenever the result is false.
    if (known == page->fields.end() || known->second.empty()) return false;
    value = known->second;
    return true;
}

// Uses find and not the index operator, so a lookup adds no user or page. The pointer is good only
// while the caller holds lock_, since a snapshot may erase the page.
FormCachePage* FormCache::find_page_locked(const std::string& user, const Url& url) {
    auto pages = users_.find(user);
    if (pages == users_.end()) return nullptr;
    auto page = pages->second.find(form_page_key(url));
    return page == pages->second.end() ? nullptr : &page->second;
}

void FormCache::save_if_dirty() {
    ScopedLock save_guard(save_lock_);
    bool pending;
    {
        ScopedLock guard(lock_);
        pending = dirty_ && !file_name_.empty();
    }
    if (pending) save();
}

std::string FormCache::snapshot_locked(const DateTime& now) {
    std::string text;
    for (auto user = users_.begin(); user != users_.end();) {
        bool user_written = false;
        Pages& pages = user->second;
        for (auto page = pages.begin(); page != pages.end();) {
            // Stale pages leave the memory as well as the text, so saving is also what prunes the
            // maps.
            if (!is_fresh(now, page->second.time)) {
                page = pages.erase(page);
                continue;
            }
            bool page_written = false;
            for (const auto& [name, value] : page->second.fields) {
                // The heading lines wait for the first filled field. A page of empty slots writes
                // nothing but stays in memory; a user with two filled pages gets one "user" line,
                // then "page", "time" and "what" lines for each page.
                if (value.empty()) continue;
                if (!user_written) append_line(text, "user", user->first);
                if (!page_written) {
                    append_line(text, "page", page->first);
                    append_line(text, "time", format_datetime(page->second.time));
                }
                user_written = page_written = true;
                text.append("what = ").append(name).append(":").append(value).append("\r\n");
            }
            ++page;
        }
        user = pages.empty() ? users_.erase(user) : std::next(user);
    }
    return text;
}

bool FormCache::save() {
    ScopedLock save_guard(save_lock_);
    std::string file;
    std::string text;
    {
        ScopedLock guard(lock_);
        if (file_name_.empty()) return false;
        file = file_name_;
        text = snapshot_locked(clock_());
        // Cleared under the same lock as the snapshot, so an update that arrives during the disk
        // write sets it again and is picked up by the next run.
        dirty_ = false;
    }
    // Written outside the cache's lock, so that pages being served never wait on the disk.
    std::string detail;
    if (replace_file_text(file, text, true, &detail)) return true;
    log_error_detail("Error saving form cache to " + file, detail);
    ScopedLock guard(lock_);
    // Makes the next run of the job try again.
    dirty_ = true;
    return false;
}

bool FormCache::load() {
    ScopedLock save_guard(save_lock_);
    std::string file;
    DateTime now;
    {
        ScopedLock guard(lock_);
        users_.clear();
        dirty_ = false;
        file = file_name_;
        now = clock_();
    }
    FileStream in;
    if (file.empty() || !in.open(file, kFileModeReadExisting)) return false;
    // Filled without the cache's lock, so lookups can go on during the read, and then moved into
    // place in one step.
    Users loaded;
    {
        BufferedStream reader(&in, false, kDefaultBufferSize);
        std::string user;
        std::string page;
        DateTime time = now;
        std::string line;
        std::string key;
        std::string value;
        while (reader.read_line(line)) {
            if (!split_key_value(line, key, value)) continue;
            if (key == "user") {
                user = value;
                // Ends the previous user's page, so "what" lines count again only after a "page"
                // line. The time falls back to the moment of loading, which serves a page without
                // a "time" line.
                page.clear();
                time = now;
            } else if (key == "page") {
                page = value;
                time = now;
            } else if (key == "time") {
                parse_datetime(value, time);
            } else if (key == "what") {
                // The first colon ends the name, so "a:b:c" is field "a" with value "b:c". This is
                // why a field name with a colon is refused at registration.
                size_t colon = value.find(':');
                if (colon == std::string::npos) continue;
                std::string name = trim(std::string_view(value).substr(0, colon));
                std::string field_value = value.substr(colon + 1);
                if (page.empty() || name.empty() || field_value.empty() || !is_fresh(now, time)) continue;
                // What could not have been registered is not taken from the file either.
                if (!fits_line(user) || !fits_line(page) || !fits_line(name) || !fits_line(field_value)) continue;
                auto [entry, created] = loaded[user].try_emplace(page);
                // The first accepted field sets the page's time; a field that appears twice keeps
                // its last value.
                if (created) entry->second.time = time;
                entry->second.fields[name] = field_value;
            }
        }
    }
    // After a read error the entries gathered so far are still taken over; the log and the result
    // tell of the failure.
    bool failed = in.error_code() != 0;
    in.close();
    {
        ScopedLock guard(lock_);
        users_ = std::move(loaded);
        dirty_ = false;
    }
    if (failed) log_error("Error loading form cache from " + file);
    return !failed;
}

bool FormCache::dirty() {
    ScopedLock guard(lock_);
    return dirty_;
}

std::string FormCache::file_name() {
    ScopedLock guard(lock_);
    return file_name_;
}

size_t FormCache::page_count(const std::string& user) {
    ScopedLock guard(lock_);
    auto pages = users_.find(user);
    return pages == users_.end() ? 0 : pages->second.size();
}

FormCache& process_form_cache() {
    // Called first so that the timer service exists before the cache, whose destructor cancels its
    // job.
    TimerService::instance();
    static FormCache cache;
    return cache;
}

}  // namespace vesk
