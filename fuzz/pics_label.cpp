// Reads any text as a PICS label of a page of www.site.test: the reader gives at most one
// label per text and ends, and whatever the labels cached is www.site.test or a host under it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "filtering/block_cache.h"
#include "filtering/category_cache.h"
#include "filtering/category_manager.h"
#include "filtering/classifier_stages.h"
#include "filtering/crunch_log.h"
#include "filtering/pics_label_reader.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/web/host_names.h"
#include "foundation/web/url.h"
#include "tests/support/filter_test_support.h"

using namespace vesk;

namespace {

uint32_t no_ticks() { return 0; }

constexpr const char* kPage = "http://www.site.test/dir/page.html";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TimerService timers(no_ticks, false);
    static BlockCache block_list(nullptr, &timers);
    static CrunchLog crunch_log;  // closed: nothing is written
    std::string_view text(reinterpret_cast<const char*>(data), size);

    PicsLabelReader reader(Url(kPage, false), text);
    Url target;
    std::string category;
    int labels = 0;
    while (reader.read_label(target, category)) {
        if (++labels > 1) std::abort();
    }
    if (reader.read_label(target, category)) std::abort();

    CategoryCache cache(nullptr, &timers);
    CategoryManager dictionary(&cache);
    test::FakeContext context(kPage, "alice",
                              FilterServices{.block_cache = &block_list,
                                             .crunch_log = &crunch_log,
                                             .categories = &dictionary,
                                             .category_cache = &cache});
    apply_pics_label(&context, text);
    for (const auto& [host, entry] : cache.entries()) {
        if (!domain_suffix_match("www.site.test", host) || entry.category.empty()) std::abort();
    }
    if (cache.size() != 0 && context.category().empty()) std::abort();
    return 0;
}
