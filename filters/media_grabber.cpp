/*
 * Saves copies of passing responses to a directory while handing their bytes on unchanged. The
 * filter object holds the settings and decides per request whether a copy is wanted; if so, it
 * creates a stream object that writes each block it reads to a temporary file. When that object is
 * destroyed, the file is either deleted or moved to a name derived from the request URL. A failure
 * to create or write the file stops the copying only: the reader still gets the full response.
 */
#include "filters/media_grabber.h"

#include <atomic>
#include <new>

#include "filters/registration.h"
#include "foundation/io/file_system.h"
#include "foundation/io/path.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/system_info.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

namespace {

// Counts bytes of the whole name, number and extension included.
constexpr size_t kLongestName = 200;
// Numbered names tried after the plain one before the copy is given up.
constexpr uint32_t kMostNumberedNames = 10000;
// Temporary names tried when one is taken.
constexpr int kTemporaryNameAttempts = 100;

// Keeps the temporary names of the process's live copies apart.
std::atomic<uint32_t> temp_name_counter{0};

bool is_name_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

std::string cleaned(std::string_view text) {
    std::string name(text);
    for (char& c : name) {
        // Each byte is replaced on its own, so the length stays the same: "a b%20.jpg" becomes
        // "a_b_20.jpg". Slashes, backslashes and colons are replaced too, which keeps the result a
        // single name inside the directory.
        if (!is_name_byte(c)) c = '_';
    }
    // A name beginning with '.' would be hidden, or name the directory itself or its parent.
    if (!name.empty() && name[0] == '.') name[0] = '_';
    return name;
}

// stem + suffix + "." + extension (no '.' without an extension), the stem cut so that the
// whole keeps to the longest name; an extension too long to keep is cut with the rest.
std::string fitted(std::string_view stem, std::string_view suffix, std::string_view extension) {
    std::string tail(suffix);
    if (!extension.empty()) tail.append(".").append(extension);
    // This case must come first: the subtraction below is unsigned and would wrap for a tail
    // longer than the limit.
    if (tail.size() >= kLongestName) return (std::string(stem) + tail).substr(0, kLongestName);
    // With the suffix "-12" and the extension "jpg" the tail takes 7 bytes, so at most 193 bytes
    // of the stem remain.
    return std::string(stem.substr(0, kLongestName - tail.size())) + tail;
}

std::string fitted_name(std::string_view name, std::string_view suffix) {
    std::string extension = extension_of(name);
    // The extra 1 is the dot: "photo.jpg" has 9 bytes, less 3 and 1 leaves the stem "photo", and a
    // suffix "-1" then gives "photo-1.jpg".
    std::string_view stem = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
    return fitted(stem, suffix, extension);
}

// The MIME type of a Content-Type value, without its parameters.
std::string mime_type(const std::string& content_type) {
    // Without a ';' find returns npos, and substr then takes the whole value.
    return trim(std::string_view(content_type).substr(0, content_type.find(';')));
}

}  // namespace

std::string grab_file_name(const Url& url) {
    std::string name = cleaned(file_part(url.path()));
    if (name.empty()) name = cleaned(url.host());
    if (name.empty()) name = "_";
    return fitted_name(name, "");
}

std::string numbered_file_name(std::string_view name, uint32_t number) {
    return fitted_name(name, "-" + format_uint(number));
}

MediaGrabber::MediaGrabber() = default;

MediaGrabber::~MediaGrabber() = default;

std::string MediaGrabber::type_name() const { return "Media Grabber"; }

std::unique_ptr<Filter> MediaGrabber::clone() const {
    return std::unique_ptr<Filter>(new (std::nothrow) MediaGrabber(*this));
}

void MediaGrabber::reset_settings() {
    Filter::reset_settings();
    directory_.clear();
    content_types_.clear();
    min_file_size_ = 0;
}

std::unique_ptr<StreamFilter> MediaGrabber::make_raw_filter(RequestContext* context) const {
    if (directory_.empty()) return nullptr;
    // Either match is enough: the kind of the content class or the exact MIME type.
    if (!content_types_.contains_kind(context->content_class()) &&
        !content_types_.matches(mime_type(context->response_content_type())))
        return nullptr;
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<MediaGrabberRawFilter>(*this, context);
}

