#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/timed_job.h"
#include "foundation/text/date_time.h"

namespace vesk {

class TimerService;
class Url;

// The remembered fields of one page: when it was last registered or updated, and each field
// name with its value ("" until a value is learned).
struct FormCachePage {
    DateTime time;
    std::map<std::string, std::string> fields;
};

// The key under which a page's fields are kept: the URL's host followed by its path, without
// scheme, port or query.
std::string form_page_key(const Url& url);

// What users typed into the form fields of the pages they visited, per user and page, so that
// a page can be filled in again on a later visit. A field is registered when a page shows it;
// values are learned only for registered fields. Saved to a data file by a periodic job and at
// close, read back at open; pages untouched for 62 days are dropped.
//
// A user, page key, field name or value holding CR, LF or NUL, and a field name holding ':',
// are neither registered nor learned, so that no value can forge or split a line of the file.
//
// Every operation may be called from any thread. The cache's lock is never held while the
// file is read or written; saves and loads are serialised by a second lock taken before it.
// The save job is scheduled and cancelled with neither lock held. Lock order: the save lock,
// then the cache's lock.
class FormCache {
public:
    using Clock = DateTime (*)();

    // An empty, closed cache. A test may give its own clock and timer service; the defaults
    // are the local time and the process-wide service.
    explicit FormCache(Clock clock = nullptr, TimerService* timers = nullptr);
    // close().
    ~FormCache();
    FormCache(const FormCache&) = delete;
    FormCache& operator=(const FormCache&) = delete;

    // Closes the cache, then with a non-empty path remembers it, loads the file and schedules
    // the save job every 59100 ms. Server thread.
    void open(const std::string& path);
    // When open: cancels the save job, saves a pending change, forgets the path and every
    // value. Server thread.
    void close();

    // Creates the user and the page when missing (a new page takes the current time); a field
    // not yet present is added with "" and sets the page time to now. Does not make the cache
    // dirty.
    void register_field(const std::string& user, const Url& url, const std::string& field);
    // When the user, the page of the URL and the field are all present: the value is stored,
    // the page time set to now and the cache made dirty. Values of unregistered fields are
    // dropped.
    void update(const std::string& user, const Url& url, const std::string& field, const std::string& value);
    // True, and the value, when the field is present on the page with a non-empty value.
    bool get(const std::string& user, const Url& url, const std::string& field, std::string& value);

    // save() when the cache is open and changed since its last save or load.
    void save_if_dirty();
    // Drops pages older than 62 days or dated in the future (and users left without pages),
    // then writes every field with a value to a temporary file (mode 0600) beside the data
    // file and renames it into place; true when written. A failed write logs ERROR and keeps
    // the changes pending. False without a message while closed.
    bool save();
    // Replaces every value by those of the data file, keeping fields of pages younger than 62
    // days; a missing file gives an empty cache. True when the file was read.
    bool load();

    bool dirty();
    std::string file_name();
    // How many pages the user has in memory (also those without values).
    size_t page_count(const std::string& user);

private:
    using Pages = std::map<std::string, FormCachePage>;
    using Users = std::map<std::string, Pages>;

    // The file text of the pages that are not too old, dropping the others (cache lock held).
    std::string snapshot_locked(const DateTime& now);
    // The page of the user and URL, null when either is missing (cache lock held).
    FormCachePage* find_page_locked(const std::string& user, const Url& url);

    Clock clock_;
    CriticalSection save_lock_;  // serialises save and load against each other
    CriticalSection lock_;       // guards everything below
    std::string file_name_;
    bool dirty_ = false;
    Users users_;
    TimedJobHandle save_job_;
};

// The process-wide form cache, made on first use (after the process-wide timer service, so
// that it is destroyed before it) and closed at exit.
FormCache& process_form_cache();

}  // namespace vesk
