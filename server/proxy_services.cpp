#include "server/proxy_services.h"

#include "filtering/filter_manager.h"
#include "foundation/web/whitelist.h"
#include "server/admin_seam.h"
#include "server/connection_pool.h"
#include "server/ftp_gateway_pool.h"
#include "server/http_log.h"
#include "server/login_cache.h"
#include "server/proxy_manager.h"
#include "server/runtime_settings.h"
#include "server/traffic_logger.h"

namespace vesk {

ProxyServices& process_services() {
    static ProxyServices services{&process_settings(),
                                  &FilterManager::instance(),
                                  process_filter_services(),
                                  &ConnectionPool::instance(),
                                  &FtpConnectionPool::instance(),
                                  &ProxyManager::instance(),
                                  &global_whitelist(),
                                  &traffic_logger,
                                  &http_log,
                                  &login_cache(),
                                  &stand_in_pages()};
    return services;
}

}  // namespace vesk
