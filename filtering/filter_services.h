#pragma once

#include "foundation/text/random_values.h"

namespace vesk {

class BlockCache;
class CrunchLog;

// What the per-request filter objects report to when they block or redirect: the block list
// that remembers the resource and the crunch log that records the action; and the shared
// values they draw on. Reached through the
// request's context, so that a test can give its own. A plain value of pointers, never null;
// the services outlive every request that uses them.
struct FilterServices {
    BlockCache* block_cache;
    CrunchLog* crunch_log;
    // The random values that filters put into requests in place of the user's own.
    RandomValues* random_values = &process_random_values();
};

// The process-wide block list, crunch log and random values. Any thread.
FilterServices process_filter_services();

}  // namespace vesk
