#include "server/client_waiter.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/tick_count.h"
#include "foundation/text/stopwatch.h"
#include "foundation/web/http_message.h"
#include "server/request_handler.h"
#include "server/request_head_scanner.h"

namespace vesk {

namespace {

// How often the time-outs are looked at: a connection may outlive its time by this much.
constexpr uint32_t kCheckPeriodMs = 100;

// The waiter's thread: rounds of work until it is no longer wanted.
class ClientWaiterThread : public Thread {
public:
    ClientWaiterThread(ClientWaiter* waiter, const std::atomic<bool>* wanted)
        : Thread("Client Waiter"), waiter_(waiter), wanted_(wanted) {}

    int run() override {
        while (wanted_->load()) waiter_->wait_once(-1);
        return 0;
    }

private:
    ClientWaiter* waiter_;
    const std::atomic<bool>* wanted_;
};

}  // namespace

struct ClientWaiter::Held {
    uint64_t key = 0;
    // An accepted connection keeps its socket here until a handler is made for it; a
    // kept-alive one is its handler.
    std::unique_ptr<SocketStream> socket;
    std::unique_ptr<RequestHandler> handler;
    // What arrived of the next request, and how far that is.
    std::string bytes;
    RequestHeadScanner scanner;
    // When the connection began to wait, or when its first byte came: its time runs from there.
    uint32_t since = 0;
    // How long it may take; 0 for no limit.
    uint32_t timeout_ms = 0;

