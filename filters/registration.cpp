#include "filters/registration.h"

#include "filters/blacklist.h"
#include "foundation/runtime/critical_section.h"

namespace vesk {

void register_filter_type(const std::string& type_name, FilterFactory factory) {
    FilterManager& manager = FilterManager::instance();
    manager.lock().lock();
    unlock_guard guard(&manager.lock());
    manager.register_factory(type_name, factory);
}

void register_all_filter_types() {
    register_filter_type("Blacklist", new_blacklist);
}

}  // namespace vesk
