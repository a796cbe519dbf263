/*
 * Gathers the process-wide settings and services into one ProxyServices value on the first
 * process_services call and hands the same value to every caller. The local pages may be installed
 * before or after that: install_local_pages keeps them in installed_pages for a later gathering
 * and, when the value exists already, replaces its pointer.
 */
#include "server/proxy_services.h"

#include "filtering/filter_manager.h"
#include "foundation/web/whitelist.h"
#include "server/admin_request.h"
#include "server/connection_pool.h"
#include "server/ftp_gateway_pool.h"
#include "server/http_log.h"
#include "server/login_cache.h"
#include "server/proxy_manager.h"
#include "server/runtime_settings.h"
#include "server/traffic_logger.h"

namespace vesk {
namespace {

class NoLocalPages : public LocalPages {
public:
    AdminOutcome dispatch(AdminRequest& request) override {
        request.discard_body();
        return request.send_error_page(404, "");
    }
};

// The pages installed before the services were gathered, and whether they are; both written
// on the main thread before any request runs.
LocalPages* installed_pages = nullptr;
bool services_gathered = false;

}  // namespace

LocalPages& no_local_pages() {
    static NoLocalPages pages;
    return pages;
}

ProxyServices& process_services() {
    static ProxyServices services = [] {
        services_gathered = true;
        // The entries are matched to the fields of ProxyServices by position, so both have to keep
        // the same order.
        return ProxyServices{&process_settings(),
                             &FilterManager::instance(),
                             process_filter_services(),
                             &ConnectionPool::instance(),
                             &FtpConnectionPool::instance(),
                             &ProxyManager::instance(),
                             &global_whitelist(),
                             &traffic_logger,
                             &http_log,
                             &login_cache(),
                             installed_pages ? installed_pages : &no_local_pages()};
    }();
    return services;
}

void install_local_pages(LocalPages& pages) {
    installed_pages = &pages;
    // Asking the flag first keeps this call from gathering the services itself.
    if (services_gathered) process_services().local_pages = &pages;
}

}  // namespace vesk
