#pragma once

#include <string>

#include "foundation/io/address.h"
#include "foundation/runtime/keyed_idle_pool.h"
#include "server/ftp_gateway_client.h"

namespace vesk {

class TimerService;

// Idle logged-in FTP clients kept between requests, under the key of their server and proxy
// user, handed out only for the same credentials. A sweep every 1900 ms deletes clients idle
// too long. Every operation may be called from any thread. Clients are deleted outside the
// pool's lock.
class FtpConnectionPool : public KeyedIdlePool<FtpClient> {
public:
    // An empty pool whose sweep job goes to `timers` (null: the process-wide service).
    explicit FtpConnectionPool(TimerService* timers = nullptr);
    // clear().
    ~FtpConnectionPool();

    // The process-wide pool.
    static FtpConnectionPool& instance();

    // The first pooled client of the server and proxy user that logged in with exactly these
    // credentials, now owned by the caller; null when there is none. Clients of that key whose
    // control connection shows the server's close are deleted on the way. Starts the sweep
    // job when none is scheduled.
    FtpClient* take(const Address& server, const std::string& proxy_user, const std::string& user,
                    const std::string& password);
    // Takes ownership of client (null is ignored): deletes it without a control connection,
    // otherwise stamps it with the current ticks and keeps it. Starts the sweep job when none
    // is scheduled.
    void put(FtpClient* client);
    // Ticks += 2, then deletes the clients idle beyond the limit (30 ticks with at most 100
    // clients, 15 with at most 200, otherwise 0).
    void sweep() override;
    // Cancels the sweep job and deletes every pooled client. Server shutdown.
    void clear();
};

}  // namespace vesk
