// Any bytes as the path of a grabbed URL: the file name is never empty, holds only
// A-Z a-z 0-9 . _ -, never begins with '.', keeps to 200 bytes, and so do its numbered forms.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filters/media_grabber.h"
#include "foundation/web/url.h"

using namespace vesk;

namespace {

void check_name(const std::string& name) {
    if (name.empty() || name.size() > 200 || name[0] == '.') std::abort();
    for (char c : name) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
        if (!allowed) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& url : {"http://www.site.test/" + text, "http://" + text}) {
        std::string name = grab_file_name(Url(url, false));
        check_name(name);
        check_name(numbered_file_name(name, 1));
        check_name(numbered_file_name(name, 4294967295u));
    }
    return 0;
}
