// Reads any input as a filters.cfg and as the text of a "time" setting, and checks that what
// is written back reads back the same: the same sections, the same settings and URL lists,
// the same schedule. Every filter type of the program is known but the Media Grabber, and one
// of the fuzzer's own with only the common settings.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "filtering/filter.h"
#include "filtering/filter_manager.h"
#include "filtering/schedule.h"
#include "filters/registration.h"
#include "foundation/io/string_stream.h"

using namespace vesk;

namespace {

class FuzzFilter : public Filter {
public:
    std::string type_name() const override { return "Fuzz Filter"; }
    std::unique_ptr<Filter> clone() const override { return std::unique_ptr<Filter>(new FuzzFilter(*this)); }
};

std::unique_ptr<Filter> new_fuzz_filter() {
    return std::make_unique<FuzzFilter>();
}

bool active(const Schedule& schedule, int32_t day, int32_t minute) {
    return schedule.empty() || schedule.is_active_at(day, minute);
}

void check_schedule(const std::string& input) {
    Schedule first;
    first.parse(input);
    Schedule second;
    if (!second.parse(first.text())) std::abort();
    for (int32_t day = 0; day < 7; ++day) {
        for (int32_t minute = 0; minute < 1440; minute += 7) {
            if (active(first, day, minute) != active(second, day, minute)) std::abort();
        }
        if (active(first, day, 1439) != active(second, day, 1439)) std::abort();
    }
    Schedule third;
    third.parse(second.text());
    if (third.text() != second.text()) std::abort();
}

// The written sections.
std::string round_trip(FilterManager& manager, const std::string& text, size_t& count) {
    StringStream in(text);
    manager.read(in);
    count = manager.count();
    StringStream out;
    manager.write(out);
    return out.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    check_schedule(input);

    FilterManager manager;
    manager.lock().lock();
    manager.register_factory("Fuzz Filter", new_fuzz_filter);
    register_all_filter_types(manager);
    // Reading a Media Grabber's "directory" setting makes that directory, which a fuzzer must
    // not do wherever its inputs point; its section reads as the fuzzer's own type instead.
    manager.register_factory("Media Grabber", new_fuzz_filter);
    size_t first_count = 0;
    size_t second_count = 0;
    const std::string first = round_trip(manager, input, first_count);
    const std::string second = round_trip(manager, first, second_count);
    manager.lock().unlock();
    if (second_count != first_count) std::abort();
    if (second != first) std::abort();
    return 0;
}
