#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "foundation/io/address.h"
#include "foundation/io/stream.h"
#include "foundation/runtime/critical_section.h"
#include "server/server_connection.h"

namespace vesk {

class ConnectionPool;
class ProxyManager;
struct RuntimeSettings;

// The request handler's server-side stream. For each request it keeps the current server
// connection, takes one from the connection pool or connects anew, directly or through the
// upstream proxies that the proxy manager selects, and ranks those proxies by the outcome.
// Reads, writes and close go to the current connection. Used by its handler's worker thread;
// request_stop alone may be called from another thread.
class ServerConnectionHandle : public Stream {
public:
    // No connection, flags off. Connections are pooled in `pool`, upstream proxies come from
    // `proxies` and the forwarding switch and server time-out from `settings` (each null: the
    // process-wide one); all three outlive the handle.
    explicit ServerConnectionHandle(ConnectionPool* pool = nullptr, ProxyManager* proxies = nullptr,
                                    const RuntimeSettings* settings = nullptr);
    // Releases the current connection to the pool.
    ~ServerConnectionHandle() override;

    // Makes a connection to `target` for `user` current: the current one when it is still
    // usable for them, a pooled one, or a new one (through the upstream proxies when
    // forwarding is on and the proxy manager names some). True when connected; false when
    // every way failed. Afterwards there is always a current connection. After request_stop
    // every new connect fails at once.
    bool connect(const Address& target, const std::string& user);
    // Gives the current connection to the pool (closed first unless kept alive, or when it
    // has bytes waiting, or after request_stop); the handle then has none.
    void release();
    // The keep-alive flag is on and the current connection is connected with nothing waiting.
    bool is_reusable();

    // Forwarded to the current connection; 0 without one.
    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    // Closes the current connection (it stays current); nothing without one.
    void close() override;
    // The current connection's error code; 666 without one.
    int error_code() override;
    std::string error_text(int code) override;

    // Any thread: wakes a blocked connect, read or write on the current connection and makes
    // every later connect fail at once.
    void request_stop();

    // The current connection (owned by the handle), null when there is none.
    ServerConnection* current() const { return current_; }
    bool keep_alive() const { return keep_alive_; }
    // Set from the response: the server side may serve a further request. Clear it when the
    // response body was not read to its end.
    void set_keep_alive(bool keep_alive) { keep_alive_ = keep_alive; }
    // The current connection goes through an upstream proxy.
    bool via_proxy() const { return via_proxy_; }

private:
    // Makes `connection` (or null) current, deleting a previous one; a stop already
    // requested shuts the new one down at once.
    void set_current(ServerConnection* connection);
    // Takes a pooled connection to `connected` for (target, user) and makes it current.
    bool take_pooled(const Address& connected, const Address& target, const std::string& user);

    ServerConnection* current_ = nullptr;
    bool keep_alive_ = false;
    bool via_proxy_ = false;
    ConnectionPool& pool_;
    ProxyManager& proxies_;
    const RuntimeSettings& settings_;
    // Guards current_ against request_stop from another thread.
    CriticalSection current_lock_;
    std::atomic<bool> stop_requested_{false};
};

}  // namespace vesk
