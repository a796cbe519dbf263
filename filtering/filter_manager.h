#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filtering/filter.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/timed_job.h"
#include "foundation/text/date_time.h"

namespace vesk {

class ExternalFilterChain;
class HtmlFilterChain;
class HttpRequestFilterChain;
class HttpResponseFilterChain;
class QueryParams;
class RawFilterChain;
class RequestContext;
class Stream;

// Makes a new filter of one type with its construction values; null when memory runs out.
using FilterFactory = std::unique_ptr<Filter> (*)();

// The type names of the unique filters that already gave an object to the chain being built.
class RequestFilterSelection {
public:
    // Whether the filter takes part in a chain for this user: enabled, active, the user
    // allowed, and for a unique filter no object of its type in the chain yet (logged at
    // DEBUG when skipped).
    bool takes_part(const Filter& filter, const std::string& user) const;
    // Records that a unique filter's object joined the chain.
    void note_type(const Filter& filter);

private:
    std::set<std::string> unique_types_;
};

// The single owner of the filter configuration: the registry of filter types, the ordered list
// of configured filters, filters.cfg, the editor operations, and the building of every request
// step's chain from the filters that take part. One lock guards it all; the editor pages and
// the server take it themselves (lock()) around the operations that say "caller holds the
// lock". The lock is re-entrant. Lock order: this lock before the block list's, the category
// dictionary's and the URL list lock.
class FilterManager {
public:
    FilterManager();
    // Deletes the filters and cancels the schedule job.
    ~FilterManager();
    FilterManager(const FilterManager&) = delete;
    FilterManager& operator=(const FilterManager&) = delete;

    // The process-wide manager, made on first use (also from static initialisers) and kept
    // until the process ends.
    static FilterManager& instance();
    CriticalSection& lock() { return lock_; }

    // Registry (caller holds the lock). A name registered twice keeps the last factory.
    void register_factory(const std::string& type_name, FilterFactory factory);
    size_t type_count() const { return registry_.size(); }
    // The n-th type name in byte order of the names; "" out of range.
    std::string type_name_at(int n) const;
    // Exact lookup; null when the type is not registered.
    FilterFactory find_factory(const std::string& type_name) const;

    // The list (caller holds the lock). Filters stay owned by the manager; a pointer is valid
    // until the filter is removed or the list is cleared or read again.
    size_t count() const { return filters_.size(); }
    // Null out of range.
    Filter* filter_at(int index) const;
    // The first filter named exactly so, and its index in *index; null when none.
    Filter* find(const std::string& name, int* index = nullptr) const;
    Filter* find_by_name(const std::string& name) const { return find(name); }
    // A new filter of the type (construction values) appended to the list; null for a type
    // that is not registered. Does not mark the list modified.
    Filter* create(const std::string& type_name);
    // create, then the filter named unique_name of the requested name; modified.
    Filter* create_named(const std::string& type_name, const std::string& requested_name);
    // A copy of the named filter under a unique name, appended; modified. Null when no filter
    // has the name or it cannot be copied.
    Filter* clone(const std::string& name);
    // Deletes the named filter; modified. False when no filter has the name.
    bool remove(const std::string& name);
    // Moves the named filter to the position counted in the list without it (past the end:
    // last); modified when the position changed. False when no filter has the name.
    bool move(const std::string& name, int position);
    // Applies an editor form to the filter named by the field "name": reset, then every field
    // (the lines of "raw_text" too) as a setting, then the rename from "new_name", which puts
    // the new unique name into the field "name". A CR or LF in a single-line field's value
    // (every field but the text areas, whose names end in "_list") becomes a blank. Modified;
    // false when no filter has the name.
    bool apply_form(QueryParams& form);
    // The requested name trimmed ("New Filter" when empty), without a trailing blank and
    // digits; when taken, the first free name with " 2", " 3", ... appended.
    std::string unique_name(const std::string& requested) const;
    // Deletes every filter; the content hash becomes 0.
    void clear();

    // Set by every editor change, cleared when the list is written or read (caller holds the
    // lock, or reads it as a hint).
    bool modified() const { return modified_; }
    void set_modified(bool modified) { modified_ = modified; }
    // The sum of the filters' content hashes at the last read; takes the lock.
    uint32_t content_hash();

    // Reads filters.cfg; a file that cannot be opened reads as empty. Takes the lock; then,
    // with the lock released, makes sure the schedule job runs, so the caller must not hold the
    // lock. Called by the server thread.
    void load_file(const std::string& path);
    // Writes filters.cfg to a temporary file beside it and renames it into place; true when
    // written. A failure logs ERROR and keeps the list modified. Takes the lock.
    bool save_file(const std::string& path);
    // The list from a stream of filters.cfg (caller holds the lock); the schedules are
    // evaluated at the current time.
    void read(Stream& stream);
    // The list as filters.cfg text (caller holds the lock); true when the stream took it all.
    bool write(Stream& stream);

    // Evaluates every filter's schedule at `when`. Takes the lock; the schedule job calls it
    // once a minute.
    void update_schedules(const DateTime& when);

    // Chain builders: each takes the lock for the whole build and adds, in list order, the
    // object of every filter that takes part (the response body chains and the response head
    // chain begin with their built-in stage). Called on the request's worker thread.
    void build_http_request_chain(RequestContext* context, HttpRequestFilterChain& chain);
    void build_raw_request_chain(RequestContext* context, RawFilterChain& chain);
    void build_http_response_chain(RequestContext* context, HttpResponseFilterChain& chain);
    void build_external_raw_chain(RequestContext* context, ExternalFilterChain& chain);
    void build_raw_chain(RequestContext* context, RawFilterChain& chain);
    void build_html_chain(RequestContext* context, HtmlFilterChain& chain);

private:
    void start_schedule_job();

    CriticalSection lock_;
    bool modified_ = false;
    uint32_t content_hash_ = 0;
    std::map<std::string, FilterFactory> registry_;
    std::vector<std::unique_ptr<Filter>> filters_;
    // update_schedules once a minute on the timer thread; it takes the manager's lock.
    TimedJobHandle schedule_job_;
};

// type_name_at of a manager whose lock the caller holds (the editor pages).
std::string filter_type_name_at(FilterManager& locked_manager, int n);

}  // namespace vesk