    SocketHandle fd() const { return handler ? handler->client_socket_handle() : socket->socket(); }
};

ClientWaiter::ClientWaiter(Dispatch dispatch, const ProxyServices& services, TickSource ticks)
    : dispatch_(std::move(dispatch)), services_(services), ticks_(ticks), overload_(ticks) {}

ClientWaiter::~ClientWaiter() { stop(); }

uint32_t ClientWaiter::now() const { return ticks_ ? ticks_() : tick_count(); }

bool ClientWaiter::start(const Limits& limits) {
    if (!open(limits)) return false;
    thread_wanted_.store(true);
    if (thread_.start(new ClientWaiterThread(this, &thread_wanted_), kPriorityNormal)) return true;
    thread_wanted_.store(false);
    close();
    return false;
}

void ClientWaiter::stop() {
    thread_wanted_.store(false);
    poller_.wake();
    thread_.join();
    close();
}

bool ClientWaiter::open(const Limits& limits) {
    if (!poller_.is_open()) return false;
    limits_ = limits;
    limits_.capacity = std::max<size_t>(limits.capacity, 1);
    last_check_ = now();
    ScopedLock guard(lock_);
    open_ = true;
    return true;
}

void ClientWaiter::close() {
    std::vector<Held> arrived;
    {
        ScopedLock guard(lock_);
        open_ = false;
        arrived.swap(incoming_);
    }
    for (auto& [key, place] : places_) poller_.remove(place.at->fd());
    places_.clear();
    accepted_.clear();
    kept_alive_.clear();
}

void ClientWaiter::add_accepted(SocketHandle socket) {
    Held held;
    held.socket = std::make_unique<SocketStream>(socket);
    {
        ScopedLock guard(lock_);
        if (!open_) return;
    }
    // A client mostly sends its request right behind its connect: when the whole head is
    // here already, the connection goes to the pool from here, and the waiter's thread is not
    // woken for it. The waiter reads on from what came so far.
    RequestHeadScanner scanner;
    switch (read_arrived(socket, held.bytes, scanner)) {
        case Arrival::head_ready:
            start_handler(std::make_unique<RequestHandler>(held.socket->release(), services_), std::move(held.bytes));
            return;
        case Arrival::closed:
            if (!held.bytes.empty()) {
                start_handler(std::make_unique<RequestHandler>(held.socket->release(), services_),
                              std::move(held.bytes));
            }
            return;
        case Arrival::failed:
            return;
        case Arrival::more_needed:
            break;
    }
    {
        ScopedLock guard(lock_);
        if (!open_) return;
        incoming_.push_back(std::move(held));
    }
    poller_.wake();
}

void ClientWaiter::start_handler(std::unique_ptr<RequestHandler> handler, std::string bytes) {
    handler->set_returns_when_idle(true);
    handler->deliver_request(std::move(bytes));
    ScopedLock guard(dispatch_lock_);
    if (!dispatch_(std::move(handler))) overload_.count_drop();
}

bool ClientWaiter::park(std::unique_ptr<RequestHandler>& handler) {
    {
        ScopedLock guard(lock_);
        if (!open_) return false;
        Held held;
        held.bytes = handler->take_unread_input();
        held.handler = std::move(handler);
        incoming_.push_back(std::move(held));
    }
    poller_.wake();
    return true;
}

size_t ClientWaiter::held_count() {
    ScopedLock guard(lock_);
    return incoming_.size() + accepted_.size() + kept_alive_.size();
}

void ClientWaiter::wait_once(int32_t max_wait_ms) {
    adopt_incoming();
    // A failed wait (which a sound poller never has) must not turn the loop into a spin.
    if (!poller_.wait(next_wait(max_wait_ms), ready_)) sleep_ms(kCheckPeriodMs);
    for (uint64_t key : ready_) read_from(key);
    const uint32_t at = now();
    if (at - last_check_ >= kCheckPeriodMs) {
        last_check_ = at;
        close_expired(at);
    }
    ScopedLock guard(dispatch_lock_);
    overload_.flush_due();
}

int32_t ClientWaiter::next_wait(int32_t max_wait_ms) {
    int32_t wait = max_wait_ms;
    auto shorten = [&wait](int32_t ms) {
        if (ms >= 0 && (wait < 0 || ms < wait)) wait = ms;
    };
    if (!places_.empty()) shorten(static_cast<int32_t>(kCheckPeriodMs));
    ScopedLock guard(dispatch_lock_);
    shorten(overload_.ms_until_due());
    return wait;
}

void ClientWaiter::adopt_incoming() {
    std::vector<Held> arrived;
    {
        ScopedLock guard(lock_);
        arrived.swap(incoming_);
    }
    for (Held& held : arrived) hold(std::move(held));
}

void ClientWaiter::hold(Held held) {
    while (places_.size() >= limits_.capacity) evict_oldest();
    held.key = next_key_++;
    held.since = now();
    held.timeout_ms = limits_.timeout_ms;
    if (held.handler) {
        const int32_t own = held.handler->client_read_timeout();
        held.timeout_ms = own < 0 ? 0 : static_cast<uint32_t>(own);
    }
    // A connection that cannot be watched is closed (by held's end) rather than forgotten.
    if (!poller_.add(held.fd(), held.key)) return;
    HeldList& list = held.handler ? kept_alive_ : accepted_;
    list.push_back(std::move(held));
    const Place place{&list, std::prev(list.end())};
    Held& added = *place.at;
    places_.emplace(added.key, place);
    if (!added.bytes.empty() && added.scanner.feed(added.bytes) != RequestHeadScanner::Verdict::incomplete) {
        hand_over(place);
    }
}

void ClientWaiter::read_from(uint64_t key) {
    auto found = places_.find(key);
    if (found == places_.end()) return;
    const Place place = found->second;
    Held& held = *place.at;
    const bool had_none = held.bytes.empty();
    const Arrival arrival = read_arrived(held.fd(), held.bytes, held.scanner);
    if (had_none && !held.bytes.empty()) held.since = now();
    switch (arrival) {
        case Arrival::head_ready:
            hand_over(place);
            return;
        case Arrival::more_needed:
            return;
        case Arrival::closed:
            // What came before the close is the request reader's to judge; nothing at
            // all is nothing to serve.
            if (held.bytes.empty()) {
                discard(place);
            } else {
                hand_over(place);
            }
            return;
        case Arrival::failed:
            discard(place);
            return;
    }
}

ClientWaiter::Held ClientWaiter::release(Place place) {
    poller_.remove(place.at->fd());
    Held held = std::move(*place.at);
    places_.erase(held.key);
    place.list->erase(place.at);
    return held;
}

void ClientWaiter::hand_over(Place place) {
    Held held = release(place);
    std::unique_ptr<RequestHandler> handler = std::move(held.handler);
    if (!handler) handler = std::make_unique<RequestHandler>(held.socket->release(), services_);
    start_handler(std::move(handler), std::move(held.bytes));
}

void ClientWaiter::discard(Place place) { release(place); }

void ClientWaiter::evict_oldest() {
    HeldList& list = kept_alive_.empty() ? accepted_ : kept_alive_;
    discard(places_.at(list.front().key));
}

void ClientWaiter::close_expired(uint32_t at) {
    for (HeldList* list : {&accepted_, &kept_alive_}) {
        for (auto held = list->begin(); held != list->end();) {
            auto next = std::next(held);
            if (held->timeout_ms > 0 && at - held->since >= held->timeout_ms) {
                if (!held->bytes.empty()) {
                    log_error("Request head not received in time from " + peer_address(held->fd()).to_string());
                }
                discard(places_.at(held->key));
            }
            held = next;
        }
    }
}

}  // namespace vesk
