#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/io/socket_poller.h"
#include "foundation/io/socket_stream.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/thread.h"
#include "server/overload_report.h"
#include "server/proxy_services.h"

namespace vesk {

class RequestHandler;

// Holds the client connections that have no request for a worker: accepted connections until
// their first request head has arrived, and kept-alive connections between requests. One
// thread (the "Client Waiter") watches all of them in one poller and reads what arrives into
// each connection's own buffer; a connection goes to the handler pool only when its request
// head is whole, or one the handler will refuse, or the client closed after sending part of
// one. A client that closes without sending anything is closed here. The client time-out
// applies as the handler applied it (for a kept-alive connection, its handler's client read
// time-out): a connection silent for that long is closed without a word; a head not whole
// that long after its first byte is closed with ERROR "Request head not received in time
// from " + the client address. When the waiter is full, the oldest kept-alive connection is
// closed first, else the oldest accepted one. Dispatches that the pool drops are reported by
// an OverloadReport.
class ClientWaiter {
public:
    // Takes a connection whose request has arrived to the pool; false when the pool dropped
    // it because it was overloaded. Called on the waiter's thread.
    using Dispatch = std::function<bool(std::unique_ptr<RequestHandler>)>;
    using TickSource = uint32_t (*)();

    struct Limits {
        uint32_t timeout_ms = 0;  // the client time-out; 0 for none
        size_t capacity = 1;      // connections held at most
    };

    // Handlers for accepted connections are made with the services given, which outlive the
    // waiter; ticks gives milliseconds (the system tick count when null). The waiter is
    // closed until open or start.
    explicit ClientWaiter(Dispatch dispatch, const ProxyServices& services = process_services(),
                          TickSource ticks = nullptr);
    // Stops the thread and closes every connection held.
    ~ClientWaiter();
    ClientWaiter(const ClientWaiter&) = delete;
    ClientWaiter& operator=(const ClientWaiter&) = delete;

    // Opens the waiter with the limits and starts its thread. False when its poller could not
    // be made (nothing is started then). One thread at a time (the server thread).
    bool start(const Limits& limits);
    // Ends the thread, then closes every connection held (deleting the waiting handlers) and
    // refuses new ones until the next start. One thread at a time (the server thread).
    void stop();

    // Takes connections from now on, without a thread of its own: wait_once serves them.
    // False when the poller could not be made.
    bool open(const Limits& limits);
    // Closes every connection held and refuses new ones. Not while wait_once runs.
    void close();

    // Takes an accepted socket, which belongs to the waiter from now on (closed at once when
    // the waiter is closed). When the client's whole request head has arrived already, the
    // connection is dispatched at once, on the calling thread. Any thread.
    void add_accepted(SocketHandle socket);
    // Takes a handler that ended its run to wait for its client's next request, with what its
    // client sent beyond the last request: handler is empty afterwards. False, with handler
    // left as it was, when the waiter is closed. Any thread (a pool worker).
    bool park(std::unique_ptr<RequestHandler>& handler);

    // One round of the waiter's work: takes the connections handed in, waits at most
    // max_wait_ms (-1: until something happens, but no longer than the next time-out check)
    // for bytes, reads them, dispatches the connections whose request has arrived and
    // closes those whose time ran out. The waiter's thread, or a test instead of it.
    void wait_once(int32_t max_wait_ms);
    // Ends a wait_once under way at once. Any thread.
    void wake() { poller_.wake(); }

    // The connections held, those handed in but not yet taken included. The waiter's thread,
    // or a test instead of it.
    size_t held_count();

private:
    struct Held;
    using HeldList = std::list<Held>;
    struct Place {
        HeldList* list;
        HeldList::iterator at;
    };

    void adopt_incoming();
    // Removes the connection from the poller and the waiter's lists, and gives it out. The
    // place is a copy: the waiter's own entry goes on the way.
    Held release(Place place);
    void hold(Held held);
    void read_from(uint64_t key);
    void hand_over(Place place);
    // Gives the handler the bytes of its request and dispatches it; a drop is counted.
    void start_handler(std::unique_ptr<RequestHandler> handler, std::string bytes);
    void discard(Place place);
    void evict_oldest();
    void close_expired(uint32_t now);
    int32_t next_wait(int32_t max_wait_ms);
    uint32_t now() const;

    Dispatch dispatch_;
    ProxyServices services_;
    TickSource ticks_;
    SocketPoller poller_;
    OverloadReport overload_;
    // Dispatches come from the waiter's thread and from the thread that adds accepted
    // connections; this lock makes them one at a time, and guards overload_.
    CriticalSection dispatch_lock_;
    ThreadHandle thread_;
    // Cleared to end the thread; the wake-up that follows ends its wait.
    std::atomic<bool> thread_wanted_{false};
    Limits limits_;

    // Guards open_ and incoming_ against the threads that hand connections in.
    CriticalSection lock_;
    bool open_ = false;
    std::vector<Held> incoming_;

    // The waiter thread's own: the connections held, oldest first, by kind.
    HeldList accepted_;
    HeldList kept_alive_;
    std::unordered_map<uint64_t, Place> places_;
    uint64_t next_key_ = 1;
    uint32_t last_check_ = 0;
    std::vector<uint64_t> ready_;
};

}  // namespace vesk
