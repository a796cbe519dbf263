#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/io/address.h"
#include "foundation/io/buffered_stream.h"
#include "foundation/io/socket_splicer.h"
#include "foundation/io/tcp_stream.h"
#include "foundation/runtime/critical_section.h"
#include "foundation/runtime/thread.h"
#include "foundation/web/http_request.h"
#include "foundation/web/http_response.h"
#include "foundation/web/url.h"
#include "server/admin_request.h"
#include "server/client_keep_alive.h"
#include "server/head_deadline_stream.h"
#include "server/proxy_services.h"
#include "server/request_context.h"

namespace vesk {

class HtmlFilterChain;
class RequestHeadScanner;
class HttpMessage;
class ServerConnectionHandle;
class Stream;
struct AccessRules;
struct FilterVerdict;

// The states of a request handler; one pass 0..6 serves one forwarded request.
enum RequestState : int32_t {
    kReadingRequestHeaders = 0,
    kFilteringRequestHeaders = 1,
    kProcessingRequest = 2,
    kPumpingRequest = 3,
    kReadingResponseHeaders = 4,
    kFilteringResponseHeaders = 5,
    kPumpingResponse = 6,
    kTunneling = 7,
    kFtpGateway = 8,
    kAbortingServerConnection = 9,
    kDone = 10,
};

// The name of a state ("Reading request headers", ...), "Unknown state" for other numbers.
const char* request_state_text(int32_t state);

// Longest request body the proxy reads into memory for itself (administration forms).
constexpr std::size_t kMaxRequestBodyInMemory = 1024 * 1024;

// Serves one accepted client connection from its first request to its close: reads requests,
// passes them through the filters, forwards them to the origin (or an upstream proxy, or the
// FTP gateway), tunnels CONNECT, answers requests addressed to the proxy itself, and relays
// the answers. It is a Thread job of the handler pool and the RequestContext of its requests.
// Everything runs on the pool worker that executes it, except request_stop.
class RequestHandler : public Thread, public RequestContext {
public:
    // Takes the accepted socket (closed with the handler) and serves it with the settings and
    // services given, which outlive the handler. Client time-outs come from the settings'
    // client time-out.
    explicit RequestHandler(SocketHandle socket, const ProxyServices& services = process_services());
    // Returns the server connection to the pool (closed unless kept alive), closes the client.
    ~RequestHandler() override;

    // Serves the connection until the state is "Done" or a stop is requested, or, when the
    // handler returns when idle, until an answer is out and no whole request head waits in
    // what the client sent: waits_for_client() then tells that the connection lives on. A
    // later run goes on with the next request; the handler keeps what lasts for the whole
    // connection (its server side among it) in between.
    int run() override;
    // From another thread: sets the stop flag and shuts both sides down, so that a blocked
    // read, write, connect or tunnel wait of the worker ends at once.
    void request_stop() override;
    // ERROR "Exception in " + name + " (" + state text + ")" [+ ": " + text].
    void report_exception(const std::string& text) override;

    // Whether run ends between requests instead of waiting for the next one on the socket
    // (off when built). Set by whoever runs the handler, before run.
    void set_returns_when_idle(bool on) { returns_when_idle_ = on; }
    // The last run ended to wait for the client's next request.
    bool waits_for_client() const { return waits_for_client_; }
    // Gives the bytes that arrived while the connection waited for its request (the whole
    // head, or what came before the client closed or overran the head limit): the next run
    // reads its request from them, then from the socket. Not while the handler runs.
    void deliver_request(std::string bytes);
    // Moves out what the client sent that no request has read yet. Not while the handler runs.
    std::string take_unread_input();
    // The client's socket, to be watched while the handler does not run; still owned here.
    SocketHandle client_socket_handle() const { return client_socket_.socket(); }
    // How long the client may keep the connection silent, in milliseconds (-1: no limit):
    // the client time-out, shortened after an answer whose end the server could not tell.
    int32_t client_read_timeout() const { return client_socket_.read_timeout(); }

private:
    // The door of the proxy's own pages to the request being served.
    class AdminDoor;

