// Reads any input as a filters.cfg and plays every filter's editor back to it unchanged, as a
// browser submits it: the fields of its form, and its raw text view. Either way the filter must
// be saved as it was read. Texts holding a byte below 9 are left out: the page's HTML ends every
// text at its first NUL, as the page writers do on purpose, and the tokenizer that stands in for
// the browser reads a text with such bytes as no HTML at all.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filtering/filter.h"
#include "filtering/filter_manager.h"
#include "filters/registration.h"
#include "foundation/io/string_stream.h"
#include "tests/support/filter_editor_posts.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FilterManager& manager = [] () -> FilterManager& {
        static FilterManager one;
        register_all_filter_types(one);
        return one;
    }();
    for (size_t i = 0; i < size; ++i) {
        if (data[i] < 9) return 0;
    }
    ScopedLock guard(manager.lock());
    // Reading a Media Grabber's "directory" setting makes that directory, which a fuzzer must
    // not do wherever its inputs point.
    manager.register_factory("Media Grabber", nullptr);
    StringStream in(std::string(reinterpret_cast<const char*>(data), size));
    manager.read(in);
    for (size_t i = 0; i < manager.count(); ++i) {
        Filter* filter = manager.filter_at(static_cast<int>(i));
        // The editor finds the filter by its name: a later one of the same name is not reached.
        if (manager.find(filter->name()) != filter) continue;
        const std::string before = test::saved_section(*filter);
        QueryParams body = test::unchanged_form_post(*filter);
        if (!manager.apply_form(body)) std::abort();
        if (test::saved_section(*filter) != before) std::abort();

        QueryParams raw = test::unchanged_raw_post(*filter);
        if (!manager.apply_form(raw)) std::abort();
        if (test::saved_section(*filter) != before) std::abort();
    }
    return 0;
}
