/*
 * Keeps a bounded set of page URLs: a hash set answers lookups, a queue remembers arrival order,
 * and both change together under one lock.
 */
#include "filtering/map_page_cache.h"

namespace vesk {

void MapPageCache::add(const std::string& url_text) {
    ScopedLock guard(lock_);
    // A zero capacity stores nothing.
    if (capacity_ == 0 || !pages_.insert(url_text).second) return;
    order_.push_back(url_text);
    if (order_.size() > capacity_) {
        pages_.erase(order_.front());
        order_.pop_front();
    }
}

bool MapPageCache::contains(const std::string& url_text) {
    ScopedLock guard(lock_);
    return pages_.count(url_text) != 0;
}

size_t MapPageCache::size() {
    ScopedLock guard(lock_);
    return pages_.size();
}

}  // namespace vesk
