#pragma once

#include <cstdint>
#include <string>

namespace vesk {

// The reason text of a status code: "OK", "Moved", "Not Found"... ; "" for 0 and
// "Unknown error" for codes without one. Any thread.
std::string http_status_text(int32_t code);
// The same text; the name other parts of the program call.
std::string http_status_text_or_class(int32_t code);

}  // namespace vesk
