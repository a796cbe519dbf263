/*
 * Builds the left column of the mapping editor: the links, the column's width and the count. Those
 * that read the manager hold its lock until their result is complete, because the mappings are
 * used by reference. To get a list and a width that belong together, a caller holds the lock
 * around both calls.
 */
#include "admin/proxy_mapping_list.h"

#include <algorithm>

#include "admin/editor_form.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "server/proxy_manager.h"

namespace vesk {
namespace {

// The list's narrowest content, margin and widest width.
constexpr int kNarrowestContent = 220;
constexpr int kMargin = 30;
constexpr int kWidest = 400;

}  // namespace

std::string proxy_mapping_link(size_t index, std::string_view name, bool selected, bool raw) {
    std::string html = "<a href=\"/proxies?no=" + format_uint(static_cast<uint32_t>(index));
    // Carried along so that choosing another mapping keeps the raw view.
    if (raw) html.append("&raw=1");
    html.append("\">").append(selected ? "<b><font color=red>" : "<font color=black>");
    html.append(html_escape(name)).append("</font>");
    if (selected) html.append("</b>");
    html.append("</a>&nbsp;");
    return html;
}

std::string proxy_mapping_list_html(ProxyManager& manager, int64_t selected, bool raw) {
    ScopedLock guard(manager.lock());
    std::string html;
    const auto& mappings = manager.mappings();
    for (size_t index = 0; index < mappings.size(); ++index) {
        // A negative selection marks no link.
        const bool is_selected = selected >= 0 && static_cast<size_t>(selected) == index;
        html.append(proxy_mapping_link(index, mappings[index].name(), is_selected, raw)).append("<br>\r\n");
    }
    return html;
}

int proxy_mapping_list_width(ProxyManager& manager) {
    ScopedLock guard(manager.lock());
    size_t longest = 0;
    for (const ProxyMapping& mapping : manager.mappings()) longest = std::max(longest, mapping.name().size());
    // With a longest name of 10 characters 80 is raised to 220, giving 250; 40 give 320 + 30 =
    // 350; 50 give 430, cut to 400.
    return editor_list_width(longest, kNarrowestContent, kMargin, kWidest);
}

// The count can be outdated once the lock is released, unless the caller holds it too.
size_t proxy_mapping_count(ProxyManager& manager) {
    ScopedLock guard(manager.lock());
    return manager.mappings().size();
}

}  // namespace vesk