    // RequestContext, for the request's filter objects.
    Url& request_url() override { return url_; }
    Url& referrer_url() override { return referrer_; }
    std::string user() override { return user_; }
    std::string request_content_type() override;
    std::string response_content_type() override;
    ContentKind content_class() override { return content_class_; }
    std::string content_type_text() override { return content_type_text_; }
    bool is_local(const Url& url) override;
    std::string absolute_url(const std::string& text) override;
    std::string local_path(const Url& url) override;
    // Logs INFO "Content category: " + name when the name is not empty and new.
    void set_category(const std::string& name) override;

    // Stores the state and its text.
    void set_state(int32_t state);
    // set_state(if_true) when the flag is set, else set_state(if_false).
    void set_state_if(bool flag, int32_t if_true, int32_t if_false) { set_state(flag ? if_true : if_false); }
    // The state in which the connection goes on after a page's outcome.
    void follow(AdminOutcome outcome);

    // The client address text: the peer's dotted address without the port.
    const std::string& client_host() const { return client_address_.host; }

    // Access control (request_handler_access.cpp). admit answers a refusal itself (the body
    // read away; 403 and close, or 401/407 and next_request in `refusal`) and gives false;
    // check_access then follows the refusal.
    bool admit(int32_t level, AdminOutcome& refusal);
    bool check_access(int32_t level);
    // The address lists, users and logins of the handler's settings and services.
    AccessRules access_rules();

    // Canned answers; each true when the whole answer reached the client.
    bool send_connect_ok();
    bool send_page(const std::string& body, const std::string& content_type);
    // The streamed page of AdminRequest::send_chunked_page; true when it went out whole and
    // write_body gave true.
    bool send_chunked_page(const std::function<bool(Stream& body)>& write_body);
    bool send_redirect(const std::string& location);
    bool send_login_request();
    bool send_error_page(int32_t status, const std::string& detail);
    // Sends the redirect, then "Reading request headers" or "Aborting server connection".
    void redirect_and_finish(const std::string& location);
    // Serves the web-root file of the local request URL (404 when there is none).
    AdminOutcome serve_local_file();

    // Reads and drops the request body; true when it ended cleanly. A body already read or
    // dropped is not read again, so that a page and a refusal may both call it.
    bool discard_request_body();
    // Reads the request body into text (at most kMaxRequestBodyInMemory bytes; a longer body
    // is answered 413 and gives false); true when it was read whole ("" once consumed).
    bool read_request_body(std::string& text);
    // Reads and drops the response body from the server; true when it ended cleanly.
    bool discard_response_body();
    // Sends a head to the client (HTTP log "Sent response"), or with flush off leaves it in
    // the client writer for the body to follow in the same send; false after ERROR
    // "Error sending response headers to " + client address.
    bool send_response_headers(HttpMessage& message, bool flush = true);

    // States.
    void read_request_headers();
    void filter_request_headers();
    void process_request();
    void forward_request();
    void pump_request();
    void read_response();
    void filter_response_headers();
    void pump_response();
    void tunnel();
    // ERROR "Tunneling is disabled for port " + port and a 400; the connection goes on.
    void refuse_tunnel();
    void ftp_gateway();
    void abort_server_connection();

    // What is still unread on the connection when a chain's verdict is taken.
    enum class Unread { request_body, response };
    // Turns a chain's verdict into the next state: go on with go_on_state (true), abort the
    // server connection, or redirect the client after dealing with what is unread.
    bool follow_verdict(const FilterVerdict& verdict, Unread unread, int32_t go_on_state);

