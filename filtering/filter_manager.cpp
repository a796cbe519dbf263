/*
 * Keeps the ordered list of filters and turns it, once per request step, into a chain of
 * per-request objects. Reading the file and adding a new filter in the editor both go through
 * create, which looks up the factory and appends the result. A chain build walks the list in
 * fill_chain, which offers each filter to the selection and then to the filter's own factory
 * operation for that step. A timer job re-evaluates the schedules that the selection depends on.
 * The operations that take no lock themselves work on the shared list, flag and hash, so their
 * caller must hold it.
 */
#include "filtering/filter_manager.h"

#include <algorithm>
#include <utility>

#include "filtering/external_filter_chain.h"
#include "filtering/external_raw_filter.h"
#include "filtering/filter_builtin_stages.h"
#include "filtering/html_filter.h"
#include "filtering/html_filter_chain.h"
#include "filtering/http_filter.h"
#include "filtering/http_filter_chain.h"
#include "filtering/raw_filter.h"
#include "filtering/raw_filter_chain.h"
#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"
#include "foundation/io/file_system.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/text/text_util.h"
#include "foundation/web/query_params.h"
#include "server/request_context.h"

namespace vesk {

namespace {

// How often the filters' schedules are evaluated while the proxy runs, so that a filter turns
// active when its window opens and inactive when it closes.
constexpr uint32_t kScheduleJobPeriodMs = 60000;

// A form field's value with every CR and LF replaced by a blank.
std::string single_line(std::string value) {
    // Each character is replaced on its own, so a CR LF pair leaves two blanks. The configuration
    // is read line by line, so a break left in a value would end the setting early.
    std::replace(value.begin(), value.end(), '\r', ' ');
    std::replace(value.begin(), value.end(), '\n', ' ');
    return value;
}

// Text areas of the editor forms are named "..._list" and hold one item per line; every other
// field is a single-line setting.
bool is_text_area_field(const std::string& key) {
    return text_ends_with(key, "_list");
}

// Adds the object of every filter that takes part, in list order. `make` calls the filter's
// factory operation; `add` puts the object into the chain; `what` names the chain in the
// DEBUG line.
template <typename Make, typename Add>
void fill_chain(const std::vector<std::unique_ptr<Filter>>& filters, RequestContext* context,
                const char* what, Make make, Add add) {
    // The selection lives for one call, so uniqueness counts within one chain: a unique type that
    // gave an object to the request chain can give another to the response chain.
    RequestFilterSelection selection;
    std::string user = context ? context->user() : std::string();
    for (const auto& filter : filters) {
        if (!selection.takes_part(*filter, user)) continue;
        auto object = make(*filter);
        // A filter may have no object for this step. Its type is noted only once an object exists,
        // so of two unique filters of one type the second still gets its turn when the first gives
        // null.
        if (!object) continue;
        selection.note_type(*filter);
        // The name has to be read before the move below, which leaves the pointer null.
        log_debug(std::string("Matching ") + what + " filter: \"" + object->filter_name() + "\"");
        add(std::move(object));
    }
}

}  // namespace

bool RequestFilterSelection::takes_part(const Filter& filter, const std::string& user) const {
    if (!filter.enabled() || !filter.active()) return false;
    if (!filter.user_allowed(user)) return false;
    // Tested last, so that the skip is logged just for a filter that would otherwise have joined
    // the chain.
    if (filter.unique() && unique_types_.count(filter.type_name()) != 0) {
        log_debug("Unique factory of type \"" + filter.type_name() + "\" already created a filter, skipping");
        return false;
    }
    return true;
}

void RequestFilterSelection::note_type(const Filter& filter) {
    if (filter.unique()) unique_types_.insert(filter.type_name());
}

FilterManager::FilterManager() = default;

// Members are destroyed in reverse order of declaration. The job handle is declared last, so the
// job is cancelled while the filters and the lock it uses still exist.
FilterManager::~FilterManager() = default;

FilterManager& FilterManager::instance() {
    // Never destroyed: the timer thread may still run the schedule job while static objects
    // are being destroyed at exit.
    static FilterManager* manager = new FilterManager;
    return *manager;
}

void FilterManager::register_factory(const std::string& type_name, FilterFactory factory) {
    registry_[type_name] = factory;
}

std::string FilterManager::type_name_at(int n) const {
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (n < 0 || static_cast<size_t>(n) >= registry_.size()) return "";
    auto it = registry_.begin();
    // A map has no random access, so this takes n steps through the sorted keys. Registering a
    // type that sorts earlier shifts the numbers of those behind it.
    std::advance(it, n);
    return it->first;
}

FilterFactory FilterManager::find_factory(const std::string& type_name) const {
    auto it = registry_.find(type_name);
    return it == registry_.end() ? nullptr : it->second;
}

Filter* FilterManager::filter_at(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= filters_.size()) return nullptr;
    return filters_[static_cast<size_t>(index)].get();
}

