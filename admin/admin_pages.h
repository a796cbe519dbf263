#pragma once

#include <string_view>

#include "admin/filter_editor_pages.h"
#include "admin/main_pages.h"
#include "admin/proxy_mapping_pages.h"
#include "admin/report_pages.h"
#include "admin/switch_pages.h"
#include "server/admin_request.h"
#include "server/proxy_services.h"

namespace vesk {

class QueryParams;

// The answers of the page table. A new page adds its row to the table (admin_pages.cpp), its
// case to AdminPages::run_page, and its class beside the others, handed its services here.
enum class AdminPage {
    main,
    null_image,
    null_movie,
    folder_picture,
    report,
    reports,
    logout,
    filters,
    update_filter,
    new_filter,
    add_filter,
    whitelist,
    update_whitelist,
    proxies,
    update_proxy_mapping,
    add_proxy_mapping,
    toggle,
    toggle_update,
    scheme_not_supported,
};

// How an entry of the page table takes the request.
struct AdminPageEntry {
    std::string_view name;
    AdminPage page;
    // A form handler reads the body as a query text; every other entry drops it.
    bool reads_form;
    // Only administrators may use it.
    bool administrators_only;
    // It changes something whatever the method, so it is refused to other sites' pages on a
    // GET too (any entry refuses their POST).
    bool guarded_for_every_method;
};

// The longest name of the page table.
constexpr size_t kLongestAdminPageName = 20;

// The entry of a page name (the path without its one leading "/"), compared exactly and with
// case; null for no entry, for the empty name and for names past 20 characters. Any thread.
const AdminPageEntry* admin_page_lookup(std::string_view name);

// The proxy's own pages: the dispatcher from the request path to a page of the table, a
// built-in picture, an empty "null." answer or a file of the web root, and the pages
// themselves. For an entry of the table it consumes the request body first, then refuses a
// request made by another site's page (403, connection closed, ERROR "Cross-site request
// refused: " + path + " (" + header + ": " + value + ")"), then checks administrator access
// where the entry asks for it, and only then runs the page. Installed by the program into
// the process-wide services; any worker thread, several at once.
class AdminPages : public LocalPages {
public:
    // The settings and services the pages use (settings, filter manager, proxy manager,
    // whitelist, logins, traffic logger) outlive the pages.
    explicit AdminPages(const ProxyServices& services);

    AdminOutcome dispatch(AdminRequest& request) override;

private:
    // An entry of the table: body, cross-site check, access check, page.
    AdminOutcome serve_entry(const AdminPageEntry& entry, AdminRequest& request);
    AdminOutcome run_page(AdminPage page, AdminRequest& request, QueryParams& form);
    // Whether the request may go on; otherwise the refusal is answered and logged.
    bool admit_source(AdminRequest& request, const AdminPageEntry& entry);

    RuntimeSettings& settings_;
    MainPages main_pages_;
    FilterEditorPages filter_pages_;
    ProxyMappingPages proxy_pages_;
    SwitchPages switch_pages_;
    ReportPages report_pages_;
};

}  // namespace vesk
