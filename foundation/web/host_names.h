#pragma once

#include <cstddef>
#include <string_view>

namespace vesk {

// Comparisons of host names as the filters use them to tell sites apart. Hosts are lower case,
// as Url keeps them. Pure functions; any thread.

// At least one byte, and only letters, digits, '-', '.' and '_': the bytes that a host of a
// request may hold once decoded. A blank, a control byte, '%', '@' or ':' would let the name
// that is filtered differ from the one that is resolved or sent on.
bool is_valid_host_name(std::string_view host);

// A Host header value: a valid host name, then optionally ':' and decimal digits.
bool is_valid_host_field(std::string_view value);

// Four '.'-separated groups of decimal digits, each below 256 (leading zeros allowed), and
// nothing after the fourth.
bool is_ipv4_address(std::string_view host);

// The position where the registrable part of the host begins: the last two labels, or the last
// three when the last two are a second-level pair such as "co.uk" or "com.au". 0 (the whole
// host) for short hosts, hosts of one or two labels and dotted-quad addresses.
std::size_t registrable_domain_offset(std::string_view host);
// The host from registrable_domain_offset on; a view into `host`.
std::string_view registrable_domain(std::string_view host);

// The registrable parts of both hosts are equal.
bool same_site(std::string_view a, std::string_view b);

// The host equals the pattern, or is longer, ends with it, and the pattern begins with '.' or
// the host has a '.' just before the matching end. So "example.com" matches "example.com" and
// "www.example.com" but not "badexample.com"; ".example.com" matches only the longer hosts.
bool domain_suffix_match(std::string_view pattern, std::string_view host);

} // namespace vesk
