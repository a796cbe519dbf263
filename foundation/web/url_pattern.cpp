#include "foundation/web/url_pattern.h"

#include <algorithm>
#include <vector>

#include "foundation/io/stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/host_names.h"
#include "foundation/web/url.h"
#include "foundation/web/url_coding.h"
#include "foundation/web/url_path.h"

namespace vesk {

namespace {

constexpr size_t kBucketKeyLength = 6;

bool is_wildcard_char(char c) {
    return c == '*' || c == '?';
}

// Appends the part with every byte escaped that reading the text back as a template would
// take otherwise: decode ('%', '+'), cut at ('#', '?', ';', and in the host '/', '@', ':'),
// break the line at (control bytes), or trim away (a blank that begins or ends the text). A
// template read from such escapes is written so that it reads back as itself; any other text
// is written as it is.
void append_template_part(std::string& out, std::string_view part, std::string_view cut_at, bool ends_text) {
    for (size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        const auto byte = static_cast<unsigned char>(c);
        const bool at_an_end = out.empty() || (ends_text && i + 1 == part.size());
        const bool escaped = byte < 0x20 || byte == 0x7F || (c == ' ' && at_an_end) || c == '%' || c == '+' ||
                             c == '#' || c == '?' || c == ';' || cut_at.find(c) != std::string_view::npos;
        if (escaped) {
            append_escaped(out, c);
        } else {
            out += c;
        }
    }
}

// h = 3h + byte over six bytes, or -1 when one of them is a wildcard.
int64_t bucket_hash(std::string_view six) {
    uint32_t h = 0;
    for (char c : six) {
        if (is_wildcard_char(c)) return -1;
        h = h * 3 + static_cast<unsigned char>(c);
    }
    return h;
}

// Patterns with at most one '*': the rest after the '*' is tried at every later text position
// in turn, which is all the matching rules ask for.
bool match_single_star(std::string_view pattern, std::string_view text) {
    size_t p = 0;
    size_t t = 0;
    size_t star_p = std::string_view::npos;
    size_t star_t = 0;
    while (true) {
        if (p == pattern.size()) {
            if (t == text.size() || text[t] == '/') return true;
        } else if (pattern[p] == '*') {
            if (p + 1 == pattern.size()) return true;
            if (t == text.size()) return false;
            star_p = p + 1;
            star_t = t;
            p = star_p;
            continue;
        } else if (pattern[p] == '/') {
            if (t == text.size()) return true;
            if (text[t] == '/') {
                if (p + 1 == pattern.size()) return true;
                ++p;
                ++t;
                continue;
            }
        } else if (t < text.size() && text[t] == pattern[p]) {
            ++p;
            ++t;
            continue;
        }
        if (star_p == std::string_view::npos) return false;
        ++star_t;
        if (star_t >= text.size()) return false;
        p = star_p;
        t = star_t;
    }
}

// Patterns with several '*': backtracking only the last '*' would miss the early successes at
// the end of the text, and full backtracking is exponential, so every pattern position that can
// be reached is followed at once, one text byte at a time.
bool match_many_stars(std::string_view pattern, std::string_view text) {
    const size_t m = pattern.size();
    std::vector<char> current(m + 1, 0);
    std::vector<char> next(m + 1, 0);
    current[0] = 1;
    for (size_t t = 0;; ++t) {
        const bool at_end = t == text.size();
        bool alive = false;
        // Increasing p, so that a '*' giving way to the rest of the pattern is seen in this pass.
        for (size_t p = 0; p <= m; ++p) {
            if (!current[p]) continue;
            alive = true;
            if (p == m) {
                if (at_end || text[t] == '/') return true;
            } else if (pattern[p] == '*') {
                if (p + 1 == m) return true;
                if (!at_end) current[p + 1] = 1;
            } else if (pattern[p] == '/' && at_end) {
                return true;
            }
        }
        if (at_end || !alive) return false;
        std::fill(next.begin(), next.end(), 0);
        for (size_t p = 0; p < m; ++p) {
            if (!current[p]) continue;
            const char c = pattern[p];
            if (c == '*') {
                next[p] = 1;
            } else if (c == text[t]) {
                if (c == '/' && p + 1 == m) return true;
                next[p + 1] = 1;
            }
        }
        current.swap(next);
    }
}

// The path of a URL as URL lists compare it.
std::string compared_path(const Url& url) {
    std::string path = url_list_path(url.path());
    for (char& c : path) c = ascii_to_lower(c);
    return path;
}

} // namespace

bool match_wildcard(std::string_view pattern, std::string_view text) {
    const size_t first_star = pattern.find('*');
    if (first_star == std::string_view::npos || pattern.find('*', first_star + 1) == std::string_view::npos)
        return match_single_star(pattern, text);
    return match_many_stars(pattern, text);
}

int pattern_suffix_bucket(std::string_view host) {
    if (host.size() < kBucketKeyLength) return -1;
    const int64_t h = bucket_hash(host.substr(host.size() - kBucketKeyLength));
    return h < 0 ? -1 : static_cast<int>((h & 31) | 32);
}

int pattern_prefix_bucket(std::string_view host) {
    if (host.size() < kBucketKeyLength) return -1;
    const int64_t h = bucket_hash(host.substr(0, kBucketKeyLength));
    if (h < 0) return -1;
    const int bucket = static_cast<int>(h & 31);
    return bucket == 0 ? 1 : bucket;
}

UrlPattern::UrlPattern(const std::string& text) {
    *this = from_url(Url(text, true));
}

UrlPattern UrlPattern::from_url(const Url& url) {
    UrlPattern pattern;
    if (url.host() != "*") pattern.host = url.host();
    std::string path = to_lower(url_list_path(url.path()));
    if (path != "/") pattern.path = std::move(path);
    pattern.wildcard = pattern.host.find('*') != std::string::npos;
    return pattern;
}

std::string UrlPattern::to_string() const {
    std::string text;
    text.reserve(host.size() + path.size() + 1);
    if (host.empty()) {
        text = "*";
    } else {
        append_template_part(text, host, "/@:", path.empty());
    }
    append_template_part(text, path, "", true);
    return text;
}

bool UrlPattern::matches(const Url& url) const {
    return matches(url.host(), compared_path(url));
}

bool UrlPattern::matches(std::string_view url_host, std::string_view list_path) const {
    return host_matches(url_host) && (path.empty() || match_wildcard(path, list_path));
}

bool UrlPattern::host_matches(std::string_view url_host) const {
    if (host.empty()) return true;
    return wildcard ? match_wildcard(host, url_host) : domain_suffix_match(host, url_host);
}

UrlPatternTable::UrlPatternTable() {
    heads_.fill(UrlPattern::kEndOfChain);
}

void UrlPatternTable::clear() {
    heads_.fill(UrlPattern::kEndOfChain);
    templates_.clear();
}

void UrlPatternTable::add(const std::string& text) {
    if (text.empty() || templates_.size() >= kCapacity) return;
    UrlPattern pattern(text);
    int bucket = pattern_suffix_bucket(pattern.host);
    if (bucket < 0) bucket = pattern_prefix_bucket(pattern.host);
    if (bucket < 0) bucket = 0;
    pattern.next = heads_[bucket];
    heads_[bucket] = static_cast<uint16_t>(templates_.size());
    templates_.push_back(std::move(pattern));
}

// The URL's compared path, made the first time a template whose host matches asks for it:
// most lookups of a request's chain end on the host alone.
class UrlPatternTable::ComparedPath {
public:
    explicit ComparedPath(const Url& url) : url_(url) {}

