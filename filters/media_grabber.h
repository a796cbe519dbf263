#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "filtering/filter.h"
#include "filtering/stream_filter.h"
#include "foundation/io/file_stream.h"
#include "foundation/web/content_type_set.h"

namespace vesk {

class RequestContext;
class Stream;
class Url;

// The name under which a response for the URL is saved: the last part of its path, else (a
// path ending in '/') its host. Only A-Z, a-z, 0-9, '.', '_' and '-' are kept (every other
// byte becomes '_'), a leading '.' becomes '_', and the name is cut to 200 bytes, its
// extension kept. Never empty, never holds a separator.
std::string grab_file_name(const Url& url);
// The name with "-" + number before its extension ("cat.jpg", 1: "cat-1.jpg"), cut as
// grab_file_name cuts.
std::string numbered_file_name(std::string_view name, uint32_t number);

// The "Media Grabber" filter type: saves a copy of every response whose content type its set
// holds, for the URLs its lists take, as a file in its directory, while the body passes to
// the client unchanged. An existing file is never replaced: the copy takes the first free
// numbered name. Without a directory it saves nothing (one WARNING when it is loaded).
// Touched only under the FilterManager's lock, as every Filter.
class MediaGrabber : public Filter {
public:
    // The construction values of a Filter; no directory, no content types, no minimum size.
    MediaGrabber();
    ~MediaGrabber() override;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset; no directory, no content types, no minimum size.
    void reset_settings() override;
    // A copying stage when a directory is set, the response's content class or type is in
    // the set and the lists take the request URL; null otherwise.
    std::unique_ptr<StreamFilter> make_raw_filter(RequestContext* context) const override;
    // The common form, the content types, the directory and the minimum size.
    std::string render_settings_form() const override;
    // The common keys, then "directory" (made when it is missing, one level), "min_file_size"
    // (a number, "0x" hexadecimal, a leading 0 octal) and "content_type", "content-type" or
    // "content_type_list" (lines of content types, added up).
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, "directory", "min_file_size", then one "content_type" per type.
    void save_settings(Stream& stream) const override;
    // Warns that a grabber without a directory saves nothing.
    void check_loaded_settings() const override;

    const std::string& directory() const { return directory_; }
    const ContentTypeSet& content_types() const { return content_types_; }
    uint32_t min_file_size() const { return min_file_size_; }

private:
    MediaGrabber(const MediaGrabber& other) = default;

    std::string directory_;
    ContentTypeSet content_types_;
    uint32_t min_file_size_ = 0;
};

// The copying stage of one response: every block read from the source is also written to a
// temporary file in the grabber's directory (created there anew, never through a link), which
// is moved to its name when the stage ends, whether or not the body was read to its end, or
// deleted when it is smaller than the minimum size or writing failed. What happens shows only
// in the crunch log; the body is never disturbed. Used by the request's worker thread.
class MediaGrabberRawFilter : public StreamFilter {
public:
    MediaGrabberRawFilter(const MediaGrabber& filter, RequestContext* owner);
    // Moves or deletes the temporary file.
    ~MediaGrabberRawFilter() override;

protected:
    // The source's bytes, unchanged; copied into the temporary file until a write fails.
    size_t read_filtered(void* buffer, size_t count) override;

private:
    void finish();

    uint32_t min_size_;
    uint64_t count_ = 0;
    bool failed_ = false;
    std::string directory_;
    std::string name_;
    std::string temp_path_;
    FileStream temp_file_;
};

// A new MediaGrabber with its construction values; null when memory runs out. The caller owns
// it.
std::unique_ptr<Filter> new_media_grabber();

}  // namespace vesk
