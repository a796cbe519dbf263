#pragma once

#include <string>

#include "filtering/filter_manager.h"

namespace vesk {

// Registers one filter type with the process-wide filter manager, under the manager's lock.
// Registering a name again replaces its factory. Any thread, also static initialisers.
void register_filter_type(const std::string& type_name, FilterFactory factory);

// Registers every filter type of the program under its type name. The program's entry calls it
// first; it leaves the registry as the static registrars made it.
void register_all_filter_types();

// A static object per filter type that registers its type before the program's entry runs.
class FilterTypeRegistrar {
public:
    FilterTypeRegistrar(const std::string& type_name, FilterFactory factory) {
        register_filter_type(type_name, factory);
    }
};

}  // namespace vesk
