#include "filters/registration.h"

#include "filters/blacklist.h"
#include "foundation/runtime/critical_section.h"

namespace vesk {

void register_filter_type(FilterManager& manager, const std::string& type_name, FilterFactory factory) {
    manager.lock().lock();
    unlock_guard guard(&manager.lock());
    manager.register_factory(type_name, factory);
}

void register_all_filter_types(FilterManager& manager) {
    register_filter_type(manager, "Blacklist", new_blacklist);
}

}  // namespace vesk
