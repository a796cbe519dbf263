// Reads any input as a whitelist file and as the text of the whitelist editor's two fields,
// and checks that what is written back reads back the same: the same file, the same fields.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/io/string_stream.h"
#include "foundation/web/whitelist.h"

using namespace vesk;

namespace {

std::string written(Whitelist& whitelist) {
    StringStream out;
    whitelist.write(out);
    return out.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    Whitelist file;
    StringStream in(input);
    file.read(in);
    const std::string first = written(file);
    const std::string include = file.include_text();
    const std::string exclude = file.exclude_text();
    Whitelist again;
    StringStream first_in(first);
    again.read(first_in);
    if (written(again) != first) std::abort();
    if (again.include_text() != include || again.exclude_text() != exclude) std::abort();

    // What the editor shows, sent back unchanged, is the same list.
    Whitelist edited;
    edited.set_include_text(input);
    edited.set_exclude_text(include);
    const std::string shown_include = edited.include_text();
    const std::string shown_exclude = edited.exclude_text();
    edited.set_include_text(shown_include);
    edited.set_exclude_text(shown_exclude);
    if (edited.include_text() != shown_include || edited.exclude_text() != shown_exclude) std::abort();
    return 0;
}