std::string MediaGrabber::render_settings_form() const {
    std::string html = Filter::render_settings_form();
    html.append(html_textarea("Content-Type values", "content_type_list", content_types_.to_text(), 0, 52));
    html.append("<br><br>\r\n");
    html.append(html_text_input("Save in directory:", "directory", directory_, 50, false));
    html.append("<br>");
    html.append(html_text_input("Minimum file size:", "min_file_size", format_uint(min_file_size_), 10, false));
    html.append("<br>");
    return html;
}

bool MediaGrabber::parse_setting(const std::string& key, const std::string& value) {
    if (Filter::parse_setting(key, value)) return true;
    if (key == "directory") {
        directory_ = value;
        // Whether it was made or already there shows when the first copy is saved.
        if (!value.empty() && value != "." && value != "..") create_directory(value);
    } else if (key == "min_file_size") {
        min_file_size_ = static_cast<uint32_t>(to_int(value, 0));
    } else if (key == "content_type" || key == "content-type" || key == "content_type_list") {
        content_types_.add_list(value);
    } else {
        return false;
    }
    return true;
}

void MediaGrabber::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    write_setting(stream, "directory", directory_);
    write_setting_int(stream, "min_file_size", min_file_size_);
    content_types_.write_settings(stream, "content_type");
}

void MediaGrabber::check_loaded_settings() const {
    if (directory_.empty())
        global_log.log(kLogWarning, "Media Grabber \"" + name() + "\" has no directory and saves nothing");
}

MediaGrabberRawFilter::MediaGrabberRawFilter(const MediaGrabber& filter, RequestContext* owner)
    : StreamFilter(&filter, owner),
      min_size_(filter.min_file_size()),
      directory_(filter.directory()),
      name_(grab_file_name(owner->request_url())) {
    // A saved name never begins with '.', so no temporary name can be taken for one.
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        // The process id separates processes sharing the directory; the atomic increment gives
        // each attempt its own number, even across threads.
        temp_path_ = join_path(directory_, "." + process_id_text() + "-" + format_uint(temp_name_counter++));
        if (temp_file_.open(temp_path_, kFileWrite | kFileCreateNew | kFileNoFollow)) return;
        // Only a taken name is worth another attempt. Other failures, such as a missing directory,
        // would repeat with the next name.
        if (file_exists(temp_path_)) continue;
        break;
    }
    log_action("error", "Error creating " + temp_path_, "", "");
    failed_ = true;
}

MediaGrabberRawFilter::~MediaGrabberRawFilter() { finish(); }

size_t MediaGrabberRawFilter::read_filtered(void* buffer, size_t count) {
    size_t got = source() ? source()->read(buffer, count) : 0;
    // After a failure the object stays in place as a plain pass-through.
    if (got == 0 || failed_) return got;
    if (temp_file_.write_all(std::string_view(static_cast<const char*>(buffer), got))) {
        count_ += got;
    } else {
        log_action("error", "Error writing to " + temp_path_, "", "");
        failed_ = true;
    }
    // Returned even when the write failed, so a full disk never cuts the response short.
    return got;
}

void MediaGrabberRawFilter::finish() {
    // Makes a second call harmless, and ends here when the constructor could not open a file.
    if (!temp_file_.is_open()) return;
    // Closed before the delete or move, since Windows can refuse either on an open file.
    temp_file_.close();
    // With a minimum of 1000, 999 bytes are discarded and 1000 kept; a minimum of 0 keeps even an
    // empty response.
    if (failed_ || count_ < min_size_) {
        delete_file(temp_path_);
        return;
    }
    std::string target = join_path(directory_, name_);
    MoveResult moved = move_file_no_replace(temp_path_, target);
    // For "photo.jpg" the tries go on with "photo-1.jpg", "photo-2.jpg" and so on. Any result
    // other than a taken name ends the loop, and when the numbers run out the copy is dropped
    // below.
    for (uint32_t number = 1; moved == MoveResult::target_exists && number <= kMostNumberedNames; ++number) {
        target = join_path(directory_, numbered_file_name(name_, number));
        moved = move_file_no_replace(temp_path_, target);
    }
    if (moved == MoveResult::moved) {
        log_action("saving as", target, "", "");
        return;
    }
    log_action("error", "Error moving " + temp_path_ + " to " + target, "", "");
    delete_file(temp_path_);
}

std::unique_ptr<Filter> new_media_grabber() { return std::unique_ptr<Filter>(new (std::nothrow) MediaGrabber()); }

const FilterTypeRegistrar register_media_grabber("Media Grabber", new_media_grabber);

}  // namespace vesk
