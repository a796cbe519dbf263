#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "foundation/web/content_kind.h"

namespace vesk {

class Stream;

// The pattern of one content-type setting or editor line: trimmed; "" for a blank text; "*/*"
// for a text starting with '*'; "major/*" for a type name followed by '/' (or '\') alone or by
// '/' and '*'; a few bare words name their types ("jpg" gives "image/jpeg"), any other bare
// word gives word + "/*"; everything else in lower case.
std::string normalize_content_type(std::string_view text);

// A set of content-type patterns ("text/html", "image/*", "*/*"), with one flag per content
// kind for quick tests by kind. No locking: the owner guards it.
class ContentTypeSet {
public:
    // No patterns, all flags off.
    void clear();

    // Adds the normalized pattern of one line; a blank text is ignored.
    void add(std::string_view text);
    // Adds every line of the text (lines end at LF, CR or CR LF); commas do not separate.
    void add_list(std::string_view text);

    // True when "*/*" is held, or the trimmed, lower-cased type is held, or its major type
    // followed by "/*" is held. Parameters after ';' are not removed.
    bool matches(std::string_view content_type) const;

    // Whether a response's type is held: the content type text of its class (matches), or
    // its Content-Type header value without parameters, which may name a type that has no
    // class.
    bool matches_response(std::string_view class_text, std::string_view content_type_header) const;

    // The flag of the kind, of its major class, or of "*/*" is set.
    bool contains_kind(ContentKind kind) const;

    // The editor text: each pattern (with "/*" appended when it holds no '/') and CR LF.
    std::string to_text() const;

    // One line key + " = " + pattern per pattern, through the stream's write_line.
    void write_settings(Stream& stream, std::string_view key) const;

    const std::set<std::string>& patterns() const { return patterns_; }

private:
    std::set<std::string> patterns_;
    std::array<bool, kContentKindCount> kind_flags_{};
};

} // namespace vesk
