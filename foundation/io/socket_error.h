#pragma once

#include <string>

namespace vesk {

// The program's own error code for a host name that cannot be resolved; it travels like a
// system code through the socket layer. Its text is "Unknown host".
constexpr int kUnknownHostError = 65520;

// The error code (an errno value, or kUnknownHostError) of the calling thread's last
// failed socket or resolution call. Each thread has its own.
int last_socket_error();
// Stores code as the calling thread's last socket error.
void set_last_socket_error(int code);

// "Unknown host" for kUnknownHostError, "" for 0, otherwise the system's text for the code.
// Any thread.
std::string socket_error_text(int code);

}  // namespace vesk
