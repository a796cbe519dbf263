#pragma once

#include "foundation/text/date_time.h"
#include "foundation/text/random_values.h"

namespace vesk {

class BlockCache;
class CategoryCache;
class CategoryManager;
class CrunchLog;
class FormCache;
class MapPageCache;

// The process-wide form cache (filtering/form_cache.h).
FormCache& process_form_cache();
// The process-wide category dictionary and category cache (filtering/category_manager.h,
// filtering/category_cache.h).
CategoryManager& category_manager();
CategoryCache& category_cache();
// The process-wide set of pages with image maps (filtering/map_page_cache.h).
MapPageCache& process_map_page_cache();

// What the per-request filter objects report to and draw on: the block list that remembers a
// blocked resource, the crunch log that records the action, the random values that filters put
// into requests, the form cache that keeps what users typed into forms, the clock by which
// they tell whether a date has passed, and the content categories they classify by: the
// dictionary and the per-host cache it remembers its answers in. Reached through the request's
// context, so that a test can give its own. A plain value of pointers, never null; the services
// outlive every request that uses them.
struct FilterServices {
    using Clock = DateTime (*)();

    BlockCache* block_cache;
    CrunchLog* crunch_log;
    // The random values that filters put into requests in place of the user's own.
    RandomValues* random_values = &process_random_values();
    // The process-wide cache unless a test gives its own.
    FormCache* form_cache = &process_form_cache();
    // The present moment in local time.
    Clock clock = now;
    // The process-wide dictionary and category cache unless a test gives its own; the
    // dictionary remembers in its own cache, so a test gives both.
    CategoryManager* categories = &vesk::category_manager();
    CategoryCache* category_cache = &vesk::category_cache();
    // The pages with image maps; the process-wide set unless a test gives its own.
    MapPageCache* map_pages = &process_map_page_cache();
};

// The process-wide block list, crunch log, random values, form cache, category dictionary and
// category cache, and the system clock. Any thread.
FilterServices process_filter_services();

}  // namespace vesk
