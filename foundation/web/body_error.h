#pragma once

#include <string>

namespace vesk {

// Error codes of the HTTP body readers, apart from the system's and zlib's codes.
// A body that ended before its framing said it would (the peer closed early).
constexpr int kBodyTruncatedError = 65530;
// A chunked body whose framing is broken (a bad size line, no CR LF after the data, an
// over-long line or trailer).
constexpr int kBadChunkError = 65531;
// A head whose body length cannot be told without a guess (HttpMessage::has_valid_framing).
constexpr int kBadFramingError = 65532;

// "Message body ended early", "Malformed chunked body" or "Ambiguous message framing" for
// the codes above; "" for any other code. Any thread.
std::string body_error_text(int code);

}  // namespace vesk
