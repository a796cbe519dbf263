/*
 * Calls return at once, read no file and keep no state; paths are ignored.
 */
#include "server/component_seams.h"

namespace vesk {

void load_categories(const std::string&) {}

uint32_t category_fingerprint() { return 0; }

void open_category_cache(const std::string&) {}

void close_category_cache() {}

void clear_category_cache() {}

}  // namespace vesk
