/*
 * Finds the server connection for a request in order of cost: the current one, one parked in the
 * pool, then a newly dialled one. connect runs that search; set_current and release are where
 * current_ changes, both under current_lock_. request_stop sets its flag before taking the same
 * lock, so a stop either finds the connection already published or is noticed when the next one
 * is. The worker thread reads current_ without the lock, as no other thread writes it.
 */
#include "server/server_connection_handle.h"

#include <vector>

#include "foundation/runtime/log_proxy.h"
#include "foundation/web/url.h"
#include "server/connection_pool.h"
#include "server/proxy_manager.h"
#include "server/runtime_settings.h"

namespace vesk {

ServerConnectionHandle::ServerConnectionHandle(ConnectionPool* pool, ProxyManager* proxies,
                                               const RuntimeSettings* settings)
    : pool_(pool ? *pool : ConnectionPool::instance()),
      proxies_(proxies ? *proxies : ProxyManager::instance()),
      settings_(settings ? *settings : process_settings()) {}

ServerConnectionHandle::~ServerConnectionHandle() { release(); }

// Takes ownership of connection, which must not be the one already current, since the previous one
// is deleted.
void ServerConnectionHandle::set_current(ServerConnection* connection) {
    ServerConnection* previous;
    {
        ScopedLock guard(current_lock_);
        previous = current_;
        current_ = connection;
        // A stop that came before this connection was published found nothing to shut down, so it
        // is applied here, before the caller can block in a connect.
        if (connection && stop_requested_.load()) connection->shutdown();
    }
    // Deleted outside the lock, because the destructor hands over traffic counts and closes the
    // socket, and request_stop need not wait for that.
    delete previous;
}

void ServerConnectionHandle::request_stop() {
    // Set before the lock is taken: in the other order a connection published just after the
    // unlock would miss the stop.
    stop_requested_.store(true);
    ScopedLock guard(current_lock_);
    if (current_) current_->shutdown();
}

bool ServerConnectionHandle::is_reusable() {
    return keep_alive_ && current_ && current_->is_connected() && !current_->has_data_waiting();
}

void ServerConnectionHandle::release() {
    if (!current_) return;
    ServerConnection* connection = current_;
    {
        // Unpublished before it goes to the pool, so that a later request_stop cannot shut down a
        // connection this handle no longer owns.
        ScopedLock guard(current_lock_);
        current_ = nullptr;
    }
    if (!keep_alive_ || stop_requested_.load()) connection->close();
    // The flag belongs to the connection given away; the next one counts as not reusable until its
    // own response sets it again.
    keep_alive_ = false;
    pool_.put(connection);
}

bool ServerConnectionHandle::take_pooled(const Address& connected, const Address& target,
                                         const std::string& user) {
    ServerConnection* connection = pool_.take(connected, user);
    if (!connection) return false;
    set_current(connection);
    // The pool is asked for connected address and user only, so the connection may have served
    // another target; retarget then hands over the old counts and sets the new origin.
    connection->retarget(connected, target, user);
    if (global_log.takes_lines()) log_debug("Reusing pooled connection to " + connected.to_string());
    return true;
}

bool ServerConnectionHandle::connect(const Address& target, const std::string& user) {
    if (is_reusable() && current_->target_address().equals(target) && current_->user() == user) {
        if (global_log.takes_lines()) {
            log_debug("Reusing current connection to " + current_->connected_address().to_string());
        }
        return true;
    }

    via_proxy_ = false;
    bool direct = true;
    std::vector<Address> proxies;
    if (settings_.forwarding_switch.load()) {
        Url url("http://" + target.to_string() + "/", false);
        proxies_.select_proxies(url, proxies, direct);
    }
    if (!proxies.empty()) {
        via_proxy_ = true;
        // A connection to a proxy can serve other targets, so the current one is kept if it leads
        // to one of the selected proxies.
        if (is_reusable()) {
            for (const Address& proxy : proxies) {
                if (current_->retarget(proxy, target, user)) {
                    log_debug("Reusing current connection to " + proxy.to_string());
                    return true;
                }
            }
        }
    }

    // Pooled before the searches below, so a kept-alive connection can be found again by
    // take_pooled.
    release();
    if (stop_requested_.load()) {
        set_current(new ServerConnection(&settings_));
        return false;
    }

    if (via_proxy_) {
        // The pool is searched for each proxy before one is dialled: with proxies A and B and an
        // idle connection only to B, B is used and A is not tried.
        for (const Address& proxy : proxies) {
            if (take_pooled(proxy, target, user)) return true;
        }
        for (const Address& proxy : proxies) {
            // Made current before connecting, so that request_stop can wake the blocked connect;
            // it also deletes the failed attempt before it.
            set_current(new ServerConnection(&settings_));
            if (current_->connect(proxy, target, user)) {
                proxies_.update_rank(proxy, 1);
                return true;
            }
            // A connect cut short by our own stop says nothing about the proxy.
            if (stop_requested_.load()) return false;
            proxies_.update_rank(proxy, -1);
        }
        // The last failed connection stays current, so the caller can still read its error.
        if (!direct) return false;
        via_proxy_ = false;
    }

    if (take_pooled(target, target, user)) return true;
    set_current(new ServerConnection(&settings_));
    return current_->connect(target, target, user);
}

size_t ServerConnectionHandle::read(void* buffer, size_t count) {
    return current_ ? current_->read(buffer, count) : 0;
}

size_t ServerConnectionHandle::write(const void* buffer, size_t count) {
    return current_ ? current_->write(buffer, count) : 0;
}

void ServerConnectionHandle::close() {
    if (current_) current_->close();
}

int ServerConnectionHandle::error_code() { return current_ ? current_->error_code() : 666; }

std::string ServerConnectionHandle::error_text(int code) {
    return current_ ? current_->error_text(code) : Stream::error_text(code);
}

}  // namespace vesk
