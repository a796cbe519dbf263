/*
 * Runs a request handler on a thread of its own, then passes it to the waiter if it waits for its
 * client.
 */
#include "server/client_job.h"

#include "server/client_waiter.h"
#include "server/request_handler.h"

namespace vesk {

ClientJob::ClientJob(std::unique_ptr<RequestHandler> handler, ClientWaiter* waiter)
    : Thread("Request Handler"), handler_(std::move(handler)), waiter_(waiter) {}

ClientJob::~ClientJob() = default;

int ClientJob::run() {
    // Runs without the lock, so that request_stop can reach the handler meanwhile.
    handler_->run();
    ScopedLock guard(lock_);
    if (handler_->waits_for_client() && !stop_requested()) waiter_->park(handler_);
    return 0;
}

void ClientJob::request_stop() {
    // Set before locking, so that a run() yet to test it does not park.
    Thread::request_stop();
    ScopedLock guard(lock_);
    if (handler_) handler_->request_stop();
}

void ClientJob::report_exception(const std::string& text) {
    ScopedLock guard(lock_);
    if (handler_) handler_->report_exception(text);
}

}  // namespace vesk
