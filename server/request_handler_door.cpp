/*
 * Lets local pages answer through the handler without touching its state. dispatch_local lends a
 * door to the page dispatcher; the page's calls read or write on the client connection at once,
 * and the outcome it returns goes to follow, which turns it into the handler's next state.
 */
#include "server/request_handler.h"

namespace vesk {

// The handler's routines as the pages see them; the endings of each answer become outcomes,
// which the handler follows when the page returns.
class RequestHandler::AdminDoor : public AdminRequest {
public:
    explicit AdminDoor(RequestHandler& handler) : handler_(handler) {}

    const HttpRequest& request() override { return handler_.request_; }
    const Url& url() override { return handler_.url_; }
    std::string user() override { return handler_.user_; }
    std::string client_address() override { return handler_.client_host(); }

    // Uses admit, not the handler's check_access, which would follow the refusal before the page
    // has returned.
    bool check_access(int32_t level, AdminOutcome& refusal) override { return handler_.admit(level, refusal); }
    // The body can be consumed only once: after discard_body, a refused check or an earlier read,
    // this returns true with an empty text.
    bool read_body(std::string& text) override { return handler_.read_request_body(text); }
    bool discard_body() override { return handler_.discard_request_body(); }

    AdminOutcome send_page(const std::string& body, const std::string& content_type) override {
        return answer_outcome(handler_.send_page(body, content_type), AdminOutcome::close);
    }
    AdminOutcome send_chunked_page(const std::function<bool(Stream& body)>& write_body) override {
        return answer_outcome(handler_.send_chunked_page(write_body), AdminOutcome::close);
    }
    AdminOutcome send_redirect(const std::string& location) override {
        return answer_outcome(handler_.send_redirect(location), AdminOutcome::abort);
    }
    AdminOutcome send_error_page(int32_t status, const std::string& detail) override {
        return answer_outcome(handler_.send_error_page(status, detail), AdminOutcome::close);
    }
    AdminOutcome send_login_request() override {
        return answer_outcome(handler_.send_login_request(), AdminOutcome::close);
    }
    // Already returns an outcome, so nothing is converted.
    AdminOutcome serve_local_file() override { return handler_.serve_local_file(); }

private:
    RequestHandler& handler_;
};

void RequestHandler::dispatch_local() {
    AdminDoor door(*this);
    follow(services_.local_pages->dispatch(door));
}

void RequestHandler::follow(AdminOutcome outcome) {
    switch (outcome) {
        case AdminOutcome::next_request: set_state(kReadingRequestHeaders); return;
        case AdminOutcome::close: set_state(kDone); return;
        case AdminOutcome::abort: set_state(kAbortingServerConnection); return;
    }
}

// For use outside a page, as when normalise_request_url rejects a scheme: the state changes here,
// since no dispatcher will follow an outcome.
void RequestHandler::redirect_and_finish(const std::string& location) {
    follow(answer_outcome(send_redirect(location), AdminOutcome::abort));
}

}  // namespace vesk
