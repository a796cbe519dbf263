#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/io/address.h"
#include "foundation/runtime/keyed_idle_pool.h"
#include "server/server_connection.h"

namespace vesk {

class TimerService;

// Idle server connections kept for reuse, keyed by the address they are connected to and
// the user they serve; connections of one key are handed out oldest first. A sweep every
// second closes connections idle too long: every 8th run looks at their idle time in runs
// since they were put back (60, or 30 for one the server closed or sent something on).
// ticks() is the number of sweep runs since the pool was made or last cleared. Shared by
// every worker thread and the timer thread; every operation may be called from any thread.
//
// The pool's lock is held while connections are deleted, which hands their counts to the
// traffic logger: the pool's lock comes before the logger's. The sweep job is scheduled only
// when none is, which is never the case while handlers run.
class ConnectionPool : public KeyedIdlePool<ServerConnection> {
public:
    // From this many pooled connections on, the sweep's idle limits are halved.
    static constexpr size_t kCrowded = 301;

    // An empty pool whose sweep job goes to `timers` (null: the process-wide service).
    explicit ConnectionPool(TimerService* timers = nullptr);
    // clear().
    ~ConnectionPool();

    // The process-wide pool, built on first use.
    static ConnectionPool& instance();

    // The oldest healthy pooled connection to `connected` for `user`, marked fresh, now owned
    // by the caller; null when there is none. Pooled connections of that key that the server
    // closed or that have bytes waiting are deleted on the way (DEBUG line each). Starts the
    // sweep job when none is scheduled.
    ServerConnection* take(const Address& connected, const std::string& user);
    // Takes ownership of `connection` (null is ignored): hands its counts to the traffic
    // logger, then deletes it when it is not connected or has bytes waiting, otherwise keeps
    // it under its key. Starts the sweep job when none is scheduled.
    void put(ServerConnection* connection);
    // Counts the run, and on every 8th closes the connections idle beyond the limits.
    void sweep() override;
    // Cancels the sweep job, deletes every pooled connection and counts sweep runs from 0
    // again. Server shutdown.
    void clear();

    // The key of a connection: the connected address text, ";", the user.
    static std::string key_of(const Address& connected, const std::string& user);
};

}  // namespace vesk