    // HTTP routines.
    bool read_request();
    bool refuse_head();
    bool normalise_request_url();
    bool send_request_headers();
    bool send_request_head(HttpMessage& message);
    bool read_response_head();
    void prepare_response_headers(bool keep_length);
    // Sends the prepared head and the body; straight_from_server says that body is the
    // server's body reader itself, which no stage reads, so that it may be spliced.
    bool relay_response(Stream& body, bool keep_length, bool straight_from_server = false);
    // No body goes to the client, or the server reader holds all of a body whose length the
    // prepared head keeps.
    bool answer_is_buffered();
    // The head as prepared keeps the server's length and coding, and enough of the body is
    // still unread on the server connection to be worth a splice.
    bool body_can_be_spliced();
    // Sends what the server reader holds of the body, then splices the rest from the server
    // socket to the client socket; unspliced gets a reader of whatever the splice left (the
    // server ended or failed early). False when the client side failed.
    bool splice_body(Stream& writer, std::unique_ptr<Stream>& unspliced);
    bool send_chunked_head();
    bool pump_html(Stream& body, HtmlFilterChain& html);
    void close_server_side();
    bool connect_to_server();
    void start_answer(int32_t major, int32_t minor, int32_t status);
    // Writes the body of an answer built here (left out when the answer has none, as for
    // HEAD) and flushes the client writer; false on a failed write.
    bool write_answer_body(const std::string& body);
    void update_content_class_from_url();
    void update_content_class_from_response();
    bool tunnel_copy(SocketStream& from, SocketStream& to, uint32_t& count);
    // Hands a request addressed to the proxy itself to the pages, and follows their outcome.
    void dispatch_local();
    void set_tunnel_socket(TcpStream* socket);
    // The rule by which addresses are told to be the proxy's own, from the runtime values.
    LocalAddressRule local_address_rule() const;
    // True when the run should end to wait for the client, since no whole head is buffered
    // and none arrived within a short linger.
    bool next_request_waits();
    // Waits briefly for the client's next request head, adding what arrives to bytes and
    // scanner; true when the head is whole (or refused), so that the request reader takes over.
    bool await_next_head(std::string& bytes, RequestHeadScanner& scanner);
    // Reads response heads up to the final one, within the server time-out, at most
    // kMaxInterimAnswers of them and while the client stays; false (logged) when it gave up.
    bool read_final_response_head();

    ProxyServices services_;
    RuntimeSettings& settings_;
    int32_t state_ = kReadingRequestHeaders;
    std::string state_text_ = "Initializing";
    TcpStream client_socket_;
    HeadDeadlineStream client_input_;
    // Moves bodies that nothing reads; its pipe lasts while the connection is served.
    SocketSplicer splicer_;
    std::unique_ptr<ServerConnectionHandle> server_side_;
    BufferedStream client_reader_;
    BufferedStream client_writer_;
    BufferedStream server_reader_;
    BufferedStream server_writer_;
    Address client_address_;
    Address target_address_;
    std::string user_;
    Url url_;
    Url referrer_;
    HttpRequest request_;
    HttpResponse response_;
    std::string content_type_text_;
    ContentKind content_class_ = kContentAny;
    // The server side's keep-alive is the ServerConnectionHandle's own.
    ClientKeepAlive client_keep_alive_;
    bool local_ = false;
    bool filtering_ = false;
    // The request body was read or dropped by discard_request_body or read_request_body.
    bool request_body_consumed_ = false;
    // The client's request is below HTTP/1.1 (the request head goes out as 1.1, so its own
    // version no longer tells).
    bool old_client_ = false;
    bool started_ = false;
    bool returns_when_idle_ = false;
    bool waits_for_client_ = false;
    // The next request head was delivered whole (or as what the reader will refuse).
    bool request_delivered_ = false;
    // The tunnel socket while a tunnel runs, so that request_stop can wake it; guarded by
    // tunnel_lock_ against the end of the tunnel.
    TcpStream* tunnel_socket_ = nullptr;
    CriticalSection tunnel_lock_;
};

}  // namespace vesk
