/*
 * Serves one client connection as a state machine: run() calls the method of the current state,
 * and that method picks the next one. A plain request is read, filtered and forwarded, and its
 * answer is filtered and sent back before the state returns to reading. CONNECT, FTP and local
 * requests branch off to their own paths, and failures lead to the aborting state or to Done. One
 * set of request, response and filter fields serves all requests of the connection, so
 * read_request_headers resets them each time.
 */
#include "server/request_handler.h"

#include <cstdio>

#include "filtering/block_cache.h"
#include "filtering/category_manager.h"
#include "filtering/crunch_log.h"
#include "filtering/external_filter_chain.h"
#include "filtering/file_type.h"
#include "filtering/filter_manager.h"
#include "filtering/html_filter_chain.h"
#include "filtering/http_filter_chain.h"
#include "filtering/raw_filter_chain.h"
#include "foundation/io/file_stream.h"
#include "foundation/io/file_system.h"
#include "foundation/io/path.h"
#include "foundation/io/resolver.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/text/stopwatch.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_token.h"
#include "foundation/web/html_tokenizer.h"
#include "foundation/web/url_matcher.h"
#include "foundation/web/whitelist.h"
#include "server/body_gate.h"
#include "server/ftp_gateway_stream.h"
#include "server/request_head_scanner.h"
#include "server/runtime_settings.h"
#include "server/server_connection.h"
#include "server/server_connection_handle.h"
#include "server/traffic_logger.h"

