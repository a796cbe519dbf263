#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>

#include "foundation/runtime/critical_section.h"
#include "foundation/text/text_util.h"

namespace vesk {

// The pages that carry image maps, by the text of their URL: the Image Filter notes them in
// pages and spares the pictures that such a page asks for, whose sizes a map depends on. Kept in
// memory only; at most `capacity` pages, the one noted first dropped first when a new one
// comes. Every operation takes the cache's own lock, so any thread may call it.
class MapPageCache {
public:
    static constexpr size_t kDefaultCapacity = 10000;

    explicit MapPageCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
    MapPageCache(const MapPageCache&) = delete;
    MapPageCache& operator=(const MapPageCache&) = delete;

    // Notes the page; a page noted already keeps its place.
    void add(const std::string& url_text);
    // Whether the page is noted.
    bool contains(const std::string& url_text);
    size_t size();

private:
    CriticalSection lock_;
    size_t capacity_;
    std::unordered_set<std::string, StringHash> pages_;
    // The pages in the order they were noted, oldest first.
    std::deque<std::string> order_;
};

}  // namespace vesk
