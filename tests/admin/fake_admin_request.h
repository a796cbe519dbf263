#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "foundation/io/string_stream.h"
#include "foundation/web/http_request.h"
#include "foundation/web/url.h"
#include "server/admin_request.h"

namespace vesk::test {

// One request to the proxy's pages, played without a connection: the head is parsed from
// text, the body is a given text, the access check grants or refuses as told, and the one
// answer a page gives is recorded.
class FakeAdminRequest : public AdminRequest {
public:
    // head: the request line and header lines, e.g. "GET http://vesk.test/filters HTTP/1.1\r\n".
    explicit FakeAdminRequest(const std::string& head, std::string body = "") : body_(std::move(body)) {
        StringStream text(head + "\r\n");
        request_.read_head(text);
        url_ = request_.url;
    }

    // What the door saw and answered.
    struct Answer {
        // "page", "stream", "redirect", "error", "login", "file" or "" before any answer.
        std::string kind;
        int32_t status = 0;
        std::string body;
        std::string content_type;
        std::string location;
    };

    const Answer& answer() const { return answer_; }
    int answers() const { return answer_count_; }
    bool body_consumed() const { return body_consumed_; }
    // The level of the last access check, -1 when there was none.
    int32_t checked_level() const { return checked_level_; }

    // How the fake behaves.
    std::string user_name = "127.0.0.1";
    std::string address = "127.0.0.1";
    bool administrator = true;
    // Whether answers reach the client.
    bool answers_go_out = true;

    const HttpRequest& request() override { return request_; }
    const Url& url() override { return url_; }
    std::string user() override { return user_name; }
    std::string client_address() override { return address; }

    bool check_access(int32_t level, AdminOutcome& refusal) override {
        checked_level_ = level;
        if (level == 0 || administrator) return true;
        discard_body();
        record("error", 403, "", "", "");
        refusal = AdminOutcome::close;
        return false;
    }
    bool read_body(std::string& text) override {
        text = body_consumed_ ? "" : body_;
        body_consumed_ = true;
        return true;
    }
    bool discard_body() override {
        body_consumed_ = true;
        return true;
    }

    AdminOutcome send_page(const std::string& body, const std::string& content_type) override {
        record("page", 200, body, content_type, "");
        return answer_outcome(answers_go_out, AdminOutcome::close);
    }
    // The body is written into memory; the answer's kind is "stream".
    AdminOutcome send_chunked_page(const std::function<bool(Stream& body)>& write_body) override {
        StringStream body;
        const bool written = write_body(body);
        record("stream", 200, body.text(), "", "");
        return answer_outcome(answers_go_out && written, AdminOutcome::close);
    }
    AdminOutcome send_redirect(const std::string& location) override {
        record("redirect", 302, "", "", location.empty() ? "/" : location);
        return answer_outcome(answers_go_out, AdminOutcome::abort);
    }
    AdminOutcome send_error_page(int32_t status, const std::string& detail) override {
        record("error", status, detail, "", "");
        return answer_outcome(answers_go_out, AdminOutcome::close);
    }
    AdminOutcome send_login_request() override {
        record("login", 401, "", "", "");
        return answer_outcome(answers_go_out, AdminOutcome::close);
    }
    AdminOutcome serve_local_file() override {
        discard_body();
        record("file", 200, url_.path(), "", "");
        return answer_outcome(answers_go_out, AdminOutcome::close);
    }

private:
    void record(const std::string& kind, int32_t status, const std::string& body, const std::string& type,
                const std::string& location) {
        answer_ = Answer{kind, status, body, type, location};
        ++answer_count_;
    }

    HttpRequest request_;
    Url url_;
    std::string body_;
    bool body_consumed_ = false;
    int32_t checked_level_ = -1;
    Answer answer_;
    int answer_count_ = 0;
};

}  // namespace vesk::test
