#pragma once

#include <string>

#include "filtering/filter_manager.h"

namespace vesk {

// Registers one filter type with the manager, under the manager's lock. Registering a name
// again replaces its factory. Any thread, also static initialisers.
void register_filter_type(FilterManager& manager, const std::string& type_name, FilterFactory factory);

// Registers every filter type of the program under its type name. The program's entry calls it
// first for the process-wide manager, which it leaves as the static registrars made it; a test
// calls it for a manager of its own.
void register_all_filter_types(FilterManager& manager = FilterManager::instance());

// A static object per filter type that registers its type with the process-wide manager before
// the program's entry runs.
class FilterTypeRegistrar {
public:
    FilterTypeRegistrar(const std::string& type_name, FilterFactory factory) {
        register_filter_type(FilterManager::instance(), type_name, factory);
    }
};

}  // namespace vesk
