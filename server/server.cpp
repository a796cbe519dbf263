/*
 * Runs the proxy as repeated cycles of start-up, accepting and shutdown on the listener thread.
 * Each cycle copies the configuration into the process-wide settings, opens logs, caches and
 * pools, binds the socket, and passes accepted sockets to the client waiter, whose finished
 * handlers go into the handler pool. A stop or reload request from another thread sets a flag and
 * then shuts the listening socket down, so a blocked accept returns and the loop sees the flag.
 * The settings' texts and lists have no lock, so the order matters: waiter and pool stop before
 * the components close and before the next cycle rewrites the settings.
 */
#include "server/server.h"

#include <algorithm>

#include "filtering/block_cache.h"
#include "filtering/category_cache.h"
#include "filtering/category_manager.h"
#include "filtering/crunch_log.h"
#include "filtering/filter_manager.h"
#include "filtering/form_cache.h"
#include "foundation/io/file_system.h"
#include "foundation/io/path.h"
#include "foundation/io/resolver.h"
#include "foundation/runtime/descriptor_limit.h"
#include "foundation/runtime/file_log.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/system_info.h"
#include "foundation/service/service_app.h"
#include "foundation/web/whitelist.h"
#include "server/client_job.h"
#include "server/connection_pool.h"
#include "server/ftp_gateway_pool.h"
#include "server/http_log.h"
#include "server/login_cache.h"
#include "server/proxy_manager.h"
#include "server/request_handler.h"
#include "server/runtime_settings.h"
#include "server/state_file.h"
#include "server/traffic_logger.h"

