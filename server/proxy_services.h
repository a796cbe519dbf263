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

// The process-wide settings and services, gathered on first use (which starts the timer
// thread); their pages are those installed by install_local_pages, else no_local_pages. Any
// thread.
ProxyServices& process_services();

// Makes the pages the ones of the process-wide services, also when these are gathered later,
// so that the program's entry can install them before any thread runs. The pages outlive
// every request. Main thread, before the server starts.
void install_local_pages(LocalPages& pages);

// Pages for a proxy that has none: every request addressed to the proxy gets the 404 page
// (its body read away first). Kept until the process ends; any thread.
LocalPages& no_local_pages();

}  // namespace vesk
