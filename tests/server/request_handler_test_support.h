#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "filtering/block_cache.h"
#include "filtering/category_cache.h"
#include "filtering/category_manager.h"
#include "filtering/crunch_log.h"
#include "filtering/filter_manager.h"
#include "foundation/io/listen_socket.h"
#include "foundation/io/string_stream.h"
#include "foundation/runtime/timer_service.h"
#include "foundation/web/whitelist.h"
#include "server/connection_pool.h"
#include "server/ftp_gateway_pool.h"
#include "server/http_log.h"
#include "server/login_cache.h"
#include "server/proxy_manager.h"
#include "server/proxy_services.h"
#include "server/request_handler.h"
#include "server/runtime_settings.h"
#include "server/traffic_logger.h"
#include "tests/server/connection_test_support.h"

namespace vesk::test {

// Settings and services of a test's own, built from private instances, for a proxy that
// forwards straight to the origin: no upstream proxies, nothing whitelisted, no filters until
// the test loads some, no pages of the proxy itself unless the test installs some.
class PrivateProxy {
public:
    PrivateProxy() {
        settings.forwarding_switch.store(false);
        settings.client_timeout_seconds.store(5);
        settings.server_timeout_seconds.store(5);
        StringStream nothing_whitelisted;
        whitelist.read(nothing_whitelisted);
    }
    PrivateProxy(const PrivateProxy&) = delete;
    PrivateProxy& operator=(const PrivateProxy&) = delete;

    // Makes `proxy` the proxy's own address, as the handlers' listener has it.
    void listen_at(const Address& proxy) {
        settings.bound_address = proxy;
        settings.own_address_text = proxy.to_string();
    }
    // Registers a filter type of the test's own with the private manager.
    void register_type(const std::string& type_name, FilterFactory factory) {
        ScopedLock guard(manager.lock());
        manager.register_factory(type_name, factory);
    }
    // Reads a filters.cfg text into the private manager.
    void load_filters(const std::string& filters_cfg) {
        ScopedLock guard(manager.lock());
        StringStream text(filters_cfg);
        manager.read(text);
    }

    TimerService timers;
    RuntimeSettings settings;
    FilterManager manager;
    BlockCache block_list{nullptr, &timers};
    CrunchLog crunch_records;
    CategoryCache category_cache{nullptr, &timers};
    CategoryManager categories{&category_cache};
    ConnectionPool connections{&timers};
    FtpConnectionPool ftp_clients{&timers};
    ProxyManager proxies{&timers};
    Whitelist whitelist;
    TrafficLogger traffic;
    HttpLog heads{1048576};
    LoginCache logins;
    ProxyServices services{&settings,    &manager,
                           FilterServices{.block_cache = &block_list,
                                          .crunch_log = &crunch_records,
                                          .categories = &categories,
                                          .category_cache = &category_cache},
                           &connections, &ftp_clients, &proxies,
                           &whitelist,   &traffic,     &heads,
                           &logins,      &no_local_pages()};
};

// One client connection, from 127.0.0.2, served by a request handler with the given services on
// a thread of its own. The proxy's address is known before the handler starts, so that the
// test can put it into the settings first.
class HandledConnection {
public:
    HandledConnection() {
        listening_ = listener_.listen(Address("127.0.0.1", 0));
        if (listening_) proxy_ = listener_.local_address();
    }
    // Ends the handler (a stop only when it has not ended within the bound) and joins it.
    ~HandledConnection() { finish(); }
    HandledConnection(const HandledConnection&) = delete;
    HandledConnection& operator=(const HandledConnection&) = delete;

    // The proxy's listening address; port 0 when it could not listen.
    const Address& proxy() const { return proxy_; }

    // Connects the client and starts the handler on the accepted socket; false on failure.
    bool start(const ProxyServices& services) {
        if (!listening_ || !client.connect(proxy_.port, "127.0.0.1", "127.0.0.2")) return false;
        // The connection is already queued, so this accept does not wait.
        SocketHandle accepted = kInvalidSocket;
        if (!listener_.accept(accepted)) return false;
        listener_.close();
        handler_ = std::make_unique<RequestHandler>(accepted, services);
        worker_ = std::thread([this] {
            handler_->execute();
            done_.store(true);
        });
        return true;
    }

    // Closes the client, then waits for the handler to end (bounded) and joins it.
    void finish() {
        client.close();
        if (!worker_.joinable()) return;
        if (!eventually([this] { return done_.load(); }, 15000)) handler_->request_stop();
        worker_.join();
        handler_.reset();
    }

    // Whether the handler has ended by itself within the bound; it is then deleted, as the
    // handler pool deletes it, which closes its side of the connection.
    bool ends_within(int timeout_ms) {
        if (!eventually([this] { return done_.load(); }, timeout_ms)) return false;
        worker_.join();
        handler_.reset();
        return true;
    }

    Connection client;

private:
    ListenSocket listener_;
    bool listening_ = false;
    Address proxy_;
    std::unique_ptr<RequestHandler> handler_;
    std::thread worker_;
    std::atomic<bool> done_{false};
};

}  // namespace vesk::test
