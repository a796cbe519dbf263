#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class Stream;
class Url;

// Matches a wildcard pattern against a text, byte by byte and case-sensitively. A '*' stands for
// any run of bytes (a '*' that is not last needs at least one byte left in the text); a '/' of
// the pattern also matches the end of the text, and a pattern that ends with '/' or at a '/' of
// the text matches all that follows. So "/ads" matches "/ads" and "/ads/x" but not "/adsx".
// Time grows with pattern length times text length at worst. Pure; any thread.
bool match_wildcard(std::string_view pattern, std::string_view text);
inline bool match_wildcard_string(const std::string& pattern, const std::string& text) {
    return match_wildcard(pattern, text);
}

// The chain of a host by its last 6 bytes (32 to 63), or -1 when it is shorter or has '*' or '?'
// among them.
int pattern_suffix_bucket(std::string_view host);
// The chain of a host by its first 6 bytes (1 to 31), or -1 likewise.
int pattern_prefix_bucket(std::string_view host);

// One URL template: a host pattern and a path pattern, both lower case, empty for "any".
struct UrlPattern {
    static constexpr uint16_t kEndOfChain = 0xFFFF;

    UrlPattern() = default;
    // Reads a template text as a URL that starts with its host ("*.example.com/ads"); scheme,
    // user, port, query and fragment are ignored.
    explicit UrlPattern(const std::string& text);
    // The template of a parsed URL: host "*" and path "/" mean any. The path is kept in the
    // form URL lists compare (url_list_path, lower case).
    static UrlPattern from_url(const Url& url);

    // The host ("*" when any) followed by the path.
    std::string to_string() const;
    std::string text() const { return to_string(); }

    // The host matches (as a wildcard pattern, or else as the domain or one of its subdomains)
    // and the URL's path, in the form URL lists compare (url_list_path, lower case), matches
    // the path pattern; so "/a/./b", "/a/x/../b" and "/a//b" all meet a template of "/a/b".
    bool matches(const Url& url) const;
    // matches, for a host and a path already in the compared form.
    bool matches(std::string_view host, std::string_view list_path) const;
    // The host part of matches alone (any host for a template without one).
    bool host_matches(std::string_view url_host) const;

    std::string host;
    std::string path;
    bool wildcard = false;
    uint16_t next = kEndOfChain;
};

// The templates of one side of a URL list, chained in 64 buckets by host prefix and suffix so
// that a lookup tries at most three chains. Holds at most kCapacity templates. No locking: the
// matcher lock guards it.
class UrlPatternTable {
public:
    static constexpr size_t kBucketCount = 64;
    static constexpr size_t kCapacity = 0xFFF0;

    UrlPatternTable();

    // Adds one template; an empty text, or any text once the table is full, is ignored.
    void add(const std::string& text);
    // True when a template matches: the URL host's suffix chain, then its prefix chain, then
    // chain 0 are tried.
    bool match(const Url& url) const;
    // True when a template of one chain matches.
    bool match_bucket(const Url& url, int bucket) const;
    // No templates, every chain empty.
    void clear();

    // Every template's text followed by `separator`; the last separator is dropped again unless
    // it is CR LF.
    std::string text(std::string_view separator) const;
    // One line key + " = " + template text per template, through the stream's write_line.
    void write_lines(Stream& stream, std::string_view key) const;

    size_t size() const { return templates_.size(); }
    const std::vector<UrlPattern>& templates() const { return templates_; }

private:
    class ComparedPath;
    bool match_chain(std::string_view host, ComparedPath& path, int bucket) const;

    std::array<uint16_t, kBucketCount> heads_;
    std::vector<UrlPattern> templates_;
};

} // namespace vesk