namespace vesk {

namespace {

constexpr size_t kTunnelPiece = 2048;
constexpr uint32_t kTunnelIdleExtraMs = 50;

}  // namespace

const char* request_state_text(int32_t state) {
    switch (state) {
        case kReadingRequestHeaders: return "Reading request headers";
        case kFilteringRequestHeaders: return "Filtering request headers";
        case kProcessingRequest: return "Processing request";
        case kPumpingRequest: return "Pumping request";
        case kReadingResponseHeaders: return "Reading response headers";
        case kFilteringResponseHeaders: return "Filtering response headers";
        case kPumpingResponse: return "Pumping response";
        case kTunneling: return "Tunneling";
        case kFtpGateway: return "HTTP to FTP gateway";
        case kAbortingServerConnection: return "Aborting server connection";
        case kDone: return "Done";
        default: return "Unknown state";
    }
}

namespace {

// Response bodies flow from the server reader to the client writer; larger buffers on that
// road halve the system calls per megabyte, which large downloads feel most.
constexpr size_t kResponseBufferSize = 16384;
// How long a worker waits for the next request of a kept-alive connection before it hands
// the connection to the client waiter. A client that asks again at once (the parts of a
// page, a benchmark) is then served on without the two thread hand-offs of a park, which
// cost more than the request itself; an idle connection holds the worker no longer.
constexpr int32_t kNextRequestLingerMs = 1;

}  // namespace

// The buffered streams on the server side wrap the handle, not a connection, so they can be built
// before any server is known. On the client side client_input_ sits between socket and reader so
// that bytes read too early can be put back.
RequestHandler::RequestHandler(SocketHandle socket, const ProxyServices& services)
    : Thread("Request Handler"),
      RequestContext(services.filters),
      services_(services),
      settings_(*services.settings),
      client_socket_(socket),
      client_input_(&client_socket_),
      server_side_(std::make_unique<ServerConnectionHandle>(services.connection_pool, services.proxy_manager,
                                                            services.settings)),
      client_reader_(&client_input_, false, kDefaultBufferSize),
      client_writer_(&client_socket_, false, kResponseBufferSize),
      server_reader_(server_side_.get(), false, kResponseBufferSize),
      server_writer_(server_side_.get(), false, kDefaultBufferSize) {
    // The setting is in seconds and the socket takes milliseconds: 30 gives 30000. With 0 or less
    // the socket keeps its own default.
    int32_t timeout = settings_.client_timeout_seconds.load();
    if (timeout > 0) {
        client_socket_.set_read_timeout(timeout * 1000);
        client_socket_.set_write_timeout(timeout * 1000);
    }
}

RequestHandler::~RequestHandler() {
    server_side_->release();
    // Flushed before the close, or the last part of an answer still in the buffer would be lost.
    client_writer_.flush();
    client_socket_.close();
}

void RequestHandler::set_state(int32_t state) {
    state_ = state;
    state_text_ = request_state_text(state);
}

// May be called again after it returned with waits_for_client_ set: started_ keeps the connect
// line and the first state to the first call, and state_ carries on where it stopped.
int RequestHandler::run() {
    waits_for_client_ = false;
    if (!started_) {
        started_ = true;
        set_state(kReadingRequestHeaders);
        client_address_ = client_socket_.peer_address();
        user_ = client_address_.host;
        if (global_log.takes_lines()) global_log.log(kLogInfo, "Connect from " + client_address_.to_string());
    }
    while (!stop_requested()) {
        // Asked only in the reading state, so a connection is handed back between requests and not
        // in the middle of an exchange.
        if (state_ == kReadingRequestHeaders && next_request_waits()) {
            waits_for_client_ = true;
            // A waiting connection holds no descriptors but its own.
            splicer_.release();
            break;
        }
        switch (state_) {
            case kReadingRequestHeaders: read_request_headers(); break;
            case kFilteringRequestHeaders: filter_request_headers(); break;
            case kProcessingRequest: process_request(); break;
            case kPumpingRequest: pump_request(); break;
            case kReadingResponseHeaders: read_response(); break;
            case kFilteringResponseHeaders: filter_response_headers(); break;
            case kPumpingResponse: pump_response(); break;
            case kTunneling: tunnel(); break;
            case kFtpGateway: ftp_gateway(); break;
            case kAbortingServerConnection: abort_server_connection(); break;
            default: set_state(kDone); break;
        }
        if (state_ == kDone) break;
    }
    return 0;
}

// Puts bytes already taken from the client back in front of the socket's data; the flag lets the
// next check in next_request_waits pass once without looking for a head again.
void RequestHandler::deliver_request(std::string bytes) {
    client_input_.give_read_ahead(std::move(bytes));
    request_delivered_ = true;
}

std::string RequestHandler::take_unread_input() {
    std::string bytes(client_reader_.unread_count(), '\0');
    // No more than the buffer holds, so the read never reaches the socket.
    if (!bytes.empty()) bytes.resize(client_reader_.read(bytes.data(), bytes.size()));
    // The reader's buffer was filled from client_input_, so its bytes are the older ones and come
    // first.
    bytes += client_input_.take_read_ahead();
    return bytes;
}

// True sends the connection back to wait. A handler not set to return when idle, or a client
// without keep-alive, gets false and goes on to read the request directly.
bool RequestHandler::next_request_waits() {
    if (!returns_when_idle_ || !client_keep_alive_.on()) return false;
    if (request_delivered_) {
        request_delivered_ = false;
        return false;
    }
    // A pipelined request that is already here is served at once; a part of one waits with
    // the connection for the rest.
    std::string buffered = take_unread_input();
    RequestHeadScanner scanner;
    // Any verdict but incomplete counts as arrived; what to do with such a head is left to the
    // normal reading path.
    bool arrived = scanner.feed(buffered) != RequestHeadScanner::Verdict::incomplete;
    if (!arrived) arrived = await_next_head(buffered, scanner);
    // Done in both cases: take_unread_input emptied the buffers, and without this step the bytes
    // would be missing from the next request.
    client_input_.give_read_ahead(std::move(buffered));
    return !arrived;
}

// The scanner has already been fed the bytes, so the two belong together and are passed on as a
// pair. False on a timeout, a failed wait or a stop leaves the connection to wait.
bool RequestHandler::await_next_head(std::string& bytes, RequestHeadScanner& scanner) {
    const SocketHandle socket = client_socket_.socket();
    if (stop_requested() || wait_readable(socket, kNextRequestLingerMs) <= 0) return false;
    // A client that closed or failed is the waiter's to drop, as any other: the connection
    // ends as it did before the linger, without a request read here.
    return read_arrived(socket, bytes, scanner) == Arrival::head_ready;
}

// The stop flag is set first, then the sockets are shut down so that a read or write blocked on
// them ends. The tunnel socket lives on the stack of tunnel(), so its pointer is used only under
// tunnel_lock_, which tunnel() also takes to withdraw it.
void RequestHandler::request_stop() {
    Thread::request_stop();
    server_side_->request_stop();
    tunnel_lock_.lock();
    if (tunnel_socket_) tunnel_socket_->shutdown();
    tunnel_lock_.unlock();
    client_socket_.shutdown();
}

void RequestHandler::report_exception(const std::string& text) {
    std::string line = "Exception in " + name() + " (" + state_text_ + ")";
    if (!text.empty()) line += ": " + text;
    log_error(line);
}

std::string RequestHandler::request_content_type() { return request_.header("Content-Type"); }

std::string RequestHandler::response_content_type() { return response_.header("Content-Type"); }

LocalAddressRule RequestHandler::local_address_rule() const {
    return LocalAddressRule{settings_.pseudo_domain_name, settings_.bound_address, settings_.local_address_list};
}

bool RequestHandler::is_local(const Url& url) { return url_addresses_proxy(url, local_address_rule()); }

std::string RequestHandler::absolute_url(const std::string& text) {
    return absolute_on(settings_.own_address_text, text);
}

std::string RequestHandler::local_path(const Url& url) {
    if (!is_local(url)) return "";
    return web_root_file(settings_.web_root_dir, url.path());
}

// Logs a name only when it differs from the stored one. Since read_request_headers stores an empty
// name first, a category is logged again for the next request that falls into it.
void RequestHandler::set_category(const std::string& name) {
    if (!name.empty() && name != category_) global_log.log(kLogInfo, "Content category: " + name);
    category_ = name;
}

void RequestHandler::update_content_class_from_url() {
    content_class_ = content_kind_of_url(url_, content_type_text_);
    set_int(file_type_of_content_kind(content_class_));
}

void RequestHandler::update_content_class_from_response() {
    if (content_class_from_response(response_.header("Content-Type"), content_class_, content_type_text_)) {
        set_int(file_type_of_content_kind(content_class_));
    }
}

void RequestHandler::read_request_headers() {
    // The switch is copied for each request, so later steps can turn filtering_ off for this one
    // without touching the setting.
    filtering_ = settings_.filtering_switch.load();
    response_.clear_headers();
    content_class_ = kContentAny;
    content_type_text_.clear();
    set_category("");
    set_int(kFileTypeUnknown);
    clear_values();
    request_body_consumed_ = false;
    if (!read_request()) {
        set_state(kDone);
        return;
    }
    if (request_.method == "CONNECT") {
        // A tunnel target is never the proxy itself, whatever the previous request was.
        local_ = false;
        target_address_ = Address::parse(request_.target);
        // The port is judged before the access check, so a port that is not allowed is refused
        // alike for every user.
        if (!settings_.allowed_tunnel_ports.contains(target_address_.port)) {
            refuse_tunnel();
            return;
        }
        if (!check_access(kAccessLevelUse)) return;
        set_state(kTunneling);
        return;
    }
    old_client_ = http_version_compare(request_.major, request_.minor, 1, 1) < 0;
    // HTTP/1.0 compares below 1.1, so such a client gets no second request on this connection.
    if (old_client_) client_keep_alive_.end(KeepAliveEnd::old_client);
    update_content_class_from_url();
    local_ = is_local(url_);
    // Tested before check_access, so these local paths go on to dispatch_local without the access
    // check that other requests pass here.
    if (local_ && text_starts_with(url_.path(), "/null.")) {
        set_state(kProcessingRequest);
        return;
    }
    // When access is denied no state is set here; the loop continues with the one check_access
    // leaves.
    if (!check_access(kAccessLevelUse)) return;
    if (!settings_.filtering_switch.load()) {
        filtering_ = false;
        set_state(kProcessingRequest);
        return;
    }
    // As with the switch above, going straight to processing passes over the category, the block
    // cache and the header filters, and filtering_ false later keeps the body filters out too.
    if (url_.scheme() != "http" || services_.whitelist->applies(url_, "")) {
        filtering_ = false;
        set_state(kProcessingRequest);
        return;
    }
    set_state(kFilteringRequestHeaders);
}

void RequestHandler::filter_request_headers() {
    if (local_) {
        dispatch_local();
        return;
    }
    set_category(services_.filters.categories->categorize_host(url_.host()));
    // The switch is read twice in read_request_headers; when it is turned on between the two
    // reads, filtering_ can still be false here. The request then gets its category but no
    // filters.
    if (!filtering_) {
        set_state(kProcessingRequest);
        return;
    }
    if (request_.method == "GET") {
        BlockEntry entry;
        // Entries are looked up by URL and user, so what was blocked for one user does not decide
        // for another. A hit answers the request without building the filter chain.
        if (services_.filters.block_cache->lookup(url_, user_, entry)) {
            CrunchLog& records = *services_.filters.crunch_log;
            if (entry.action.kind == kActionRedirect) {
                records.write_record(entry.filter_name, user_, url_.to_string(), referrer_.to_string(), "redirected",
                                     entry.action.target, "comment", "Cached redirect");
                discard_request_body();
                redirect_and_finish(absolute_url(entry.action.target));
            } else {
                records.write_record(entry.filter_name, user_, url_.to_string(), referrer_.to_string(), "blocked", "",
                                     "comment", "Cached block");
                discard_request_body();
                set_state(kDone);
            }
            return;
        }
    }
    HttpRequestFilterChain chain;
    services_.filter_manager->build_http_request_chain(this, chain);
    chain.process(request_);
    follow_verdict(chain.verdict(), Unread::request_body, kProcessingRequest);
}

// Turns a filter verdict into the next state. True only for go_on; on false the state for abort or
// redirect is already settled, and the caller must return without sending anything more.
bool RequestHandler::follow_verdict(const FilterVerdict& verdict, Unread unread, int32_t go_on_state) {
    switch (verdict.kind) {
        case FilterVerdict::Kind::go_on:
            set_state(go_on_state);
            return true;
        case FilterVerdict::Kind::abort:
            set_state(kAbortingServerConnection);
            return false;
        case FilterVerdict::Kind::redirect:
            // The redirect is the next answer on the connection, so what is unread goes first:
            // the client's body is read away, an answer the server began is cut off.
            if (unread == Unread::request_body) {
                discard_request_body();
            } else {
                close_server_side();
            }
            redirect_and_finish(absolute_url(verdict.target));
            return false;
    }
    return false;
}

void RequestHandler::process_request() {
    if (local_) {
        dispatch_local();
        return;
    }
    forward_request();
}

void RequestHandler::forward_request() {
    if (url_.scheme() == "ftp") {
        set_state(kFtpGateway);
        return;
    }
    if (connect_to_server()) {
        set_state(kPumpingRequest);
        return;
    }
    // The body is read away before the error page is sent, so the client is not left sending while
    // its answer is already on the way.
    discard_request_body();
    send_error_page(404, "");
    set_state(kDone);
}

void RequestHandler::pump_request() {
    std::unique_ptr<Stream> body = request_.open_body_reader(client_reader_);
    if (!send_request_headers()) {
        set_state(kAbortingServerConnection);
        return;
    }
    // The gate stands between the body writer and server_writer_, so that the writer can be shut
    // off from the server when the body fails halfway.
    BodyGate gate(&server_writer_);
    std::unique_ptr<Stream> writer = request_.open_body_writer(gate);
    RawFilterChain chain;
    if (filtering_) services_.filter_manager->build_raw_request_chain(this, chain);
    // The chain is the source of the copy in either case; with filtering off it holds no filters
    // and the body passes through it unchanged.
    chain.set_source(body.get());
    bool complete = copy_stream(chain, *writer, kCopyUntilEnd) && writer->flush();
    if (!complete) {
        // The server must not take a cut-off body for a whole one.
        if (chain.error_code() != 0) log_error("Error receiving from client: " + chain.last_error_text());
        // Cut before the writer is destroyed, so that an end mark the writer may add on closing
        // does not reach the server.
        gate.cut();
        writer.reset();
        set_state(kAbortingServerConnection);
        return;
    }
    writer.reset();
    // Headers and a short body may still sit in the buffer. Without the flush the server would
    // wait for the request while read_response waits for the answer.
    set_state_if(server_writer_.flush(), kReadingResponseHeaders, kAbortingServerConnection);
}

void RequestHandler::read_response() {
    if (!read_response_head()) {
        set_state(kAbortingServerConnection);
        return;
    }
    // The answer outranks the guess from the URL: a picture address answered with text/html takes
    // the HTML class, and pump_response then picks the HTML filters.
    update_content_class_from_response();
    set_state(kFilteringResponseHeaders);
}

// Redirects are handled before filtering_ is looked at, so a target in the block cache is stopped
// for unfiltered requests as well. Both ways out of that branch return, so a 301 or 302 never
// passes through the response header filters.
void RequestHandler::filter_response_headers() {
    if (response_.status == 301 || response_.status == 302) {
        Url location(response_.header("Location"), false);
        BlockEntry entry;
        if (!services_.filters.block_cache->lookup(location, user_, entry)) {
            set_state(kPumpingResponse);
            return;
        }
        // The address that led to the blocked target inherits its entry: if A redirects to a
        // blocked B, a later filtered GET of A by the same user is answered from the cache without
        // asking the server.
        services_.filters.block_cache->add(url_, user_, entry);
        CrunchLog& records = *services_.filters.crunch_log;
        if (entry.action.kind == kActionRedirect) {
            records.write_record(entry.filter_name, user_, location.to_string(), url_.to_string(), "redirected",
                                 entry.action.target, "comment",
                                 "Redirect to an address previously redirected by a filter");
            discard_response_body();
            redirect_and_finish(absolute_url(entry.action.target));
        } else {
            records.write_record(entry.filter_name, user_, location.to_string(), url_.to_string(), "blocked", "",
                                 "comment", "Redirect to an address previously blocked by a filter");
            // The unread answer must not go back to the pool.
            close_server_side();
            set_state(kDone);
        }
        return;
    }
    if (!filtering_) {
        set_state(kPumpingResponse);
        return;
    }
    // This type carries an open-ended series of parts, each replacing the one before, so it is
    // relayed as it comes instead of being filtered as one document.
    if (text_starts_with_nocase(response_.header("Content-type"), "multipart/x-mixed-replace")) {
        filtering_ = false;
        set_state(kPumpingResponse);
        return;
    }
    HttpResponseFilterChain chain;
    services_.filter_manager->build_http_response_chain(this, chain);
    chain.process(response_);
    follow_verdict(chain.verdict(), Unread::response, kPumpingResponse);
}

// Builds the road of the body from its end at the server: body reader, external filters, raw
// filters, then either the HTML filters or a plain relay to the client. Each stage pulls from the
// one before it, so the sources have to be set before raw.start().
void RequestHandler::pump_response() {
    std::unique_ptr<Stream> body = response_.open_body_reader(server_reader_, request_);
    // Only the body of a 200 answer is filtered; error pages, partial content and the like are
    // relayed unchanged.
    if (!filtering_ || response_.status != 200) {
        set_state_if(relay_response(*body, true, true), kReadingRequestHeaders, kAbortingServerConnection);
        return;
    }
    ExternalFilterChain external;
    services_.filter_manager->build_external_raw_chain(this, external);
    external.set_source(body.get());
    RawFilterChain raw;
    services_.filter_manager->build_raw_chain(this, raw);
    raw.set_source(&external);
    raw.start();
    // Read after raw.start(), so that a category set while the filters start is already in the
    // label. There may be no current connection, hence the test.
    if (ServerConnection* connection = server_side_->current()) connection->set_label(category());
    // No byte has gone to the client yet, so a redirect can still replace the whole answer. On
    // go_on the state stays kPumpingResponse and the method carries on.
    if (!follow_verdict(raw.verdict(), Unread::response, kPumpingResponse)) return;
    if (content_class_ == kContentHtml) {
        HtmlFilterChain html;
        services_.filter_manager->build_html_chain(this, html);
        // With no HTML filter to run, the page falls through to the relay below and is spared the
        // cost of being split into tokens.
        if (!html.empty()) {
            // The filters can change the size of the page, and its head leaves before the last
            // token is known, so no length can be announced.
            if (!send_chunked_head()) {
                set_state(kAbortingServerConnection);
                return;
            }
            set_state_if(pump_html(raw, html), kReadingRequestHeaders, kAbortingServerConnection);
            return;
        }
    }
    // The announced length holds only if neither chain changes it; one filter that does is enough
    // to give it up.
    bool keep_length = !raw.changes_length() && !external.changes_length();
    set_state_if(relay_response(raw, keep_length), kReadingRequestHeaders, kAbortingServerConnection);
}

bool RequestHandler::pump_html(Stream& body, HtmlFilterChain& html) {
    HtmlTokenizer tokenizer(body);
    html.set_source(&tokenizer);
    BodyGate gate(&client_writer_);
    std::unique_ptr<Stream> writer = response_.open_body_writer(gate, request_);
    bool complete = true;
    std::unique_ptr<HtmlToken> token;
    // Tokens are written as they come, so the page need not be held in memory. The loop ends alike
    // at the end of the page, on a read error and on an abort, which is why the causes are told
    // apart after it.
    while (html.next_token(token)) {
        if (!token->write_to(*writer)) {
            log_error("Error sending to client: " + writer->last_error_text());
            complete = false;
            break;
        }
        token.reset();
    }
    if (complete) {
        writer->flush();
        if (body.error_code() != 0) {
            log_error("Error receiving from server: " + body.last_error_text());
            complete = false;
        } else if (html.verdict().kind == FilterVerdict::Kind::abort) {
            complete = false;
        }
    }
    if (!complete) {
        // Whatever passed goes out; the missing end tells the client the page was cut off.
        writer->flush();
        client_writer_.flush();
        // The writer is destroyed when the function returns, before the gate, because it was
        // declared after it; cutting here stops whatever it would still write to end the body.
        gate.cut();
        client_keep_alive_.end(KeepAliveEnd::cut_off_answer);
        return false;
    }
    // Destroyed while the gate is open, so that anything it writes to end the body lands in
    // client_writer_ and goes out with the flush below.
    writer.reset();
    return client_writer_.flush();
}

// Goes back to reading requests instead of ending the connection, so the client's request body is
// read away first to leave the next request at the front.
void RequestHandler::refuse_tunnel() {
    log_error("Tunneling is disabled for port " + format_int(target_address_.port));
    send_error_page(400, "");
    discard_request_body();
    set_state(kReadingRequestHeaders);
}

void RequestHandler::tunnel() {
    // The target is resolved once, here, so that the address checked is the address dialled.
    // A tunnel to the proxy's own listening socket would nest tunnels without end.
    Address dialled = target_address_;
    Ipv4Address resolved;
    if (resolve_host(target_address_.host, true, resolved) == 0) {
        if (reaches_own_listener(resolved, target_address_.port, local_address_rule())) {
            // Happens before keep-alive is ended below, so a refusal here leaves the connection
            // usable for another request.
            refuse_tunnel();
            return;
        }
        dialled = Address(resolved.to_string(), target_address_.port);
    }
    client_keep_alive_.end(KeepAliveEnd::tunnel);
    TcpStream tunnel_socket;
    int32_t connect_limit = settings_.server_timeout_seconds.load();
    // The write timeout is set before connect so that it limits the connecting as well; once
    // connected it is replaced by the idle limit.
    tunnel_socket.set_write_timeout(connect_limit > 0 ? connect_limit * 1000 : -1);
    set_tunnel_socket(&tunnel_socket);
    // The stop flag is tested after the socket was made known. A stop that came earlier is seen
    // here, and one that comes later finds the socket and shuts it down, so none is missed.
    bool connected = !stop_requested() && tunnel_socket.connect(dialled);
    if (!connected) {
        set_tunnel_socket(nullptr);
        send_error_page(500, "");
        set_state(kDone);
        return;
    }
    // A setting of 60 gives 60050 ms. The loop ends when nothing has been copied in either
    // direction for that long.
    uint32_t idle_limit = static_cast<uint32_t>(settings_.tunnel_timeout_seconds.load()) * 1000 + kTunnelIdleExtraMs;
    tunnel_socket.set_write_timeout(static_cast<int32_t>(idle_limit));
    global_log.log(kLogInfo, "Tunneling to " + target_address_.to_string() + ", user: " + user_);
    Stopwatch total;
    Stopwatch idle;
    uint32_t download = 0;
    uint32_t upload = 0;
    bool open = send_connect_ok();
    // Bytes the client sent right behind its CONNECT head were read ahead with it.
    const std::string ahead = take_unread_input();
    // Sent before the loop starts, because these bytes are older than anything the client socket
    // still holds.
    if (open && !ahead.empty()) {
        open = tunnel_socket.write_all(ahead);
        upload += static_cast<uint32_t>(ahead.size());
    }
    // The wait between polls grows while the tunnel is quiet: 15, 20, 25 up to 100 ms. After a
    // copy it restarts from 5, so the first sleep is 10 ms and a busy tunnel does not sleep at
    // all.
    uint32_t pause = 10;
    while (open && !stop_requested() && idle.elapsed() < idle_limit) {
        bool copied = false;
        // One piece is moved in each round, the client's side first; the server is polled only
        // when the client has nothing to send.
        if (client_socket_.poll_readable()) {
            open = tunnel_copy(client_socket_, tunnel_socket, upload);
            copied = true;
        } else if (tunnel_socket.poll_readable()) {
            open = tunnel_copy(tunnel_socket, client_socket_, download);
            copied = true;
        }
        if (copied) {
            idle.reset();
            pause = 5;
            continue;
        }
        if (pause < 100) pause += 5;
        sleep_ms(pause);
    }
    // Withdrawn before the socket is closed and leaves the stack, so that request_stop cannot
    // reach a dead object.
    set_tunnel_socket(nullptr);
    services_.traffic_logger->add_transfer(target_address_.host, user_, "", download, upload);
    if (global_log.level() <= kLogDebug) {
        char line[512];
        std::snprintf(line, sizeof line, "Tunnel to %s closed. User: %s, download: %lu, upload: %lu, time: %0.1f sec",
                      target_address_.to_string().c_str(), user_.c_str(), static_cast<unsigned long>(download),
                      static_cast<unsigned long>(upload), total.elapsed() / 1000.0);
        log_debug(line);
    }
    tunnel_socket.close();
    set_state(kDone);
}

void RequestHandler::set_tunnel_socket(TcpStream* socket) {
    tunnel_lock_.lock();
    tunnel_socket_ = socket;
    tunnel_lock_.unlock();
}

// Moves at most one piece of 2048 bytes. False when the read gives nothing, as at the end of the
// stream, or when the write fails; either one ends the tunnel for both directions.
bool RequestHandler::tunnel_copy(SocketStream& from, SocketStream& to, uint32_t& count) {
    char piece[kTunnelPiece];
    size_t got = from.read(piece, sizeof piece);
    if (got == 0) return false;
    count += static_cast<uint32_t>(got);
    return to.write_all(std::string_view(piece, got));
}

void RequestHandler::ftp_gateway() {
    discard_request_body();
    FtpGatewayStream gateway(request_, user_, category(), response_, services_.ftp_pool, &settings_);
    bool sent;
    // The gateway has filled response_ while it was being built, so the status already tells
    // whether there is a body to relay or an error to report.
    if (response_.status == 200) {
        sent = relay_response(gateway, false);
    } else {
        sent = send_error_page(response_.status, response_.header("X-FTP-Error"));
    }
    set_state_if(sent, kReadingRequestHeaders, kAbortingServerConnection);
}

void RequestHandler::abort_server_connection() {
    // Part of an answer may have gone out already, so the client could not tell where a next one
    // begins; the connection has to end.
    client_keep_alive_.end(KeepAliveEnd::aborted);
    close_server_side();
    set_state(kDone);
}

AdminOutcome RequestHandler::serve_local_file() {
    discard_request_body();
    std::string name = local_path(url_);
    // An empty name means the URL is not local. Any ".." in the name is refused, even inside a
    // file name such as "a..b.html", which gets the 404 page.
    bool allowed = !name.empty() && name.find("..") == std::string::npos;
    // A path such as "/docs/" names a directory and is served from the index.html inside it; a
    // directory without the closing slash is not completed.
    if (allowed && !file_exists(name) && text_ends_with(name, "/")) name = join_path(name, "index.html");
    FileStream file;
    if (!allowed || !file_exists(name) || !file.open(name, kFileRead)) {
        return answer_outcome(send_error_page(404, ""), AdminOutcome::close);
    }
    start_answer(1, 1, 200);
    // The file's size is not announced, so the chunks mark the end of the body.
    response_.set_header("Transfer-Encoding", "Chunked");
    std::string mime;
    // A name whose type is unknown is sent without a Content-Type, which leaves the choice to the
    // client.
    if (content_kind_of_path_with_mime(name, mime) != kContentAny) response_.set_header("Content-Type", mime);
    return answer_outcome(relay_response(file, false), AdminOutcome::close);
}

}  // namespace vesk