Filter* FilterManager::find(const std::string& name, int* index) const {
    for (size_t i = 0; i < filters_.size(); ++i) {
        if (filters_[i]->name() == name) {
            if (index) *index = static_cast<int>(i);
            return filters_[i].get();
        }
    }
    return nullptr;
}

// The list owns the filter once it is appended. The returned pointer stays good when the vector
// grows, because growth moves the owning pointers and not the filters. The modified flag is left
// alone since read() creates its filters here too.
Filter* FilterManager::create(const std::string& type_name) {
    FilterFactory factory = find_factory(type_name);
    if (!factory) return nullptr;
    std::unique_ptr<Filter> filter = factory();
    if (!filter) return nullptr;
    filters_.push_back(std::move(filter));
    return filters_.back().get();
}

Filter* FilterManager::create_named(const std::string& type_name, const std::string& requested_name) {
    Filter* filter = create(type_name);
    if (!filter) return nullptr;
    filter->set_name(unique_name(requested_name));
    modified_ = true;
    return filter;
}

Filter* FilterManager::clone(const std::string& name) {
    Filter* original = find(name);
    if (!original) return nullptr;
    std::unique_ptr<Filter> copy = original->clone();
    if (!copy) return nullptr;
    // The name is chosen while the copy is still outside the list, so the name it may have
    // inherited is not counted. A copy of "Ads 2" first loses the number: it becomes "Ads" when
    // that is free, otherwise "Ads 3" if that is free.
    copy->set_name(unique_name(name));
    filters_.push_back(std::move(copy));
    modified_ = true;
    return filters_.back().get();
}

bool FilterManager::remove(const std::string& name) {
    int index = 0;
    if (!find(name, &index)) return false;
    filters_.erase(filters_.begin() + index);
    modified_ = true;
    return true;
}

bool FilterManager::move(const std::string& name, int position) {
    int index = 0;
    if (!find(name, &index)) return false;
    // Taken out of its slot first, because the erase would otherwise delete the filter.
    std::unique_ptr<Filter> filter = std::move(filters_[static_cast<size_t>(index)]);
    filters_.erase(filters_.begin() + index);
    // The size is that of the list without the filter, so this is the position behind all others.
    // In A, B, C, D, moving A to 2 gives B, C, A, D; position 9 is clamped to 3 and gives B, C, D,
    // A.
    int last = static_cast<int>(filters_.size());
    int target = std::clamp(position, 0, last);
    filters_.insert(filters_.begin() + target, std::move(filter));
    // Both numbers count the filters ahead of this one, so equal numbers mean that the order is as
    // before.
    if (target != index) modified_ = true;
    return true;
}