namespace vesk {

namespace {

// Needed because the pool is built before any configuration has been read; apply_settings then
// sets the configured maximum.
constexpr int32_t kInitialThreads = 30;
// The failure in a row that ends the accept loop.
constexpr int kPanicAcceptFailures = 31;
// Between failed accepts, so that a lack of descriptors (EMFILE) has time to
// pass before the loop gives up.
constexpr uint32_t kAcceptRetryPauseMs = 100;
constexpr const char* kVersion = "1.7.8";
// Connections waiting for a request hold a descriptor each, kept-alive ones perhaps a second
// one towards a server: the waiter takes at most half of what the rest of the program (logs,
// data files, workers' connections) leaves, and no more than this many.
constexpr uint64_t kMostWaitingClients = 4096;
constexpr uint64_t kLeastWaitingClients = 16;
constexpr uint64_t kReservedDescriptors = 256;

// The test before the subtraction keeps the unsigned value from wrapping when the limit is below
// the reserve. A limit of 1024 leaves 768 spare and gives 384; a limit of 200 leaves 0 and is
// raised to 16; a limit of 65536 would give 32640 and is cut to 4096.
size_t waiting_clients_for(uint64_t descriptor_limit) {
    const uint64_t spare = descriptor_limit > kReservedDescriptors ? descriptor_limit - kReservedDescriptors : 0;
    return static_cast<size_t>(std::clamp(spare / 2, kLeastWaitingClients, kMostWaitingClients));
}

const char* enabled_text(bool on) { return on ? "enabled" : "disabled"; }

}  // namespace

// The handlers change the switches in the process settings, so this carries them back into the
// configuration. True means that at least one differed and the configuration has just been
// changed; with both equal nothing is written.
bool ServerControlImpl::sync_toggles() {
    Configuration& configuration = server_->configuration();
    bool filtering = process_settings().filtering_switch.load();
    bool forwarding = process_settings().forwarding_switch.load();
    if (filtering == configuration.filtering() && forwarding == configuration.forwarding()) return false;
    configuration.set_filtering(filtering);
    configuration.set_forwarding(forwarding);
    return true;
}

// False stands for two cases, nothing to save and a failed save, so a caller can't tell them apart
// from the result.
bool ServerControlImpl::save_filters() {
    FilterManager& manager = FilterManager::instance();
    bool saved;
    {
        // Held from the modified check to the end of the write, so that code taking the same lock
        // can't change the filters between the two or halfway through the file.
        ScopedLock guard(manager.lock());
        if (!manager.modified()) return false;
        const std::string& path = server_->configuration().filter_file();
        log_debug("Saving " + path);
        saved = manager.save_file(path);
    }
    // Cached entries were decided under the earlier filters and must not outlive them. The
    // clearing comes after the block above so that the manager's lock is already released and the
    // two components' locks don't nest here.
    if (saved) block_cache().clear();
    return saved;
}

// As with the filters, false means either unmodified or not written, and the block cache is
// emptied after a successful save alone, because a changed whitelist can change what is blocked.
bool ServerControlImpl::save_whitelist() {
    Whitelist& whitelist = global_whitelist();
    if (!whitelist.is_modified()) return false;
    const std::string& path = server_->configuration().whitelist_file();
    log_debug("Saving " + path);
    if (!whitelist.save_file(path)) return false;
    block_cache().clear();
    return true;
}

// Gives true at once: the request is merely noted here, and the listener thread does the shutdown
// and start-up later, outside the caller's thread.
bool ServerControlImpl::restart() {
    server_->request_reload();
    return true;
}

// Members are initialised in the order the class declares them, not in the order of this list.
// control_ comes first, so its address is valid when configuration_, the last one, receives it,
// and the pool exists before the waiter that dispatches into it. The descriptor limit is raised
// once here, so the number of waiting clients stays the same across reloads.
Server::Server(const std::string& config_path, bool verbose, bool reset_block_cache)
    : Thread("Listener"),
      control_(this),
      verbose_(verbose),
      reset_block_cache_(reset_block_cache),
      config_path_(config_path),
      handler_pool_(kInitialThreads),
      client_waiter_([this](std::unique_ptr<RequestHandler> handler) { return dispatch_client(std::move(handler)); }),
      waiting_clients_limit_(waiting_clients_for(raise_descriptor_limit())),
      configuration_(&control_, directory_part(module_path())) {}

// The watcher calls through control_ into this object, so it has to be quiet before the members
// are destroyed.
Server::~Server() { configuration_.stop_watching(); }

// Each turn of the loop is one complete cycle, and a reload is simply another turn with a newly
// read configuration. The configuration is loaded before the first log line because loading also
// installs the main log.
int Server::run() {
    load_configuration();
    global_log.log(kLogInfo, "Listener thread started");
    for (;;) {
        run_once();
        // A stop request wins over a reload that was asked for at the same time.
        if (!reload_.load() || stop_requested()) break;
        reload_.store(false);
        global_log.log(kLogInfo, "Reloading server configuration");
        // The shutdown closed both caches, so this empties memory and deletes no file.
        block_cache().clear();
        category_cache().clear();
        load_configuration();
    }
    global_log.log(kLogInfo, "Listener thread finished");
    // The runners of the server give no result back, so a server that could not
    // listen, or gave up accepting, ends the process itself with a code that
    // says it failed.
    if (run_failed_ && !stop_requested()) end_process(1);
    return 0;
}

// The flag has to be set before the wake-up: an accept woken first could find no request, count a
// plain failure and go on. If no socket exists yet, the wake-up does nothing and the accept loop
// finds the flag at its first test.
void Server::request_stop() {
    global_log.log(kLogInfo, "Termination requested");
    Thread::request_stop();
    wake_accept();
}

// Flag first, then the wake-up, for the same reason as in request_stop.
void Server::request_reload() {
    reload_.store(true);
    wake_accept();
}

std::string Server::self_address(const Address& bound) {
    if (!bound.host.empty() && bound.host != "*") return bound.to_string();
    return local_host_address().to_string() + ":" + std::to_string(bound.port);
}

std::string Server::state_file_path() const { return join_path(configuration_.data_dir(), "state"); }

void Server::load_configuration() {
    // The first reading comes before the main log exists; its lines (a misspelt key) are
    // kept and written into the main log installed below, so they reach the run they affect.
    global_log.hold_lines_until_target();
    configuration_.load(config_path_);
    // The directory must exist before the log file below is opened in it.
    create_directory(configuration_.log_dir());
    create_directory(configuration_.data_dir());
    reload_.store(false);
    Log* target;
    std::string log_path = join_path(configuration_.log_dir(), "vesk.log");
    // The configuration's switch is tested before the verbose flag, so with the log turned off
    // verbose brings no console output and affects just the level.
    if (!configuration_.log()) {
        target = new NullLog;
    } else if (verbose_) {
        target = new ConsoleFileLog(log_path, kLogSizeLimit);
    } else {
        target = new FileLog(log_path, kLogSizeLimit);
    }
    const int level = verbose_ ? kLogDebug : kLogInfo;
    // Set before installing, so that the kept lines meet the level they will be read at.
    target->set_level(level);
    // The new log is handed over here; nothing in this class deletes it or uses the pointer
    // afterwards.
    global_log.set_target(target);
    global_log.set_level(level);
}

// The settings come first because the later steps read them. The state is loaded after the
// components, since its callback empties caches that start_components has opened. The watcher
// starts once everything it may save has been loaded, and is stopped before the shutdown takes
// those parts away.
void Server::run_once() {
    apply_settings();
    log_settings();
    start_components();
    load_state();
    configuration_.start_watching();
    // A failed bind skips serve_clients, but the shutdown below runs in full either way, so that
    // the next cycle or the end of the process starts from closed components.
    run_failed_ = !bind_listening_socket() || !serve_clients();
    close_listening_socket();

    configuration_.stop_watching();
    log_debug("Terminating handler threads");
    // First, so that no connection goes to the pool while it stops.
    client_waiter_.stop();
    handler_pool_.stop_all();
    save_state();
    stop_components();
}

// Runs while no handler does: the texts and lists are assigned without a lock, and a handler
// reading one at the same moment would be a data race.
void Server::apply_settings() {
    const Configuration& c = configuration_;
    RuntimeSettings& s = process_settings();
    s.bound_address = c.bound_address();
    s.own_address_text = self_address(s.bound_address);
    s.folder_icon_url = "http://" + s.own_address_text + "/folder.gif";
    s.web_root_dir = c.http_root_dir();
    s.pseudo_domain_name = c.pseudo_domain();

    local_addresses(s.local_address_list);

    s.client_ip_list = c.client_ip_list();
    s.admin_ip_list = c.admin_ip_list();
    s.user_list = c.users();
    s.allowed_tunnel_ports = c.tunnel_ports();

    // Emptied so that no login remembered under the previous user list carries over into this
    // cycle.
    login_cache().clear();
    login_cache().set_timeout(c.login_cache_timeout());
    s.login_cache_timeout_seconds.store(c.login_cache_timeout());

    global_whitelist().load_file(c.whitelist_file());

    s.anonymize_switch.store(c.anonymize());
    s.client_timeout_seconds.store(c.client_timeout());
    s.tunnel_timeout_seconds.store(c.tunnel_timeout());
    s.accept_compressed_switch.store(c.accept_compressed());

    handler_pool_.set_max_threads(c.max_threads());

    s.filtering_switch.store(c.filtering());
    s.forwarding_switch.store(c.forwarding());
    s.server_timeout_seconds.store(c.server_timeout());
    s.report_template_dir = c.report_dir();

    // Happens before start_components gives the block cache this path, so the cache starts without
    // the old file. Clearing the flag limits the deletion to the first cycle; a reload keeps the
    // list.
    if (reset_block_cache_) {
        global_log.log(kLogInfo, "Deleting " + c.block_list_path());
        delete_file(c.block_list_path());
        reset_block_cache_ = false;
    }
}

// Must follow apply_settings, because the two addresses are read from the process settings and not
// from the configuration. The lines are at debug level, which load_configuration turns on for a
// verbose run.
void Server::log_settings() {
    const Configuration& c = configuration_;
    log_debug(std::string("Version: ") + kVersion);
    log_debug("Listening for requests on: " + process_settings().bound_address.to_string());
    log_debug("Redirect-to-self address: " + process_settings().own_address_text);
    log_debug(std::string("Filtering: ") + enabled_text(c.filtering()));
    log_debug(std::string("Forwarding: ") + enabled_text(c.forwarding()));
    log_debug("Tunneling ports: " + c.tunnel_ports().to_text());
    log_debug("Tunnel timeout: " + std::to_string(c.tunnel_timeout()) + " sec");
    log_debug("Current directory: " + current_directory());
    log_debug("Config file: " + c.config_path());
    log_debug("Filters config file: " + c.filter_file());
    log_debug("Proxy config file: " + c.proxy_file());
    log_debug("Whitelist file: " + c.whitelist_file());
    log_debug("Log directory: " + c.log_dir());
    log_debug("Data directory: " + c.data_dir());
    log_debug("HTTP root directory: " + c.http_root_dir());
    log_debug("Report template directory: " + c.report_dir());
    log_debug("Login cache timeout: " + std::to_string(c.login_cache_timeout()) + " sec");
}

// Runs on every reload too, so a log that has been switched off is stopped explicitly instead of
// being assumed closed.
void Server::start_components() {
    const Configuration& c = configuration_;
    if (c.http_log()) {
        std::string path = join_path(c.log_dir(), "http.log");
        log_debug("HTTP log enabled, file name: " + path);
        http_log.start(path);
    } else {
        log_debug("HTTP log disabled");
        http_log.stop();
    }
    if (c.crunch_log()) {
        std::string path = join_path(c.log_dir(), "crunch.log");
        log_debug("Crunch log enabled, file name: " + path);
        crunch_log().open(path);
    } else {
        log_debug("Crunch log disabled");
        crunch_log().close();
    }
    log_debug("Initializing traffic logger, directory " + c.data_dir());
    traffic_logger.set_directory(c.data_dir());

    log_debug("Loading proxy manager configuration from " + c.proxy_file());
    ProxyManager::instance().load_configuration(c.proxy_file());
    std::string ranks_path = join_path(c.data_dir(), "proxies");
    log_debug("Loading proxy manager state from " + ranks_path);
    ProxyManager::instance().load_state(ranks_path);

    log_debug("Loading filter manager configuration from " + c.filter_file());
    FilterManager::instance().load_file(c.filter_file());

    log_debug("Loading category cache from " + c.category_cache_path());
    category_cache().open(c.category_cache_path());
    log_debug("Loading categories from " + c.category_file());
    category_manager().load_file(c.category_file());

    std::string form_cache_path = join_path(c.data_dir(), "formcache");
    log_debug("Loading form cache from " + form_cache_path);
    process_form_cache().open(form_cache_path);

    log_debug("Loading block cache from " + c.block_list_path());
    block_cache().start(c.block_list_path());

    log_debug("Starting connection pool");
    ConnectionPool::instance().start();
    FtpConnectionPool::instance().start();
}

// Largely the reverse of start_components: the pools go first and the logs last. A
// ServerConnection reports its byte counts to the traffic logger when it is destroyed, so the
// pools have to be cleared before that logger closes.
void Server::stop_components() {
    log_debug("Stopping connection pool");
    FtpConnectionPool::instance().clear();
    ConnectionPool::instance().clear();
    // Rank changes since the last periodic save would be lost otherwise.
    ProxyManager::instance().save_state_if_dirty();
    block_cache().stop();
    log_debug("Closing form cache");
    process_form_cache().close();
    log_debug("Closing category cache");
    category_cache().close();
    log_debug("Closing traffic logger");
    traffic_logger.close();
    log_debug("Closing crunch log");
    crunch_log().close();
    log_debug("Closing HTTP log");
    http_log.stop();
}

// Hands record_state_start the current filter checksum and the clean-up to use when stored entries
// no longer fit the filters.
void Server::load_state() {
    log_debug("Loading state");
    const Configuration& c = configuration_;
    record_state_start(state_file_path(), compute_filters_checksum(), [&c] {
        // Their entries were made under other filters: drop them from memory as
        // well as from disk, or they would be written back at the next save.
        global_log.log(kLogInfo, "Reseting " + c.block_list_path());
        delete_file(c.block_list_path());
        block_cache().clear();
        global_log.log(kLogInfo, "Reseting " + c.category_cache_path());
        delete_file(c.category_cache_path());
        category_cache().clear();
    });
}

// The checksum is computed anew, since the filters may have been edited and saved since the start.
void Server::save_state() {
    log_debug("Saving state");
    record_state_stop(state_file_path(), compute_filters_checksum());
}

bool Server::bind_listening_socket() {
    const Address& address = process_settings().bound_address;
    log_debug("Binding to " + address.to_string());
    {
        // Guards just the replacement of the pointer. This thread is the one that replaces it, so
        // it may use the socket below without the lock while wake_accept takes it.
        ScopedLock guard(socket_lock_);
        listen_socket_ = std::make_unique<ListenSocket>();
    }
    if (listen_socket_->listen(address)) return true;
    log_error("Failed to bind to " + address.to_string() + ": " + listen_socket_->last_error_text());
    return false;
}

bool Server::serve_clients() {
    const int32_t timeout = process_settings().client_timeout_seconds.load();
    ClientWaiter::Limits limits;
    // Seconds become milliseconds, so 10 gives 10000; zero or a negative setting is passed on as 0
    // instead of wrapping to a huge unsigned value.
    limits.timeout_ms = timeout > 0 ? static_cast<uint32_t>(timeout) * 1000 : 0;
    limits.capacity = waiting_clients_limit_;
    if (!client_waiter_.start(limits)) {
        log_error("Failed to start waiting for clients");
        return false;
    }
    return accept_loop();
}

// The job takes over the handler and the pool takes over the job. The overload state is read after
// the dispatch, so the answer reflects this connection.
bool Server::dispatch_client(std::unique_ptr<RequestHandler> handler) {
    handler_pool_.dispatch(new ClientJob(std::move(handler), &client_waiter_));
    return !handler_pool_.overloaded();
}

// Only failures in a row count, as one success resets the counter. The first 30 failures are each
// followed by a pause of 100 ms and the 31st ends the loop, so giving up takes about 3 seconds.
// True means the loop ended for a stop or a reload.
bool Server::accept_loop() {
    int failures = 0;
    // Tested before every accept as well, so that a stop or reload asked for
    // during the start-up ends the loop without waiting for a connection.
    while (!stop_requested() && !reload_.load()) {
        SocketHandle socket = kInvalidSocket;
        if (listen_socket_->accept(socket)) {
            failures = 0;
            // The waiter takes the socket from here, so a client that is slow to send its request
            // doesn't hold up the next accept.
            client_waiter_.add_accepted(socket);
            continue;
        }
        ++failures;
        // A wake-up makes accept fail as well; testing the flags here keeps that from being logged
        // or treated as a real failure.
        if (stop_requested() || reload_.load()) break;
        if (failures >= kPanicAcceptFailures) {
            log_error("Panic: too many accept failures");
            return false;
        }
        // One warning per run of failures, so that a lasting error doesn't fill the log.
        if (failures == 1) global_log.log(kLogWarning, "Accept failed: " + listen_socket_->last_error_text());
        sleep_unless_stopped(kAcceptRetryPauseMs);
    }
    return true;
}

// The lock keeps the socket from being destroyed between the test and the shutdown. The pointer is
// null before the first bind and between cycles, and then there is nothing to wake.
void Server::wake_accept() {
    ScopedLock guard(socket_lock_);
    if (listen_socket_) listen_socket_->shutdown();
}

void Server::close_listening_socket() {
    ScopedLock guard(socket_lock_);
    listen_socket_.reset();
}

}  // namespace vesk
