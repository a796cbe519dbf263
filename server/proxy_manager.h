#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/io/address.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/timed_job.h"
#include "foundation/web/query_params.h"
#include "foundation/web/url_matcher.h"
#include "server/proxy_rank.h"

namespace vesk {

class ProxyManager;
class Stream;
class TimerService;
class Url;

// One named proxy mapping: the hosts it covers, the upstream proxies to use for them (indices
// into its manager's upstream proxy list, in the mapping's order, repeats allowed) and whether
// a direct connection is allowed when none of them answers. A value that the manager holds;
// used under the manager's lock.
class ProxyMapping {
public:
    // A mapping made by name: every host ("*"), no proxies, direct allowed.
    ProxyMapping(ProxyManager* manager, std::string name);

    // Empty host lists (without "*"), no proxies, direct false; the name stays.
    void clear();
    // Applies one setting (keys arrive lower-cased): name, include, exclude, include_list,
    // exclude_list, proxy, proxy_list, direct. Other keys are ignored.
    void parse_setting(const std::string& key, const std::string& value);
    // Adds the proxy that the text names ("http://" and case dropped, port 8080 when it has
    // none) to the manager's upstream list when it is new, and its index to this mapping. A
    // text without a host adds nothing. Takes the manager's lock.
    void add_proxy(std::string_view text);
    // Reads one record of proxies.cfg (clearing the mapping first). True when a record was
    // read; false at the end of the file before any setting.
    bool read(Stream& reader);
    // Writes the record (name, host lists, proxies, direct, an empty line) with CR LF line
    // ends. Takes the manager's lock.
    void write(Stream& stream) const;
    // "host:port" and CR LF for each of the mapping's proxies, in order. Takes the lock.
    std::string proxy_list_text() const;
    // The mapping's fields of the proxy mapping editor form.
    std::string editor_html() const;

    const std::string& name() const { return name_; }
    void set_name(const std::string& name) { name_ = name; }
    const UrlMatcher& hosts() const { return hosts_; }
    UrlMatcher& hosts() { return hosts_; }
    const std::vector<size_t>& proxies() const { return proxies_; }
    bool direct() const { return direct_; }
    void set_direct(bool direct) { direct_ = direct; }

private:
    ProxyManager* manager_;
    std::string name_;
    UrlMatcher hosts_;
    std::vector<size_t> proxies_;
    bool direct_ = true;
};

// Decides for each forwarded URL whether it goes through upstream proxies and through which,
// from the ordered list of proxy mappings read from and saved to proxies.cfg; the first
// mapping whose host lists take the URL decides. Holds each upstream proxy once with its rank,
// which connection outcomes change and the ranks file keeps across restarts.
//
// Every operation may be called from any thread. select_proxies, update_rank and the load,
// save and state operations take the manager's (re-entrant) lock themselves; the editing
// operations (add, duplicate, delete, move, apply_form, find_mapping, mappings) expect the
// caller to hold lock(), as the editor pages do while they build their answers.
class ProxyManager {
public:
    // Empty paths and lists; schedules the ranks save job on `timers` (null: the process-wide
    // service). A test may give a service that it ticks itself.
    explicit ProxyManager(TimerService* timers = nullptr);
    // Cancels the save job, then writes the ranks file when a rank changed since it was last
    // written, so that no change is lost at the end of the program.
    ~ProxyManager();
    ProxyManager(const ProxyManager&) = delete;
    ProxyManager& operator=(const ProxyManager&) = delete;

    // The process-wide manager, built on first use.
    static ProxyManager& instance();

    // The manager's lock, for callers of the editing operations.
    CriticalSection& lock() { return lock_; }

    // Keeps path as the configuration path and reads proxies.cfg from it; a missing or
    // unreadable file gives no mappings. True when the file was read.
    bool load_configuration(const std::string& path);
    // Replaces every mapping and empties the upstream proxy list (every rank starts again at
    // 20), then reads record after record; a record without a name line takes the name of
    // the record before it.
    void read_configuration(Stream& reader);
    // Writes every mapping to the configuration path (replacing the file whole); false with
    // an empty path or when the file cannot be written (the mappings in memory stay). The
    // text is taken under the lock and written after it is released (unless the caller holds
    // it); during an edit (begin_edit) it only notes that a save is due.
    bool save_configuration();

    // An editor's hold: takes the lock, and the saves of the editing operations wait until
    // the matching end_edit, which releases the lock and then writes proxies.cfg once when an
    // operation asked for it; so requests choosing their proxies meanwhile never wait for the
    // disk. Pairs may nest; on the thread that holds them.
    void begin_edit();
    void end_edit();
    // ProxyMapping::write of every mapping in order.
    void write_configuration(Stream& stream);

