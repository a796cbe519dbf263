#include "foundation/web/http_status.h"

namespace vesk {

std::string http_status_text(int32_t code) {
    switch (code) {
        case 0: return "";
        case 100: return "Continue";
        case 200: return "OK";
        case 204: return "No Content";
        case 301:
        case 302: return "Moved";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 407: return "Proxy Authentication Required";
        // The proxy's own answer to a form body longer than it reads into memory.
        case 413: return "Request Entity Too Large";
        case 500: return "Server Error";
        default: return "Unknown error";
    }
}

std::string http_status_text_or_class(int32_t code) { return http_status_text(code); }

}  // namespace vesk
