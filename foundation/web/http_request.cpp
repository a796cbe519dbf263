/*
 * Turns the first line of a request into method, target, Url and version numbers, and prints it
 * again from those fields. target and url are separate, and start_line prints target alone, so a
 * new Url has to go through set_url to reach the wire.
 */
#include "foundation/web/http_request.h"

#include "foundation/io/stream.h"

namespace vesk {

namespace {

// Adds a digit to a version number, holding it below a bound instead of overflowing.
int32_t add_digit(int32_t value, char digit) {
    // The bound is tested before multiplying: 99999999 can still grow to 999999999, which fits
    // int32_t, and further digits are dropped.
    return value < 100000000 ? value * 10 + (digit - '0') : value;
}

}  // namespace

HttpRequest::HttpRequest() = default;

std::string HttpRequest::start_line() const {
    return method + " " + target + " HTTP/" + std::to_string(major) + "." + std::to_string(minor);
}

void HttpRequest::parse_start_line(const std::string& line) {
    method.clear();
    target.clear();
    url.clear();
    major = 1;
    minor = 0;
    int blanks = 0;
    int dots = 0;
    int32_t version_major = 0;
    int32_t version_minor = 0;
    // Every single blank moves on one part, so "GET /a HTTP/1.1" gives "GET", "/a" and 1.1, while
    // two blanks after the method leave the target empty.
    for (char c : line) {
        if (c == ' ') {
            ++blanks;
            continue;
        }
        if (blanks == 0) {
            method += c;
        } else if (blanks == 1) {
            target += c;
        } else if (blanks == 2) {
            if (c == '.') {
                ++dots;
            } else if (c >= '0' && c <= '9') {
                if (dots == 0) version_major = add_digit(version_major, c);
                else if (dots == 1) version_minor = add_digit(version_minor, c);
            }
        }
    }
    url.parse(target, false);
    major = version_major;
    minor = version_minor;
}

void HttpRequest::set_url(const Url& new_url) {
    url = new_url;
    target = url.to_string();
}

std::unique_ptr<Stream> HttpRequest::open_body_reader(Stream& connection) const {
    return open_framed_body_reader(connection, 0);
}

}  // namespace vesk
