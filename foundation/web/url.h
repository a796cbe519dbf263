#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/web/query_params.h"

namespace vesk {

// A URL with every part held decoded (scheme and host in lower case) and separately settable.
// The text it was parsed from is kept and written back unchanged until a part changes. The
// ports 80 for http and 21 for ftp are implied: filled in by parse and never written.
// A value type; no locking (each copy belongs to one thread at a time).
class Url {
public:
    Url() = default;
    // Parses `text` as `parse` does.
    Url(const std::string& text, bool host_first);

    // Replaces every part by those read from `text`. With `host_first` the text may start with the
    // host (a URL template, a CONNECT target, an address typed without a scheme); without it a
    // text lacking "//" is a path. Never fails: malformed escapes decode to '_', an unreadable
    // port reads as 0, missing parts stay empty.
    void parse(const std::string& text, bool host_first);

    // Every part empty, port 0, query empty, cached text empty.
    void clear();

    // The cached text when there is one, else the text built from the parts (not cached).
    std::string to_string() const;
    // The cached text: the exact parsed input, empty once a part has changed.
    const std::string& text() const { return text_; }

    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    int32_t port() const { return port_; }
    const std::string& path() const { return path_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const QueryParams& query() const { return query_; }
    const std::string& params() const { return params_; }
    const std::string& fragment() const { return fragment_; }
    // The query written as form-encoded text (QueryParams::to_string).
    std::string query_text() const { return query_.to_string(); }
    // The value of one query parameter, or `fallback` when it is absent.
    std::string query_value(const std::string& name, const std::string& fallback) const {
        return query_.get(name, fallback);
    }

    // Setters drop the cached text only when the stored part really changes.
    void set_scheme(const std::string& scheme); // lower-cased first
    void set_host(const std::string& host);     // lower-cased first
    void set_port(int32_t port);
    void set_path(const std::string& path);
    void set_fragment(const std::string& fragment);
    // These change the query and always drop the cached text.
    void set_query_param(const std::string& name, const std::string& value);
    void drop_empty_params();

    // Completes a relative URL from `base`: a URL with a scheme stays as it is; otherwise the
    // base's scheme, then (without a host of its own) the base's host and port, and the path made
    // absolute against the base's directory (only one leading "./" is removed; ".." is not
    // resolved).
    void resolve(const Url& base);

    // Turns an absolute URL into the form sent to a server on a direct connection: scheme and
    // host cleared, the cached text cut to the part from the path on ("/" when there is no path,
    // followed by the query when there is one). User, password and port are kept but no longer
    // written.
    void to_origin_form();

    // For a URL read as a request target (host_first false): removes the dot segments from
    // the path as written, ';' parameters included (remove_dot_segments: escapes kept, "%2e"
    // counted as '.'), and reads the URL again from that text, so that every part agrees with
    // what a server will serve. The query and all before the path stay as written. A path
    // that would then read as an authority or a scheme ("/.//host/x", "./a:b") stays as it
    // is. Without a cached text the decoded path is cleaned instead. False when nothing
    // changed.
    bool remove_dot_segments();

private:
    std::string text_;
    std::string scheme_;
    std::string host_;
    int32_t port_ = 0;
    std::string path_;
    std::string user_;
    std::string password_;
    QueryParams query_;
    std::string params_;
    std::string fragment_;
};

// The text with the password of every URL in it left out ("ftp://user:secret@host/" gives
// "ftp://user@host/"); a URL without a password, or a text without "://", comes back as it
// is. For every line that logs a URL or a start line ("Request: "). Any thread.
std::string strip_url_password(std::string_view text);

} // namespace vesk
