#pragma once

#include <cstdint>
#include <string>

namespace vesk {

// Stand-ins for the server's calls into the content categories and the category
// cache, which are not part of the program yet. Each does the neutral thing; the
// server's start-up and shutdown call them in the places where those components
// go. Server thread (the fingerprint: any).

// Categories: loading the dictionary keeps it empty; its fingerprint is 0.
void load_categories(const std::string& path);
uint32_t category_fingerprint();

// Category cache: holds nothing, so opening, closing and clearing it do nothing.
void open_category_cache(const std::string& path);
void close_category_cache();
void clear_category_cache();

}  // namespace vesk
