#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

class ProxyManager;

// The widgets of the proxy mapping editor. Those given a ProxyManager take its lock for their
// whole loop (it is re-entrant, so a page that holds it may call them); any thread.

// The link of one mapping in the list: its escaped name, red and bold when selected.
std::string proxy_mapping_link(size_t index, std::string_view name, bool selected, bool raw);

// Every mapping's link in order, each followed by a line break.
std::string proxy_mapping_list_html(ProxyManager& manager, int64_t selected, bool raw);

// The pixel width of the list column: min(400, max(220, 8 x the longest name) + 30).
int proxy_mapping_list_width(ProxyManager& manager);

// The number of mappings.
size_t proxy_mapping_count(ProxyManager& manager);

}  // namespace vesk
