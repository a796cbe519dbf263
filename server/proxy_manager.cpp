/*
 * Chooses the upstream proxies for a URL from an ordered list of mappings, and keeps that list in
 * a text file. Mappings refer to proxies by index into the shared upstream_ list, so a proxy named
 * in several mappings has one rank. An edit runs between begin_edit and end_edit, which hold lock_
 * throughout; saves asked for meanwhile are merged into one at the end. A save takes its text
 * under lock_ but writes it under file_lock_, so that slow disk work does not hold up
 * select_proxies.
 */
#include "server/proxy_manager.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "filtering/filter.h"
#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"
#include "foundation/io/file_system.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "foundation/web/url.h"

namespace vesk {
namespace {

// Used when the text of a proxy gives no port.
constexpr int32_t kDefaultProxyPort = 8080;
// An exclusive bound: the last number tried is 9998.
constexpr int32_t kMaxNameNumber = 9999;
constexpr const char* kNewMappingName = "New Proxy Mapping";

// The host part of an include or exclude item: its text before the first "/".
std::string host_part(const std::string& item) { return item.substr(0, item.find('/')); }

// Calls add for every trimmed, non-empty line of text.
void for_each_line(std::string_view text, const std::function<void(const std::string&)>& add) {
    std::string line;
    size_t position = 0;
    while (next_line(text, line, position)) {
        std::string item = trim(line);
        if (!item.empty()) add(item);
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Gives true only when every step from the first write to the rename succeeded. The callback need
// not report its own errors, because the stream's error code is checked after the flush. On a
// failure after opening, the temporary file is deleted and the file at path is left as it was.
bool write_file_whole(const std::string& path, const std::function<void(Stream&)>& write) {
    // A crash while writing must leave the old file or the new one whole: write beside it,
    // then rename over it.
    const std::string temporary = path + ".tmp";
    bool written;
    {
        FileStream file(temporary, kFileModeRewrite);
        if (file.error_code() != 0) return false;
        {
            // This inner scope ends the buffer before the file beneath it is closed.
            BufferedStream buffered(&file, false, kDefaultBufferSize);
            write(buffered);
            written = buffered.flush() && buffered.error_code() == 0;
        }
        // Closed before the rename, and checked again, since an error may show up only on closing.
        file.close();
        written = written && file.error_code() == 0;
    }
    if (written && rename_file(temporary, path)) return true;
    delete_file(temporary);
    return false;
}

ProxyMapping::ProxyMapping(ProxyManager* manager, std::string name) : manager_(manager), name_(std::move(name)) {}

// The name stays, because apply_form clears a mapping it found by name and then refills it.
void ProxyMapping::clear() {
    hosts_.clear();
    proxies_.clear();
    direct_ = false;
}

// Serves both the lines of the configuration file and the fields of the editor form. The "_list"
// keys take many items at once, one on each line, while the short keys take one. Unknown keys are
// passed over, so other form fields do no harm here. Hosts lose their path: "example.com/a" is
// kept as "example.com".
void ProxyMapping::parse_setting(const std::string& key, const std::string& value) {
    if (key == "name") {
        name_ = value;
    } else if (key == "include") {
        hosts_.add_include(host_part(value));
    } else if (key == "exclude") {
        hosts_.add_exclude(host_part(value));
    } else if (key == "include_list") {
        for_each_line(value, [this](const std::string& item) { hosts_.add_include(host_part(item)); });
    } else if (key == "exclude_list") {
        for_each_line(value, [this](const std::string& item) { hosts_.add_exclude(host_part(item)); });
    } else if (key == "proxy") {
        add_proxy(value);
    } else if (key == "proxy_list") {
        for_each_line(value, [this](const std::string& item) { add_proxy(item); });
    } else if (key == "direct") {
        direct_ = parse_bool(value, false);
    }
}

void ProxyMapping::add_proxy(std::string_view text) {
    std::string lower = to_lower(trim(text));
    // A blank after the scheme is no part of the host: kept, it would be trimmed away when
    // proxies.cfg and the ranks file are read back, and the rank lost.
    if (text_starts_with(lower, "http://")) lower = trim(std::string_view(lower).substr(7));
    Address address = Address::parse(lower);
    if (address.host.empty()) return;
    if (address.port == 0) address.port = kDefaultProxyPort;
    proxies_.push_back(manager_->add_upstream_proxy(address));
}

// Reads one block. Blank lines before it are skipped and the first blank line after a setting ends
// it; lines that are no key and value are ignored. At the end of the stream the result is true if
// a setting was seen, so the last block needs no blank line after it.
bool ProxyMapping::read(Stream& reader) {
    clear();
    bool started = false;
    std::string line;
    while (reader.read_line(line)) {
        std::string text = trim(line);
        if (text.empty()) {
            if (started) return true;
            continue;
        }
        std::string key;
        std::string value;
        if (!split_key_value(text, key, value)) continue;
        parse_setting(key, value);
        started = true;
    }
    return started;
}

void ProxyMapping::write(Stream& stream) const {
    CriticalSection& lock = manager_->lock();
    // upstream_address takes the same lock again below, so the lock must let its owner re-enter.
    ScopedLock guard(lock);
    // A name typed in the editor may hold line breaks; write_setting keeps it on one line.
    write_setting(stream, "name", name_);
    hosts_.write_lines(stream, "include", "exclude");
    for (size_t index : proxies_) stream.write_line("proxy = " + manager_->upstream_address(index).to_string());
    stream.write_line("direct = " + format_bool(direct_));
    // This blank line is what read takes as the end of the mapping.
    stream.write_line("");
}

// One address on each line, the form in which parse_setting takes "proxy_list" back from the
// editor.
std::string ProxyMapping::proxy_list_text() const {
    CriticalSection& lock = manager_->lock();
    ScopedLock guard(lock);
    std::string text;
    for (size_t index : proxies_) text += manager_->upstream_address(index).to_string() + "\r\n";
    return text;
}

// The field names are the keys that apply_form and parse_setting look for, so both sides must
// change together. The name goes out as "new_name", because "name" identifies the mapping being
// edited.
std::string ProxyMapping::editor_html() const {
    std::string html = "<table border=0 cellpadding=0 cellspacing=0>\r\n<tr>";
    html += html_text_input("Name", "new_name", name_, 40, true);
    html += "</tr>\r\n</table><br>\r\n";
    html += render_url_lists("Hosts", "", hosts_);
    html += "<br>\r\n";
    html += html_textarea("Forward to one of these proxies", "proxy_list", proxy_list_text(), 0, 52);
    html += "<br><br>\r\n";
    html += html_checkbox("Direct connect if no proxies available", "direct", "true", direct_);
    html += "<br>\r\n";
    return html;
}

ProxyManager::ProxyManager(TimerService* timers) : save_job_(timers) {
    save_job_.schedule(ProxyStateSaveJob::kPeriodMs, [job = ProxyStateSaveJob(this)]() mutable { job.run(); });
}

ProxyManager::~ProxyManager() {
    // The job holds a pointer to this manager, so it is cancelled before anything is torn down.
    // The save after it keeps what changed since the job's last run.
    save_job_.cancel();
    save_state_if_dirty();
}

ProxyManager& ProxyManager::instance() {
    // The timer service is built first so that it ends after the manager, whose end cancels
    // its job.
    TimerService::instance();
    static ProxyManager manager;
    return manager;
}

bool ProxyManager::load_configuration(const std::string& path) {
    ScopedLock guard(lock_);
    // Kept even when the file cannot be opened, so that a later save can create it.
    configuration_path_ = path;
    FileStream file;
    if (path.empty() || !file.open(path, kFileModeReadExisting)) {
        // Reading an empty stream clears both lists, so nothing of an earlier configuration
        // remains.
        StringStream nothing;
        read_configuration(nothing);
        return false;
    }
    BufferedStream reader(&file, false, kDefaultBufferSize);
    read_configuration(reader);
    return true;
}

// Both lists are cleared together, since the mappings hold indexes into upstream_. Reading a
// mapping fills upstream_ again through add_upstream_proxy.
void ProxyManager::read_configuration(Stream& reader) {
    ScopedLock guard(lock_);
    mappings_.clear();
    upstream_.clear();
    ProxyMapping working(this, "");
    while (working.read(reader)) mappings_.push_back(working);
}

bool ProxyManager::save_configuration() {
    std::string path;
    uint64_t number = 0;
    StringStream text;
    {
        ScopedLock guard(lock_);
        // The thread inside an edit holds lock_, so only that thread can get here with a depth
        // above 0. True then means that the save is due, not that it is done.
        if (edit_depth_ > 0) {
            save_due_ = true;
            return true;
        }
        if (configuration_path_.empty()) return false;
        path = configuration_path_;
        write_configuration(text);
        // Numbered under the same lock as the text is taken, so a higher number means a later
        // text.
        number = ++taken_saves_;
    }
    // Saves may arrive here out of order. If save 5 gets this lock before save 4, then 4 finds 4 <
    // 5 and leaves the later text in place.
    ScopedLock guard(file_lock_);
    // A later text is on disk already.
    if (number < written_saves_) return true;
    written_saves_ = number;
    return write_file_whole(path, [&text](Stream& stream) { stream.write_all(text.text()); });
}

// Keeps lock_ held until the matching end_edit, which must run on the same thread. Edits may nest;
// the depth counts them.
void ProxyManager::begin_edit() {
    lock_.lock();
    ++edit_depth_;
}

void ProxyManager::end_edit() {
    // Only the outermost end saves: at depth 2 the count drops to 1 and save_due_ stays set. The
    // flag is read and cleared while the lock is still held, and the file is written after its
    // release.
    const bool save = --edit_depth_ == 0 && save_due_;
    if (save) save_due_ = false;
    lock_.unlock();
    if (save) save_configuration();
}

void ProxyManager::write_configuration(Stream& stream) {
    ScopedLock guard(lock_);
    for (const ProxyMapping& mapping : mappings_) mapping.write(stream);
}

// The first mapping that applies decides alone, so the order of the mappings matters. When none
// applies, the list stays empty and direct is true. Otherwise direct is that mapping's own
// setting, even when it names no proxy.
bool ProxyManager::select_proxies(const Url& url, std::vector<Address>& proxies, bool& direct) {
    proxies.clear();
    direct = true;
    // The host's category is looked up once, and outside our lock.
    const std::string category = categorize_host(url.host());
    ScopedLock guard(lock_);
    for (const ProxyMapping& mapping : mappings_) {
        if (!mapping.hosts().applies_with_category(url, category)) continue;
        direct = mapping.direct();
        // Sorted as copies, because reordering upstream_ itself would break the indexes held by
        // the mappings.
        std::vector<UpstreamProxy> ranked;
        for (size_t index : mapping.proxies()) {
            if (index < upstream_.size()) ranked.push_back(upstream_[index]);
        }
        // Highest rank first; proxies of equal rank keep the order in which the mapping lists
        // them.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const UpstreamProxy& a, const UpstreamProxy& b) { return a.rank > b.rank; });
        for (const UpstreamProxy& proxy : ranked) {
            if (!proxies.empty() && proxies.back().equals(proxy.address)) continue;
            proxies.push_back(proxy.address);
        }
        break;
    }
    return !proxies.empty();
}

// Takes no lock itself. The pointer goes stale when mappings_ grows, shrinks or is reordered, so
// it should not outlive the edit it was fetched in.
ProxyMapping* ProxyManager::find_mapping(const std::string& name, size_t* index) {
    for (size_t i = 0; i < mappings_.size(); ++i) {
        if (mappings_[i].name() != name) continue;
        if (index) *index = i;
        return &mappings_[i];
    }
    return nullptr;
}

// A number after a blank is dropped before counting starts: for "Office 7" the base is "Office",
// and if that is taken "Office 2" is tried next. "Office7" and a bare "7" keep their digits. When
// all numbers are taken, the base itself comes back.
std::string ProxyManager::unique_mapping_name(const std::string& text) {
    std::string base = trim(text);
    if (base.empty()) {
        base = kNewMappingName;
    } else {
        size_t digits = base.size();
        while (digits > 0 && is_digit(base[digits - 1])) --digits;
        if (digits < base.size() && digits > 0 && base[digits - 1] == ' ') base.erase(digits - 1);
    }
    if (!find_mapping(base)) return base;
    for (int32_t number = 2; number < kMaxNameNumber; ++number) {
        std::string candidate = base + " " + std::to_string(number);
        if (!find_mapping(candidate)) return candidate;
    }
    return base;
}

ProxyMapping& ProxyManager::add_mapping(const std::string& name) {
    mappings_.emplace_back(this, unique_mapping_name(name));
    save_configuration();
    return mappings_.back();
}

ProxyMapping* ProxyManager::duplicate_mapping(const std::string& name) {
    if (ProxyMapping* original = find_mapping(name)) {
        // Copied before push_back, which may move the vector's elements and leave the pointer
        // dangling.
        ProxyMapping copy = *original;
        copy.set_name(unique_mapping_name(name));
        mappings_.push_back(std::move(copy));
    }
    save_configuration();
    return mappings_.empty() ? nullptr : &mappings_.back();
}

bool ProxyManager::delete_mapping(const std::string& name) {
    size_t index = 0;
    if (!find_mapping(name, &index)) return false;
    mappings_.erase(mappings_.begin() + static_cast<std::ptrdiff_t>(index));
    save_configuration();
    return true;
}

// The position is the place in the finished list. Moving A to 2 in A, B, C first leaves B, C and
// then inserts at 2, giving B, C, A. As position is below the old size, it is at most the end
// after the erase.
bool ProxyManager::move_mapping(const std::string& name, size_t position) {
    if (mappings_.empty() || position >= mappings_.size()) return false;
    size_t index = 0;
    if (!find_mapping(name, &index)) return false;
    if (index != position) {
        ProxyMapping moving = std::move(mappings_[index]);
        mappings_.erase(mappings_.begin() + static_cast<std::ptrdiff_t>(index));
        mappings_.insert(mappings_.begin() + static_cast<std::ptrdiff_t>(position), std::move(moving));
        save_configuration();
    }
    return true;
}

bool ProxyManager::apply_form(QueryParams& fields) {
    const std::string name = fields.get("name", "");
    ProxyMapping* mapping = find_mapping(name);
    if (!mapping) return false;
    // Settings missing from the form end up empty or false. A browser sends nothing for an
    // unticked checkbox, so this is how "direct" is switched off.
    mapping->clear();
    // A copy, because fields.set in the loop changes the fields.
    const std::vector<QueryParams::Pair> pairs = fields.pairs();
    for (const QueryParams::Pair& field : pairs) {
        const std::string key = to_lower(field.name);
        if (key != "raw_text") {
            mapping->parse_setting(key, field.value);
            continue;
        }
        std::string line;
        size_t position = 0;
        while (next_line(field.value, line, position)) {
            std::string line_key;
            std::string line_value;
            if (!split_key_value(line, line_key, line_value)) continue;
            if (line_key == "name") {
                // A name inside the raw text is not applied directly but treated as a typed new
                // name, so that it passes the uniqueness check below.
                fields.set("new_name", line_value);
            } else {
                mapping->parse_setting(line_key, line_value);
            }
        }
    }
    std::string new_name = trim(fields.get("new_name", ""));
    // A name is one line of proxies.cfg: a line break typed into the field becomes a blank.
    std::replace_if(new_name.begin(), new_name.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    if (!new_name.empty() && new_name != name) {
        std::string unique = unique_mapping_name(new_name);
        mapping->set_name(unique);
        // The caller finds the name really given here, which may differ from the one typed.
        fields.set("name", unique);
    }
    save_configuration();
    return true;
}

// A linear search that takes no lock; the callers here hold lock_. -1 means not found.
int32_t ProxyManager::find_upstream(const Address& address) const {
    for (size_t i = 0; i < upstream_.size(); ++i) {
        if (upstream_[i].address.equals(address)) return static_cast<int32_t>(i);
    }
    return -1;
}

// Adds an address only once, so a repeated one gets its old index and keeps its rank. New entries
// go at the end, which leaves the indexes already handed out valid.
size_t ProxyManager::add_upstream_proxy(const Address& address) {
    ScopedLock guard(lock_);
    int32_t index = find_upstream(address);
    if (index >= 0) return static_cast<size_t>(index);
    upstream_.emplace_back(address, UpstreamProxy::kInitialRank);
    return upstream_.size() - 1;
}

// An index past the end gives a default Address.
Address ProxyManager::upstream_address(size_t index) {
    ScopedLock guard(lock_);
    return index < upstream_.size() ? upstream_[index].address : Address();
}

// Gives a copy, which the caller can walk without the lock.
std::vector<UpstreamProxy> ProxyManager::upstream_proxies() {
    ScopedLock guard(lock_);
    return upstream_;
}

int32_t ProxyManager::rank_of(const Address& address) {
    ScopedLock guard(lock_);
    int32_t index = find_upstream(address);
    return index < 0 ? -1 : upstream_[static_cast<size_t>(index)].rank;
}

std::string ProxyManager::configuration_path() {
    ScopedLock guard(lock_);
    return configuration_path_;
}

std::string ProxyManager::state_path() {
    ScopedLock guard(lock_);
    return state_path_;
}

bool ProxyManager::dirty() {
    ScopedLock guard(lock_);
    return dirty_;
}

}  // namespace vesk