bool FilterManager::apply_form(QueryParams& form) {
    Filter* filter = find(form.get("name", ""));
    if (!filter) return false;
    // Clears what the form does not carry, so that old settings do not survive an edit. The lookup
    // comes first, so an unknown name leaves the list as it was.
    filter->reset_settings();
    // A copy, because the loop may add or change "new_name" in the form while it walks the fields.
    const std::vector<QueryParams::Pair> fields = form.pairs();
    for (const QueryParams::Pair& field : fields) {
        std::string key = to_lower(field.name);
        if (key != "raw_text") {
            filter->parse_setting(key, is_text_area_field(key) ? field.value : single_line(field.value));
            continue;
        }
        std::string line;
        std::string line_key;
        std::string line_value;
        size_t position = 0;
        while (next_line(field.value, line, position)) {
            if (!split_key_value(line, line_key, line_value)) continue;
            // The name is not applied here but put into "new_name", replacing what the form sent
            // there, so that it passes through the same uniqueness step as a rename in the form.
            if (line_key == "name") {
                form.set("new_name", line_value);
            } else if (line_key != "type") {
                // A "type" line does not get here: the factory settled the type when the filter
                // was made.
                filter->parse_setting(line_key, line_value);
            }
        }
    }
    std::string new_name = single_line(trim(form.get("new_name", "")));
    // An unchanged name must skip unique_name, which would find this very filter under it and turn
    // "Ads" into "Ads 2".
    if (!new_name.empty() && new_name != form.get("name", "")) {
        std::string unique = unique_name(new_name);
        filter->parse_setting("name", unique);
        // Lets the caller find the filter again through the form, under the name it really got.
        form.set("name", unique);
    }
    modified_ = true;
    return true;
}

std::string FilterManager::unique_name(const std::string& requested) const {
    std::string name = trim(requested);
    if (name.empty()) name = "New Filter";
    size_t blank = name.rfind(' ');
    // The ending is cut only when digits alone follow the last blank: "Ads 12" gives "Ads", while
    // "Ads v2" and "12" stay whole. Without the cut, numbers would pile up as in "Ads 2 2". The
    // size test is there because all_of is true for an empty range.
    if (blank != std::string::npos && blank + 1 < name.size() &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(blank) + 1, name.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        name.erase(blank);
    }
    if (!find(name)) return name;
    // Counting starts at 2, the unnumbered name being the first. With "Ads" and "Ads 2" taken the
    // result is "Ads 3"; with "Ads" and "Ads 3" taken the gap is filled by "Ads 2".
    for (int k = 2; k <= 9998; ++k) {
        std::string candidate = name + " " + format_int(k);
        if (!find(candidate)) return candidate;
    }
    return name;
}

// The modified flag stays as it is; read() and load_file() reset it themselves after calling this.
void FilterManager::clear() {
    filters_.clear();
    content_hash_ = 0;
}

uint32_t FilterManager::content_hash() {
    ScopedLock guard(lock_);
    return content_hash_;
}

void FilterManager::load_file(const std::string& path) {
    {
        ScopedLock guard(lock_);
        FileStream file;
        if (file.open(path, kFileModeReadExisting)) {
            BufferedStream reader(&file, false, kDefaultBufferSize);
            read(reader);
        } else {
            // The filters of an earlier load must not stay in force when the file cannot be
            // opened.
            clear();
            modified_ = false;
        }
    }
    // Outside the lock, which the schedule job takes.
    start_schedule_job();
}

bool FilterManager::save_file(const std::string& path) {
    ScopedLock guard(lock_);
    // The real file is touched only by the rename, after everything is written and closed, so an
    // earlier failure leaves the previous configuration in place.
    std::string temp_path = path + ".tmp";
    FileStream file;
    std::string detail;
    bool written = false;
    if (file.open(temp_path, kFileModeRewrite)) {
        bool complete;
        {
            BufferedStream writer(&file, false, kDefaultBufferSize);
            // The flush belongs to the result, since text may still sit in the buffer after the
            // last write. The inner scope ends the writer before the file under it is closed.
            complete = write(writer) && writer.flush();
        }
        if (file.error_code() != 0) detail = file.last_error_text();
        file.close();
        // Closing can fail too. An error text found before it is kept, being nearer to the cause.
        if (file.error_code() != 0 && detail.empty()) detail = file.last_error_text();
        written = complete && detail.empty();
        if (written && !rename_file(temp_path, path)) {
            written = false;
            detail = "cannot replace the file";
        }
    } else {
        detail = file.last_error_text();
    }
    if (!written) {
        delete_file(temp_path);
        log_error_detail("Error saving filters to " + path, detail);
        modified_ = true;
        return false;
    }
    modified_ = false;
    return true;
}

