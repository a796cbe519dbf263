/*
 * Routes a request for one of the proxy's own pages from its path to the code that answers it.
 * dispatch strips one slash, looks the name up in a constant table and hands the row to
 * serve_entry, which takes the body, checks where the request came from and who sent it, and ends
 * in run_page. Names outside the table end in an empty answer, a 404 or a file of the web root.
 * The flags of a row steer the checks made here before its page runs, so a wrong flag changes who
 * can reach the page.
 */
#include "admin/admin_pages.h"

#include <string>

#include "admin/builtin_pictures.h"
#include "admin/cross_site_check.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/text/text_util.h"
#include "foundation/web/content_kind.h"
#include "foundation/web/http_request.h"
#include "foundation/web/query_params.h"
#include "foundation/web/url.h"
#include "server/access_check.h"
#include "server/runtime_settings.h"

namespace vesk {
namespace {

// The empty path: the main page, which every user of the proxy may see.
constexpr AdminPageEntry kMainPageEntry{"", AdminPage::main, false, false, false};

// The three flags are positional: reads_form, administrators_only, guarded_for_every_method.
// "logout", for instance, drops its body and needs no administrator, yet is refused to another
// site's page even on a GET. A name longer than kLongestAdminPageName is never found, and
// "update-proxy-mapping" already fills its 20 characters, so a longer name needs that constant
// raised too.
constexpr AdminPageEntry kPageTable[] = {
    {"null.gif", AdminPage::null_image, false, false, false},
    {"null.jpg", AdminPage::null_image, false, false, false},
    {"null.png", AdminPage::null_image, false, false, false},
    {"null.bmp", AdminPage::null_image, false, false, false},
    {"null.swf", AdminPage::null_movie, false, false, false},
    {"folder.gif", AdminPage::folder_picture, false, false, false},
    {"report", AdminPage::report, false, true, false},
    {"reports", AdminPage::reports, false, true, false},
    {"logout", AdminPage::logout, false, false, true},
    {"filters", AdminPage::filters, false, true, false},
    {"update-filter", AdminPage::update_filter, true, true, true},
    {"new-filter", AdminPage::new_filter, false, true, false},
    {"add-filter", AdminPage::add_filter, true, true, true},
    {"whitelist", AdminPage::whitelist, false, true, false},
    {"update-whitelist", AdminPage::update_whitelist, true, true, true},
    {"proxies", AdminPage::proxies, false, true, false},
    {"update-proxy-mapping", AdminPage::update_proxy_mapping, true, true, true},
    {"add-proxy-mapping", AdminPage::add_proxy_mapping, false, true, true},
    {"toggle", AdminPage::toggle, false, true, false},
    {"toggle-update", AdminPage::toggle_update, true, true, true},
    {"scheme-not-supported", AdminPage::scheme_not_supported, false, false, false},
};

// Whether the decoded path holds a byte that no file name of the web root may hold: a NUL
// would cut the name short when the file is opened.
bool has_control_byte(std::string_view path) {
    for (char c : path) {
        // Where char is signed, a byte from 0x80 up is negative and would pass for one below 0x20;
        // without the cast, names with non-ASCII letters would be refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

}  // namespace

const AdminPageEntry* admin_page_lookup(std::string_view name) {
    // The length test spares the table walk for long file paths. The empty name has its own entry
    // outside the table, which dispatch uses directly.
    if (name.empty() || name.size() > kLongestAdminPageName) return nullptr;
    for (const AdminPageEntry& entry : kPageTable) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// Each service pointer is dereferenced here, so all six must be set before the pages are built.
AdminPages::AdminPages(const ProxyServices& services)
    : settings_(*services.settings),
      main_pages_(*services.settings, *services.login_cache),
      filter_pages_(*services.filter_manager, *services.settings),
      proxy_pages_(*services.proxy_manager, *services.settings),
      switch_pages_(*services.whitelist, *services.settings),
      report_pages_(*services.settings, *services.traffic_logger) {}

AdminOutcome AdminPages::dispatch(AdminRequest& request) {
    std::string_view name = request.url().path();
    // Only one slash goes: "//filters" is the name "/filters", which is no page.
    if (!name.empty() && name[0] == '/') name.remove_prefix(1);
    // Both "/" and an empty path end here.
    if (name.empty()) return serve_entry(kMainPageEntry, request);
    if (const AdminPageEntry* entry = admin_page_lookup(name)) return serve_entry(*entry, request);
    // From here on the name has no row, so neither the source check nor the access check of
    // serve_entry applies. The body is dropped first because unread bytes on a kept-open
    // connection would be taken for the next request.
    request.discard_body();
    // A filter that replaced a resource by such a name gets an empty one of the expected type.
    if (text_starts_with(name, "null.")) return request.send_page("", mime_of_path(name));
    // Has to come before serve_local_file, which works with the name as a file name. The "null."
    // names above open no file and need no such test.
    if (has_control_byte(name)) return request.send_error_page(404, "");
    return request.serve_local_file();
}

// Each step may end the request: a failed one has already sent its answer, and the later ones must
// not run. The form stays empty for an entry that does not read one.
AdminOutcome AdminPages::serve_entry(const AdminPageEntry& entry, AdminRequest& request) {
    QueryParams form;
    if (entry.reads_form) {
        std::string body;
        // A body that could not be read whole has been answered (413 when too long).
        if (!request.read_body(body)) return AdminOutcome::close;
        form.parse(body);
    } else {
        request.discard_body();
    }
    // Comes before the access check, so a request from another site's page is refused without
    // check_access being asked.
    if (!admit_source(request, entry)) return AdminOutcome::close;
    if (entry.administrators_only) {
        // Holds no value until check_access sets it, so it is read only when that call returns
        // false.
        AdminOutcome refusal;
        if (!request.check_access(kAccessLevelAdmin, refusal)) return refusal;
    }
    return run_page(entry.page, request, form);
}

// A GET of "report" passes without a look at its headers, a POST of it is checked, and "logout" is
// checked for both.
bool AdminPages::admit_source(AdminRequest& request, const AdminPageEntry& entry) {
    if (!entry.guarded_for_every_method && request.request().method != "POST") return true;
    // Built anew for each request that is checked, so the comparison follows the settings as they
    // stand at that moment.
    const LocalAddressRule rule{settings_.pseudo_domain_name, settings_.bound_address,
                                settings_.local_address_list};
    const RequestSource source = request_source(request.request(), rule);
    if (source.own) return true;
    log_error("Cross-site request refused: " + request.url().path() + " (" + source.header + ": " + source.value +
              ")");
    request.send_error_page(403, "");
    return false;
}

// The handlers that are given the form are the ones whose rows set reads_form; a new form handler
// needs both, or it would see an empty form. The switch has no default, so a compiler can warn
// when a page lacks its case.
AdminOutcome AdminPages::run_page(AdminPage page, AdminRequest& request, QueryParams& form) {
    switch (page) {
        case AdminPage::main: return main_pages_.main_page(request);
        // All four null picture names get the same GIF bytes, so the type sent is image/gif even
        // for "null.jpg" or "null.png".
        case AdminPage::null_image: return request.send_page(null_image_bytes(), "image/gif");
        case AdminPage::null_movie: return request.send_page(null_movie_bytes(), "application/x-shockwave-flash");
        case AdminPage::folder_picture: return request.send_page(folder_picture_bytes(), "image/gif");
        case AdminPage::report: return report_pages_.report(request);
        case AdminPage::reports: return report_pages_.reports_form(request);
        case AdminPage::logout: return main_pages_.logout(request);
        case AdminPage::filters: return filter_pages_.filter_editor(request);
        case AdminPage::update_filter: return filter_pages_.update_filter(request, form);
        case AdminPage::new_filter: return filter_pages_.new_filter(request);
        case AdminPage::add_filter: return filter_pages_.add_filter(request, form);
        case AdminPage::whitelist: return switch_pages_.whitelist_editor(request);
        case AdminPage::update_whitelist: return switch_pages_.update_whitelist(request, form);
        case AdminPage::proxies: return proxy_pages_.proxy_mapping_editor(request);
        case AdminPage::update_proxy_mapping: return proxy_pages_.update_proxy_mapping(request, form);
        case AdminPage::add_proxy_mapping: return proxy_pages_.add_proxy_mapping(request);
        case AdminPage::toggle: return switch_pages_.toggle(request);
        case AdminPage::toggle_update: return switch_pages_.toggle_update(request, form);
        case AdminPage::scheme_not_supported: return main_pages_.scheme_not_supported(request);
    }
    return request.send_error_page(404, "");
}

}  // namespace vesk
