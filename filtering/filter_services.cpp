#include "filtering/filter_services.h"

#include "filtering/block_cache.h"
#include "filtering/crunch_log.h"
#include "filtering/form_cache.h"

namespace vesk {

FilterServices process_filter_services() {
    return FilterServices{&block_cache(), &crunch_log(), &process_random_values(), &process_form_cache()};
}

}  // namespace vesk
