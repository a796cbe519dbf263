#include "filtering/filter_services.h"

#include "filtering/block_cache.h"
#include "filtering/crunch_log.h"

namespace vesk {

FilterServices process_filter_services() { return FilterServices{&block_cache(), &crunch_log()}; }

}  // namespace vesk
