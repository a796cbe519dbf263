#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "foundation/io/address.h"
#include "foundation/io/listen_socket.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/thread.h"
#include "server/client_waiter.h"
#include "server/configuration.h"
#include "server/handler_pool.h"
#include "server/server_control.h"

namespace vesk {

class RequestHandler;
class Server;

// The server's side of the configuration watcher's requests.
class ServerControlImpl : public ServerControl {
public:
    explicit ServerControlImpl(Server* server) : server_(server) {}

    bool sync_toggles() override;
    bool save_filters() override;
    bool save_whitelist() override;
    bool restart() override;

private:
    Server* server_;
};

// The proxy's main object and its "Listener" thread: loads the configuration,
// installs the main log, brings every process-wide component up in order, binds
// the listening socket, hands each accepted connection to the client waiter,
// which gives it to the handler pool as a request handler once its request has
// arrived, and takes everything down in order on the way out. A reload runs the
// shutdown and the start-up again inside the same run.
class Server : public Thread {
public:
    // Given the configuration path and the verbose and reset flags. Builds the
    // handler pool of 30 (and so the timer service) and raises the process's
    // descriptor limit as far as it may go. Any thread.
    Server(const std::string& config_path, bool verbose, bool reset_block_cache);
    // Stops all handlers; the server must not be running.
    ~Server() override;

    // The whole life of the server, on the thread that runs it. Gives 0 when it
    // ended after a stop request. A run that could not bind its address, or
    // that gave up after 31 failed accepts in a row, ends the process with exit
    // code 1 once its shutdown is done.
    int run() override;
    // Logs INFO "Termination requested", sets the stop flag and wakes the accept
    // loop. Any thread.
    void request_stop() override;

    // The text by which clients reach a proxy bound to the address: host and
    // port when the host is neither empty nor "*", else the machine's own
    // address and the port. Any thread.
    static std::string self_address(const Address& bound);
    // The state file: the data directory joined with "state". Server thread.
    std::string state_file_path() const;
    // Makes the run reload: sets the reload request and wakes the accept loop.
    // Any thread (the watcher calls it on the timer thread).
    void request_reload();

    // The server's parts, for the watcher's requests and the tests.
    Configuration& configuration() { return configuration_; }
    HandlerPool& handler_pool() { return handler_pool_; }

private:
    void load_configuration();
    // One start-up, accept loop and shutdown.
    void run_once();
    void apply_settings();
    void log_settings();
    void start_components();
    void stop_components();
    // False when the address could not be bound (ERROR logged).
    bool bind_listening_socket();
    // Starts the client waiter and accepts; false when the waiter could not start
    // (ERROR logged) or the accept loop gave up.
    bool serve_clients();
    // False when it gave up after too many failed accepts in a row.
    bool accept_loop();
    // The client waiter's way into the handler pool; false when the pool dropped
    // the connection because it was overloaded.
    bool dispatch_client(std::unique_ptr<RequestHandler> handler);
    // Wakes a blocked accept; safe against the socket being replaced.
    void wake_accept();
    void close_listening_socket();
    // The state file steps of the start-up and the shutdown.
    void load_state();
    void save_state();

    ServerControlImpl control_;
    bool verbose_;
    bool reset_block_cache_;
    std::string config_path_;
    std::atomic<bool> reload_{false};
    // The last run_once could not bind, or gave up accepting.
    bool run_failed_ = false;
    // Guards the replacement of the listening socket against wake_accept.
    CriticalSection socket_lock_;
    std::unique_ptr<ListenSocket> listen_socket_;
    HandlerPool handler_pool_;
    // Declared after the pool, which it dispatches into: it is destroyed first.
    ClientWaiter client_waiter_;
    // The most connections the waiter holds, from the descriptor limit.
    size_t waiting_clients_limit_;
    Configuration configuration_;
};

}  // namespace vesk