    // The upstream proxies for url: those of the first mapping that applies, sorted by rank
    // (higher first, the mapping's order among equals, neighbouring repeats dropped), and its
    // direct flag; without an applying mapping, none and direct true. True when the list is
    // not empty.
    bool select_proxies(const Url& url, std::vector<Address>& proxies, bool& direct);

    // The mapping named exactly so and its index; null when there is none.
    ProxyMapping* find_mapping(const std::string& name, size_t* index = nullptr);
    // Appends a mapping (every host, no proxies, direct) named unique_mapping_name(name),
    // saves, and gives it.
    ProxyMapping& add_mapping(const std::string& name);
    // Appends a copy of the named mapping under a unique name when it exists; saves in both
    // cases; gives the last mapping (null when there are none).
    ProxyMapping* duplicate_mapping(const std::string& name);
    // Removes the named mapping and saves; false (nothing saved) when there is none.
    bool delete_mapping(const std::string& name);
    // Moves the named mapping to position (saving when it really moves); false when there
    // are no mappings, the position is not below their number, or the name is unknown.
    bool move_mapping(const std::string& name, size_t position);
    // Applies the editor form to the mapping named by the field "name": clears it, applies
    // every field and the lines of "raw_text", renames it by "new_name" (made unique; the
    // field "name" is set to the new name) and saves. False when there is no such mapping.
    bool apply_form(QueryParams& fields);
    // A mapping name that no mapping has, made from text: trimmed, "New Proxy Mapping" when
    // empty, a trailing blank and number dropped, then " 2", " 3"... appended as needed.
    std::string unique_mapping_name(const std::string& text);
    // The mappings in order.
    const std::vector<ProxyMapping>& mappings() const { return mappings_; }

    // Raises (delta above 0, capped at 100) or halves (delta 0 or less) the rank of the
    // upstream proxy with that address, logging at DEBUG; nothing for an unknown address.
    void update_rank(const Address& address, int32_t delta);
    // Keeps path as the ranks file and reads it: stored ranks go to the known proxies of the
    // same address. True when the file was read.
    bool load_state(const std::string& path);
    // Reads ranks file records; a record whose address no known proxy has is ignored.
    void read_state(Stream& reader);
    // UpstreamProxy::write of every upstream proxy in list order.
    void write_state(Stream& stream);
    // Writes the ranks file (replacing it whole) when the state path is not empty; true when
    // it was written.
    bool save_state();
    // save_state when a rank changed since the file was last written. The save job calls it;
    // the server calls it at shutdown.
    void save_state_if_dirty();

    // Copies of the upstream proxies in list order, and the index of the one with that address
    // (-1 when unknown). Take the lock themselves.
    std::vector<UpstreamProxy> upstream_proxies();
    int32_t rank_of(const Address& address);
    // The index of the upstream proxy with that address, appended at rank 20 when new. Takes
    // the lock.
    size_t add_upstream_proxy(const Address& address);
    // The address of the upstream proxy at index (empty when out of range). Takes the lock.
    Address upstream_address(size_t index);

    std::string configuration_path();
    std::string state_path();
    bool dirty();

private:
    // Index of the proxy with that address in upstream_, or -1. Caller holds the lock.
    int32_t find_upstream(const Address& address) const;

    CriticalSection lock_;
    // Open begin_edit holds, and whether an operation within them asked for a save.
    int32_t edit_depth_ = 0;
    bool save_due_ = false;
    // Saves write outside lock_, one at a time under file_lock_, which is never held while
    // lock_ is taken; the numbers keep an older text from replacing a newer one.
    CriticalSection file_lock_;
    uint64_t taken_saves_ = 0;
    uint64_t written_saves_ = 0;
    std::string configuration_path_;
    std::string state_path_;
    std::vector<ProxyMapping> mappings_;
    std::vector<UpstreamProxy> upstream_;
    bool dirty_ = false;
    // The ranks save job takes the manager's lock.
    TimedJobHandle save_job_;
};

// Holds a ProxyManager edit (begin_edit) for the enclosing block; the save that is due is
// written when the block is left. Used on the thread that made it.
class ProxyEdit {
public:
    explicit ProxyEdit(ProxyManager& manager) : manager_(manager) { manager_.begin_edit(); }
    ~ProxyEdit() { manager_.end_edit(); }
    ProxyEdit(const ProxyEdit&) = delete;
    ProxyEdit& operator=(const ProxyEdit&) = delete;

private:
    ProxyManager& manager_;
};

// Replaces the file at path by what write puts into a 4096-byte buffered stream, through a
// temporary file beside it that is renamed over it; false (the old file kept) on failure.
bool write_file_whole(const std::string& path, const std::function<void(Stream&)>& write);

}  // namespace vesk
