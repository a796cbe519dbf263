#pragma once

#include <memory>
#include <string>

#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/thread.h"

namespace vesk {

class ClientWaiter;
class RequestHandler;

// The handler pool's job for a client connection whose request has arrived: runs its request
// handler on the worker, and when the handler ends its run to wait for the client's next
// request, hands it back to the client waiter, so that the pool, which deletes every job after
// its run, deletes only this wrapper. A handler that is done, stopped or failed goes with it.
class ClientJob : public Thread {
public:
    // Owns the handler; the waiter must outlive the job.
    ClientJob(std::unique_ptr<RequestHandler> handler, ClientWaiter* waiter);
    // Deletes the handler unless the waiter took it.
    ~ClientJob() override;

    // Runs the handler (an exception escapes to the worker's report), then parks it with the
    // waiter when it waits for its client and no stop was asked for. The pool's worker.
    int run() override;
    // Stops the handler as RequestHandler::request_stop does. Any thread.
    void request_stop() override;
    // The handler's report: ERROR "Exception in Request Handler (" + state + ")" ...
    void report_exception(const std::string& text) override;

private:
    std::unique_ptr<RequestHandler> handler_;
    ClientWaiter* waiter_;
    // Guards handler_ against request_stop while run hands it over.
    CriticalSection lock_;
};

}  // namespace vesk
