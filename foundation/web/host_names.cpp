/*
 * Validates host texts and decides whether two hosts belong to one site. registrable_domain and
 * same_site both rest on registrable_domain_offset, which finds the cut by counting dots from the
 * right. Comparisons are byte by byte, so both sides must use the same case.
 */
#include "foundation/web/host_names.h"

namespace vesk {

namespace {

// The last two labels of the host, seen from its second '.' from the end, form a pair under
// which names are registered one level deeper ("co.uk", "ac.jp", "on.ca", "com.au").
bool is_second_level_pair(std::string_view tail) {
    if (tail.size() == 5)
        return tail.substr(0, 3) == "co." || tail.substr(0, 3) == "ac." || tail.substr(2) == ".ca";
    if (tail.size() == 6) {
        const std::string_view head = tail.substr(0, 4);
        return head == "com." || head == "org." || head == "gov.";
    }
    return false;
}

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

} // namespace

bool is_valid_host_name(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        if (!is_host_char(c)) return false;
    }
    return true;
}

bool is_valid_host_field(std::string_view value) {
    const size_t colon = value.find(':');
    if (!is_valid_host_name(value.substr(0, colon))) return false;
    if (colon == std::string_view::npos) return true;
    for (char c : value.substr(colon + 1)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_ipv4_address(std::string_view host) {
    size_t i = 0;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (i >= host.size() || host[i] != '.') return false;
            ++i;
        }
        int value = 0;
        size_t digits = 0;
        while (i < host.size() && host[i] >= '0' && host[i] <= '9') {
            value = value * 10 + (host[i] - '0');
            // Tested after each digit, which also keeps a long run of digits from overflowing
            // value.
            if (value >= 256) return false;
            ++i;
            ++digits;
        }
        if (digits == 0) return false;
    }
    return i == host.size();
}

size_t registrable_domain_offset(std::string_view host) {
    if (host.size() <= 1 || is_ipv4_address(host)) return 0;
    int dots = 0;
    bool pair = false;
    for (size_t i = host.size() - 1; i >= 1; --i) {
        if (host[i] != '.') continue;
        ++dots;
        if (dots == 2) {
            if (!is_second_level_pair(host.substr(i + 1))) return i + 1;
            pair = true;
        } else if (dots == 3 && pair) {
            return i + 1;
        }
    }
    return 0;
}

std::string_view registrable_domain(std::string_view host) {
    return host.substr(registrable_domain_offset(host));
}

bool same_site(std::string_view a, std::string_view b) {
    return registrable_domain(a) == registrable_domain(b);
}

bool domain_suffix_match(std::string_view pattern, std::string_view host) {
    if (host == pattern) return true;
    if (pattern.empty() || host.size() <= pattern.size()) return false;
    if (host.substr(host.size() - pattern.size()) != pattern) return false;
    // The size test above leaves at least one byte before the match, so this index is valid.
    return pattern.front() == '.' || host[host.size() - pattern.size() - 1] == '.';
}

} // namespace vesk
