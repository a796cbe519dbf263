#pragma once

#include <array>
#include <string_view>

namespace vesk {

// What the Search Engine Filter knows of the outside services whose result pages it cleans:
// for each engine, a part of the host name of its result pages (it ends in '.'), the include
// template of those pages that a new filter starts with, and for engines 2 and 3 the start of
// the links by which the engine counts a click before it sends the browser on. Engine n is
// entry n - 1. The names are placeholders of this build: a site that runs the filter against
// real engines puts theirs here.
struct SearchEngineSite {
    std::string_view host_fragment;
    std::string_view result_pages;
    std::string_view redirect_prefix;
};

inline constexpr std::array<SearchEngineSite, 3> kSearchEngineSites = {{
    {"findwide.", "http://*.findwide.*/search*", ""},
    {"seekfar.", "http://*.seekfar.*/search*", "http://rd.seekfar."},
    {"lookround.", "http://*.lookround.*/results*", "http://go.lookround."},
}};

}  // namespace vesk
