/*
 * Gathers the process-wide stores that filters use into one value of pointers, each taken from its
 * accessor, and makes one of those stores on first use.
 */
#include "filtering/filter_services.h"

#include "filtering/block_cache.h"
#include "filtering/category_cache.h"
#include "filtering/category_manager.h"
#include "filtering/crunch_log.h"
#include "filtering/form_cache.h"
#include "filtering/map_page_cache.h"

namespace vesk {

FilterServices process_filter_services() {
    // The clock is not named here, so it keeps the initialiser from the struct, now.
    return FilterServices{.block_cache = &block_cache(),
                          .crunch_log = &crunch_log(),
                          .random_values = &process_random_values(),
                          .form_cache = &process_form_cache(),
                          .categories = &category_manager(),
                          .category_cache = &category_cache(),
                          .map_pages = &process_map_page_cache()};
}

MapPageCache& process_map_page_cache() {
    static MapPageCache pages;
    return pages;
}

}  // namespace vesk
