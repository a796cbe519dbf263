// Reads any input as a proxies.cfg, and as a ranks file for the proxies it names, and checks
// that what is written back reads back the same: the same mappings with the same host lists,
// proxies and direct flags, and the same ranks. The first line that is exactly "--" ends the
// proxies.cfg part; the rest is the ranks file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/io/string_stream.h"
#include "server/proxy_manager.h"

using namespace vesk;

namespace {

std::string written_configuration(ProxyManager& manager) {
    StringStream out;
    manager.write_configuration(out);
    return out.text();
}

std::string written_state(ProxyManager& manager) {
    StringStream out;
    manager.write_state(out);
    return out.text();
}

// What a reader of the configuration sees of every mapping, beyond the written text: the
// editor's proxy list of each, and its direct flag.
std::string mapping_summary(ProxyManager& manager) {
    ScopedLock guard(manager.lock());
    std::string summary;
    for (const ProxyMapping& mapping : manager.mappings()) {
        summary += mapping.name() + "|" + mapping.proxy_list_text() + (mapping.direct() ? "|direct\n" : "|\n");
    }
    return summary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t mark = input.find("\n--\n");
    const std::string configuration = input.substr(0, mark);
    const std::string state = mark == std::string::npos ? "" : input.substr(mark + 4);

    // One manager for the process: its save job is scheduled once, and every read replaces
    // what the one before it left.
    static ProxyManager manager;
    StringStream configuration_in(configuration);
    manager.read_configuration(configuration_in);
    StringStream state_in(state);
    manager.read_state(state_in);
    const std::string first = written_configuration(manager);
    const std::string first_summary = mapping_summary(manager);
    const std::string first_state = written_state(manager);

    StringStream again(first);
    manager.read_configuration(again);
    StringStream state_again(first_state);
    manager.read_state(state_again);
    if (written_configuration(manager) != first) std::abort();
    if (mapping_summary(manager) != first_summary) std::abort();
    if (written_state(manager) != first_state) std::abort();
    return 0;
}