    const std::string& get() {
        if (!made_) {
            path_ = compared_path(url_);
            made_ = true;
        }
        return path_;
    }

private:
    const Url& url_;
    std::string path_;
    bool made_ = false;
};

bool UrlPatternTable::match_chain(std::string_view host, ComparedPath& path, int bucket) const {
    for (uint16_t i = heads_[bucket]; i != UrlPattern::kEndOfChain; i = templates_[i].next) {
        const UrlPattern& pattern = templates_[i];
        if (!pattern.host_matches(host)) continue;
        if (pattern.path.empty() || match_wildcard(pattern.path, path.get())) return true;
    }
    return false;
}

bool UrlPatternTable::match_bucket(const Url& url, int bucket) const {
    ComparedPath path(url);
    return match_chain(url.host(), path, bucket);
}

bool UrlPatternTable::match(const Url& url) const {
    if (templates_.empty()) return false;
    const std::string& host = url.host();
    ComparedPath path(url);
    const int suffix = pattern_suffix_bucket(host);
    if (suffix >= 0 && match_chain(host, path, suffix)) return true;
    const int prefix = pattern_prefix_bucket(host);
    if (prefix >= 0 && match_chain(host, path, prefix)) return true;
    return match_chain(host, path, 0);
}

std::string UrlPatternTable::text(std::string_view separator) const {
    std::string out;
    for (const UrlPattern& pattern : templates_) {
        out += pattern.to_string();
        out += separator;
    }
    if (!templates_.empty() && separator != "\r\n") out.resize(out.size() - separator.size());
    return out;
}

void UrlPatternTable::write_lines(Stream& stream, std::string_view key) const {
    for (const UrlPattern& pattern : templates_) {
        std::string line(key);
        line += " = ";
        line += pattern.to_string();
        stream.write_line(line);
    }
}

} // namespace vesk
