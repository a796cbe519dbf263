/*
 * Turns the codes for failed HTTP body reading into fixed messages; an unknown code, zero
 * included, gives an empty string.
 */
#include "foundation/web/body_error.h"

namespace vesk {

std::string body_error_text(int code) {
    switch (code) {
        case kBodyTruncatedError:
            return "Message body ended early";
        case kBadChunkError:
            return "Malformed chunked body";
        case kBadFramingError:
            return "Ambiguous message framing";
        default:
            return "";
    }
}

}  // namespace vesk