void FilterManager::read(Stream& stream) {
    clear();
    modified_ = false;
    DateTime when = now();
    std::string line;
    std::string key;
    std::string value;
    while (stream.read_line(line)) {
        // Lines are passed over until one has the key "type". This also drops a filter of an
        // unregistered type: its setting lines match nothing here, up to the next "type" line.
        if (!split_key_value(trim(line), key, value) || key != "type") continue;
        Filter* filter = create(value);
        if (!filter) continue;
        // The filter reads on in the same stream, from the line after its "type" line, so the loop
        // resumes wherever the filter stopped.
        filter->reset_and_load(stream);
        // An unsigned sum wraps on overflow and does not depend on the order of the filters.
        content_hash_ += filter->content_hash();
        filter->update_active(when);
    }
}

bool FilterManager::write(Stream& stream) {
    bool complete = true;
    for (const auto& filter : filters_) {
        // The write stands left of the && so that it still runs after an earlier failure. save()
        // returns nothing, so its errors show up only in the stream's error code below.
        complete = stream.write_line("type = " + filter->type_name()) && complete;
        filter->save(stream);
    }
    return complete && stream.error_code() == 0;
}

void FilterManager::update_schedules(const DateTime& when) {
    ScopedLock guard(lock_);
    for (const auto& filter : filters_) filter->update_active(when);
}

void FilterManager::start_schedule_job() {
    schedule_job_.schedule_if_idle(kScheduleJobPeriodMs, [this] { update_schedules(now()); });
}

void FilterManager::build_http_request_chain(RequestContext* context, HttpRequestFilterChain& chain) {
    // Held from the first filter to the last, so an editor change falls before or after the build
    // and cannot invalidate the list during the walk.
    ScopedLock guard(lock_);
    fill_chain(filters_, context, "HTTP request",
               [context](const Filter& f) { return f.make_http_request_filter(context); },
               [&chain](std::unique_ptr<HttpRequestFilter> object) { chain.add_child(std::move(object)); });
}

void FilterManager::build_raw_request_chain(RequestContext* context, RawFilterChain& chain) {
    ScopedLock guard(lock_);
    fill_chain(filters_, context, "raw request",
               [context](const Filter& f) { return f.make_raw_request_filter(context); },
               [&chain](std::unique_ptr<RawFilter> object) { chain.add_child(std::move(object)); });
}

void FilterManager::build_http_response_chain(RequestContext* context, HttpResponseFilterChain& chain) {
    ScopedLock guard(lock_);
    // Added directly, past the selection, so the stage is present even when no filter takes part.
    chain.add_child(make_pics_response_stage(context));
    fill_chain(filters_, context, "HTTP response",
               [context](const Filter& f) { return f.make_http_response_filter(context); },
               [&chain](std::unique_ptr<HttpResponseFilter> object) { chain.add_child(std::move(object)); });
}

void FilterManager::build_external_raw_chain(RequestContext* context, ExternalFilterChain& chain) {
    ScopedLock guard(lock_);
    fill_chain(filters_, context, "external raw",
               [context](const Filter& f) { return f.make_external_raw_filter(context); },
               [&chain](std::unique_ptr<ExternalRawFilter> object) { chain.add(std::move(object)); });
}

void FilterManager::build_raw_chain(RequestContext* context, RawFilterChain& chain) {
    ScopedLock guard(lock_);
    // Put in before the configured filters, so its place in the chain does not depend on their
    // order.
    chain.add_child(make_classifier_raw_stage(context));
    fill_chain(filters_, context, "raw",
               [context](const Filter& f) { return f.make_raw_filter(context); },
               [&chain](std::unique_ptr<StreamFilter> object) { chain.add_child(std::move(object)); });
}

void FilterManager::build_html_chain(RequestContext* context, HtmlFilterChain& chain) {
    ScopedLock guard(lock_);
    chain.add_child(make_pics_html_stage(context));
    fill_chain(filters_, context, "HTML",
               [context](const Filter& f) { return f.make_html_filter(context); },
               [&chain](std::unique_ptr<HtmlFilter> object) { chain.add_child(std::move(object)); });
}

std::string filter_type_name_at(FilterManager& locked_manager, int n) {
    return locked_manager.type_name_at(n);
}

}  // namespace vesk
