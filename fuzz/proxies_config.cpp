// Reads any input as a proxies.cfg, and as a ranks file for the proxies it names, and checks
// that what is written back reads back the same: the same mappings with the same host lists,
// proxies and direct flags, and the same ranks; and that each mapping's editor form, submitted
// unchanged as a browser does, keeps the mapping. The first line that is exactly "--" ends the
// proxies.cfg part; the rest is the ranks file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/io/string_stream.h"
#include "server/proxy_manager.h"
#include "tests/support/submitted_form.h"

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

    // The editor's form; texts with a byte below 9 are left out, as the page's HTML ends a text
    // at a NUL and the tokenizer standing in for the browser reads such bytes as no HTML.
    if (first.find_first_of(std::string("\0\1\2\3\4\5\6\7\10", 9)) != std::string::npos) return 0;
    ScopedLock guard(manager.lock());
    for (size_t i = 0; i < manager.mappings().size(); ++i) {
        const ProxyMapping& mapping = manager.mappings()[i];
        // The editor finds a mapping by its name: a later one of the same name is not reached.
        if (manager.find_mapping(mapping.name()) != &mapping) continue;
        StringStream before;
        mapping.write(before);
        test::Fields fields{{"name", mapping.name()}};
        const test::Fields form = test::submitted_fields(mapping.editor_html());
        fields.insert(fields.end(), form.begin(), form.end());
        QueryParams body = test::posted(fields);
        ProxyEdit edit(manager);
        if (!manager.apply_form(body)) std::abort();
        StringStream after;
        manager.mappings()[i].write(after);
        if (after.text() != before.text()) std::abort();
    }
    return 0;
}
