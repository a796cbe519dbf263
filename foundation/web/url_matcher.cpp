#include "foundation/web/url_matcher.h"

#include <atomic>

#include "foundation/io/stream.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/text/text_util.h"
#include "foundation/web/url.h"

namespace vesk {

namespace {

std::atomic<HostCategorizer> installed_categorizer{nullptr};

// The one lock of every matcher body: reference counts and contents alike.
CriticalSection& url_list_lock() {
    static CriticalSection lock;
    return lock;
}

// Calls `work` with the URL list lock held.
template <typename Work>
auto with_url_list_lock(Work&& work) {
    CriticalSection& lock = url_list_lock();
    ScopedLock guard(lock);
    return work();
}

} // namespace

void set_host_categorizer(HostCategorizer categorizer) {
    installed_categorizer.store(categorizer);
}

std::string categorize_host(const std::string& host) {
    const HostCategorizer categorizer = installed_categorizer.load();
    return categorizer ? categorizer(host) : std::string();
}

bool category_reference(std::string_view item, std::string& name) {
    if (item.empty() || item.front() != '@') return false;
    name = trim(item.substr(1));
    return true;
}

void UrlMatcherBody::add_item(const std::string& item, bool include) {
    std::string name;
    if (category_reference(item, name))
        (include ? include_names : exclude_names).add(name, false);
    else
        (include ? include_table : exclude_table).add(item);
}

void UrlMatcherBody::add_items(std::string_view text, bool include) {
    size_t start = 0;
    while (true) {
        const size_t end = text.find_first_of(",;", start);
        if (end == std::string_view::npos) {
            add_item(trim(text.substr(start)), include);
            return;
        }
        // Lists in settings are trimmed around each name ("a.com, b.com").
        add_item(trim(text.substr(start, end - start)), include);
        start = end + 1;
    }
}

void UrlMatcherBody::set_lists(std::string_view include_text, std::string_view exclude_text) {
    include_names.clear();
    exclude_names.clear();
    include_table.clear();
    exclude_table.clear();
    std::string include = trim(include_text);
    if (include.empty()) include = "*";
    add_items(include, true);
    add_items(exclude_text, false);
}

void UrlMatcherBody::set_side_text(std::string_view text, StringSet& names, UrlPatternTable& table) {
    names.clear();
    table.clear();
    std::string line;
    size_t position = 0;
    while (next_line(text, line, position)) {
        const std::string item = trim(line);
        std::string name;
        if (category_reference(item, name))
            names.add(name, false);
        else if (!item.empty())
            table.add(item);
    }
}

void UrlMatcherBody::set_include_text(std::string_view text) {
    set_side_text(text, include_names, include_table);
}

void UrlMatcherBody::set_exclude_text(std::string_view text) {
    set_side_text(text, exclude_names, exclude_table);
}

std::string UrlMatcherBody::side_text(const StringSet& names, const UrlPatternTable& table) {
    return names.join("@", "\r\n") + table.text("\r\n");
}

std::string UrlMatcherBody::include_text() const {
    return side_text(include_names, include_table);
}

std::string UrlMatcherBody::exclude_text() const {
    return side_text(exclude_names, exclude_table);
}

void UrlMatcherBody::write_lines(Stream& stream, std::string_view include_key,
                                 std::string_view exclude_key) const {
    stream.write_all(include_names.join(std::string(include_key) + " = @", "\r\n"));
    include_table.write_lines(stream, include_key);
    stream.write_all(exclude_names.join(std::string(exclude_key) + " = @", "\r\n"));
    exclude_table.write_lines(stream, exclude_key);
}

bool UrlMatcherBody::applies(const Url& url, const std::string& category) const {
    if (!category.empty()) {
        if (exclude_names.contains(category)) return false;
        if (!include_names.contains(category) && !include_table.match(url)) return false;
    } else if (!include_table.match(url)) {
        return false;
    }
    return !exclude_table.match(url);
}

UrlMatcherBody* UrlMatcherBody::clone() const {
    auto* copy = new UrlMatcherBody(*this);
    copy->refcount = 1;
    return copy;
}

UrlMatcher::UrlMatcher() : body_(new UrlMatcherBody) {
    body_->include_table.add("*");
}

UrlMatcher::UrlMatcher(const UrlMatcher& other) {
    with_url_list_lock([&] {
        body_ = other.body_;
        ++body_->refcount;
    });
}

UrlMatcher& UrlMatcher::operator=(const UrlMatcher& other) {
    with_url_list_lock([&] {
        if (body_ == other.body_) return;
        release();
        body_ = other.body_;
        ++body_->refcount;
    });
    return *this;
}

UrlMatcher::~UrlMatcher() {
    with_url_list_lock([&] { release(); });
}

void UrlMatcher::release() {
    if (--body_->refcount == 0) delete body_;
    body_ = nullptr;
}

void UrlMatcher::detach() {
    if (body_->refcount < 2) return;
    --body_->refcount;
    body_ = body_->clone();
}

void UrlMatcher::clear() {
    with_url_list_lock([&] {
        release();
        body_ = new UrlMatcherBody;
    });
}

void UrlMatcher::add_include(const std::string& item) {
    with_url_list_lock([&] {
        detach();
        body_->add_item(item, true);
    });
}

void UrlMatcher::add_exclude(const std::string& item) {
    with_url_list_lock([&] {
        detach();
        body_->add_item(item, false);
    });
}

void UrlMatcher::set_include_text(std::string_view text) {
    with_url_list_lock([&] {
        detach();
        body_->set_include_text(text);
    });
}

void UrlMatcher::set_exclude_text(std::string_view text) {
    with_url_list_lock([&] {
        detach();
        body_->set_exclude_text(text);
    });
}

void UrlMatcher::set_lists(std::string_view include_text, std::string_view exclude_text) {
    with_url_list_lock([&] {
        detach();
        body_->set_lists(include_text, exclude_text);
    });
}

std::string UrlMatcher::include_text() const {
    return with_url_list_lock([&] { return body_->include_text(); });
}

std::string UrlMatcher::exclude_text() const {
    return with_url_list_lock([&] { return body_->exclude_text(); });
}

void UrlMatcher::write_lines(Stream& stream, std::string_view include_key,
                             std::string_view exclude_key) const {
    with_url_list_lock([&] { body_->write_lines(stream, include_key, exclude_key); });
}

bool UrlMatcher::applies(const Url& url) const {
    // The category dictionary has a lock of its own; it is never taken inside the list lock.
    const std::string category = categorize_host(url.host());
    return applies_with_category(url, category);
}

bool UrlMatcher::applies_with_category(const Url& url, const std::string& category) const {
    return with_url_list_lock([&] { return body_->applies(url, category); });
}

bool UrlMatcher::shares_body_with(const UrlMatcher& other) const {
    return with_url_list_lock([&] { return body_ == other.body_; });
}

} // namespace vesk
