#pragma once

#include "filtering/filter_services.h"

namespace vesk {

class ConnectionPool;
class FilterManager;
class FtpConnectionPool;
class HttpLog;
class LocalPages;
class LoginCache;
class ProxyManager;
class TrafficLogger;
class Whitelist;
struct RuntimeSettings;

// Everything a request handler reaches beyond its own connection: the runtime settings and the
// shared services of the request path. Handed to the handler when it is built; the program
// uses the process-wide one, a test builds its own from private instances. A plain value of
// pointers, never null; the services outlive every handler that uses them.
struct ProxyServices {
    RuntimeSettings* settings;
    FilterManager* filter_manager;
    // The block list and crunch log, which the request's filter objects reach as well.
    FilterServices filters;
    ConnectionPool* connection_pool;
    FtpConnectionPool* ftp_pool;
    ProxyManager* proxy_manager;
    Whitelist* whitelist;
    TrafficLogger* traffic_logger;
    HttpLog* http_log;
    LoginCache* login_cache;
    // The pages of the proxy itself.
    LocalPages* local_pages;
};

// The process-wide settings and services, gathered on first use; the pages are a stand-in
// until the program installs its own (before the server starts). Any thread.
ProxyServices& process_services();

}  // namespace vesk
