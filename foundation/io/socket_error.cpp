/*
 * Keeps one error number per thread, so a failing call can store its code and the same thread can
 * fetch it without a lock.
 */
#include "foundation/io/socket_error.h"

#include <cstdint>

#include "foundation/runtime/system_info.h"

namespace vesk {

namespace {
thread_local int last_error = 0;
}  // namespace

int last_socket_error() { return last_error; }

void set_last_socket_error(int code) { last_error = code; }

std::string socket_error_text(int code) {
    if (code == kUnknownHostError) return "Unknown host";
    return win32_error_text(static_cast<uint32_t>(code));
}

}  // namespace vesk
