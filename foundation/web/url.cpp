#include "foundation/web/url.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "foundation/text/text_util.h"
#include "foundation/web/url_coding.h"
#include "foundation/web/url_path.h"

namespace vesk {

namespace {

constexpr int32_t kHttpPort = 80;
constexpr int32_t kFtpPort = 21;

// The port a scheme implies, 0 for schemes without one.
int32_t implied_port(const std::string& scheme) {
    if (scheme == "http") return kHttpPort;
    if (scheme == "ftp") return kFtpPort;
    return 0;
}

// The decimal number at the start of the text; 0 without digits. Saturates instead of
// overflowing on absurdly long digit runs.
int32_t leading_port_number(std::string_view text) {
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

// The position of the ':' that ends a scheme: a ':' ahead of any '/' and any '.'; npos when
// the text has no scheme.
size_t scheme_end(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos && colon < text.find('/') && colon < text.find('.')) return colon;
    return std::string_view::npos;
}

// Where the path begins in a text read as a request target: after the authority when the
// text has one ("//" at the start or after the scheme), else after the scheme. The authority
// ends where parse ends it: at its first '/', or at a ';', '?' or '#' before any '/'.
size_t path_offset(std::string_view text) {
    const std::string_view head = text.substr(0, text.find_first_of(";?#"));
    const size_t colon = scheme_end(head);
    const size_t start = colon == std::string_view::npos ? 0 : colon + 1;
    if (head.substr(start, 2) != "//") return start;
    const size_t slash = head.find('/', start + 2);
    return slash == std::string_view::npos ? head.size() : slash;
}

// Cuts `text` at the first `mark`: gives what follows it and leaves what precedes it.
bool cut_at(std::string_view& text, char mark, std::string_view& rest) {
    const size_t position = text.find(mark);
    if (position == std::string_view::npos) return false;
    rest = text.substr(position + 1);
    text = text.substr(0, position);
    return true;
}

} // namespace

Url::Url(const std::string& text, bool host_first) {
    parse(text, host_first);
}

void Url::clear() {
    text_.clear();
    scheme_.clear();
    host_.clear();
    port_ = 0;
    path_.clear();
    user_.clear();
    password_.clear();
    query_.clear();
    params_.clear();
    fragment_.clear();
}

void Url::parse(const std::string& input, bool host_first) {
    clear();
    std::string_view text = input;
    std::string_view rest;

    if (cut_at(text, '#', rest)) fragment_ = url_decode(rest);
    if (cut_at(text, '?', rest)) query_.parse(std::string(rest));
    if (cut_at(text, ';', rest)) params_ = url_decode(rest);

    const size_t colon = scheme_end(text);
    if (colon != std::string_view::npos) {
        scheme_ = to_lower(url_decode(text.substr(0, colon)));
        text = text.substr(colon + 1);
    }

    std::string_view authority;
    bool has_authority = false;
    std::string_view remainder = text;
    if (text.substr(0, 2) == "//") {
        text = text.substr(2);
        has_authority = true;
    } else if (host_first) {
        has_authority = true;
    }
    if (has_authority) {
        const size_t slash = text.find('/');
        if (slash == std::string_view::npos) {
            authority = text;
            remainder = "/";
        } else {
            authority = text.substr(0, slash);
            remainder = text.substr(slash);
        }

        const size_t at = authority.find('@');
        if (at != std::string_view::npos) {
            std::string_view user_info = authority.substr(0, at);
            std::string_view password;
            if (cut_at(user_info, ':', password)) password_ = url_decode(password);
            user_ = url_decode(user_info);
            authority = authority.substr(at + 1);
        }
        std::string_view port_text;
        if (cut_at(authority, ':', port_text)) port_ = leading_port_number(port_text);
        host_ = to_lower(url_decode(authority));
    }

    path_ = url_decode(remainder);
    if (port_ == 0) port_ = implied_port(scheme_);
    text_ = input;
}

std::string Url::to_string() const {
    if (!text_.empty()) return text_;
    std::string out;
    if (!scheme_.empty()) {
        out += form_encode(scheme_);
        out += ':';
    }
    if (!host_.empty()) {
        out += "//";
        if (!user_.empty() || !password_.empty()) {
            out += user_;
            if (!password_.empty()) {
                out += ':';
                out += password_;
            }
            out += '@';
        }
        out += form_encode(host_);
        if (port_ != 0 && port_ != implied_port(scheme_)) {
            out += ':';
            out += std::to_string(port_);
        }
    }
    if (!path_.empty()) {
        out += path_encode(path_);
        if (!params_.empty()) {
            out += ';';
            out += params_;
        }
    }
    if (!query_.empty()) {
        out += '?';
        out += query_.to_string();
    }
    if (!fragment_.empty()) {
        out += '#';
        out += form_encode(fragment_);
    }
    return out;
}

void Url::set_scheme(const std::string& scheme) {
    std::string lower = to_lower(scheme);
    if (lower == scheme_) return;
    scheme_ = std::move(lower);
    text_.clear();
}

void Url::set_host(const std::string& host) {
    std::string lower = to_lower(host);
    if (lower == host_) return;
    host_ = std::move(lower);
    text_.clear();
}

void Url::set_port(int32_t port) {
    if (port == port_) return;
    port_ = port;
    text_.clear();
}

void Url::set_path(const std::string& path) {
    if (path == path_) return;
    path_ = path;
    text_.clear();
}

void Url::set_fragment(const std::string& fragment) {
    if (fragment == fragment_) return;
    fragment_ = fragment;
    text_.clear();
}

void Url::set_query_param(const std::string& name, const std::string& value) {
    query_.set(name, value);
    text_.clear();
}

void Url::drop_empty_params() {
    query_.drop_empty();
    text_.clear();
}

void Url::resolve(const Url& base) {
    if (!scheme_.empty()) return;
    text_.clear();
    scheme_ = base.scheme_;
    if (!host_.empty()) {
        // A link of the form "//host/path" read without a scheme had no port implied yet.
        if (port_ == 0) port_ = implied_port(scheme_);
        return;
    }
    host_ = base.host_;
    port_ = base.port_;
    if (path_.empty()) {
        path_ = base.path_;
        return;
    }
    if (path_.front() == '/') return;
    if (path_.compare(0, 2, "./") == 0) path_.erase(0, 2);
    const std::string& base_path = base.path_.empty() ? std::string("/") : base.path_;
    path_.insert(0, base_path, 0, base_path.rfind('/') + 1);
}

void Url::to_origin_form() {
    scheme_.clear();
    host_.clear();
    if (text_.empty()) return;
    // Cut where parse ended the authority, so that the server gets the path that was read
    // (and filtered), also when a ';' or '?' ends the authority ("http://h;/x" has the path
    // "/"). A "//" further on ("/a//b", "/go?to=http://x/y") is data.
    text_.erase(0, path_offset(text_));
    if (text_.empty() || text_.front() == '#') {
        text_ = "/";
    } else if (text_.front() != '/') {
        text_.insert(0, "/");
    }
}

bool Url::remove_dot_segments() {
    if (text_.empty()) {
        std::string resolved = vesk::remove_dot_segments(path_);
        if (resolved == path_) return false;
        path_ = std::move(resolved);
        return true;
    }
    const size_t start = path_offset(text_);
    const size_t end = std::min(text_.find_first_of("?#", start), text_.size());
    const std::string_view written = std::string_view(text_).substr(start, end - start);
    const std::string resolved = vesk::remove_dot_segments(written);
    if (resolved == written) return false;
    Url cleaned(text_.substr(0, start) + resolved + text_.substr(end), false);
    // "/.//host/x" resolves to "//host/x", "./a:b" to "a:b", "./:x" to ":x": read again, a part
    // of those would name another host or a scheme, so the path would no longer begin where the
    // resolved one was put. Such a path stays as written; the lists compare it resolved.
    if (path_offset(cleaned.text_) != start || cleaned.scheme_ != scheme_ || cleaned.host_ != host_ ||
        cleaned.port_ != port_ || cleaned.user_ != user_ || cleaned.password_ != password_) {
        return false;
    }
    *this = std::move(cleaned);
    return true;
}

std::string strip_url_password(std::string_view text) {
    std::string result;
    size_t copied = 0;
    size_t search = 0;
    size_t scheme_end;
    while ((scheme_end = text.find("://", search)) != std::string_view::npos) {
        size_t authority = scheme_end + 3;
        size_t authority_end = text.find_first_of("/?# \t", authority);
        if (authority_end == std::string_view::npos) authority_end = text.size();
        search = authority_end;
        std::string_view host_part = text.substr(authority, authority_end - authority);
        size_t at = host_part.rfind('@');
        if (at == std::string_view::npos) continue;
        size_t colon = host_part.substr(0, at).find(':');
        if (colon == std::string_view::npos) continue;
        result.append(text.substr(copied, authority + colon - copied));
        copied = authority + at;
    }
    if (copied == 0) return std::string(text);
    result.append(text.substr(copied));
    return result;
}

} // namespace vesk
