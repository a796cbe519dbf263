/*
 * Turns the command line into either a server run or a set of service commands. program_main
 * prepares the process, then the parser calls the option handlers, which mostly just set fields in
 * the shared program_options; the work starts after parsing, when run_server_flag picks the
 * branch. service_arguments turns the options back into a command line for the service. Failures
 * of the server start and of the service commands end in fatal_error, which does not return.
 */
#include "server/program.h"

#include "filters/registration.h"
#include "foundation/io/file_system.h"
#include "foundation/io/handle_stream.h"
#include "foundation/io/path.h"
#include "foundation/runtime/file_log.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/runtime/system_info.h"
#include "foundation/runtime/thread.h"
#include "foundation/service/service_app.h"
#include "foundation/service/service_manager.h"
#include "foundation/service/service_status.h"
#include "foundation/text/stopwatch.h"
#include "server/server.h"

namespace vesk {

namespace {

// The one key under which the service is installed, started, stopped, removed and run, so these
// steps must all use it.
constexpr const char* kServiceName = "vesk";
constexpr const char* kDisplayText = "Vesk: Filtering HTTP Proxy";
constexpr const char* kProductName = "Vesk";
// The leading blank separates it from the product name when print_version joins the two.
constexpr const char* kProductVersion = " 1.7.8";

const char* const kUsage[] = {
    "Vesk: Filtering HTTP Proxy",
    "",
    "Running:       vesk [-c file] [-v] [-d | -i | -u | -s | -t]",
    "",
    "Command line options:",
    "",
    "-i, --install  Install service. ",
    "-u, --uinstall Uninstall service.",
    "-s, --start    Start service. Assumed by default if service is installed.",
    "-t, --stop     Stop service.",
    "               Note: -i, -u, -s, and -t options are mutually exclusive.",
    "-c <file>, --config=<file>",
    "               Configuration file name.",
    "-d, --debug    Run in non-service mode. Assumed if not installed.",
    "-v, --verbose  More detailed logging. Useful for debugging only.",
    "               Assumed by default if -d is specified.",
    "--version      Show version. If specified, other options will be ignored.",
    "-h, --help     This help screen.",
    "",
};

// Logs two DEBUG lines from a second thread, which the INFO level drops.
class CrashTestThread : public Thread {
public:
    CrashTestThread() : Thread("Unknown") {}
    int run() override {
        log_debug("About to throw");
        log_debug("Done");
        return 0;
    }
};

// Only notes the wish. Clearing run_server_flag sends program_main past run_server to the commands
// once the whole line is parsed.
void option_install(const std::string&) {
    program_options().install_command = true;
    program_options().run_server_flag = false;
}

void option_uninstall(const std::string&) {
    program_options().uninstall_command = true;
    program_options().run_server_flag = false;
}

// Leaves run_server_flag alone: the server still runs, but run_server then passes an empty service
// name.
void option_debug(const std::string&) {
    program_options().console_mode = true;
    program_options().verbose_mode = true;
}

void option_verbose(const std::string&) { program_options().verbose_mode = true; }

void option_config(const std::string& value) { program_options().config_path = value; }

void option_start(const std::string&) {
    program_options().start_command = true;
    program_options().run_server_flag = false;
}

void option_stop(const std::string&) {
    program_options().stop_command = true;
    program_options().run_server_flag = false;
}

void option_reset(const std::string&) { program_options().reset_block_cache = true; }

void option_help(const std::string&) {
    HandleStream out = HandleStream::HandleStream_stdout();
    for (const char* line : kUsage) out.write_line(line);
    end_process(1);
}

void option_version(const std::string&) {
    program_options().version_command = true;
    program_options().run_server_flag = false;
}

void option_simulate_crash(const std::string&) {
    global_log.set_target(new FileLog("test.log", kLogSizeLimit));
    {
        ThreadHandle crash_test(new CrashTestThread, kPriorityNormal);
        // Waits for the thread to finish, so that the process does not end while it is still
        // logging.
        crash_test.join();
    }
    end_process(1);
}

// Receives the parser's own message through the kCommandLineError row of the table.
void option_unexpected_argument(const std::string& message) { fatal_error(message); }

// The long and short spelling of an option share one handler. Handlers on the rows ending in "="
// read the value; the other option handlers ignore theirs. New rows belong before the empty one,
// which ends the table.
const CommandLineOption kOptionTable[] = {
    {"install", option_install},
    {"i", option_install},
    {"uninstall", option_uninstall},
    {"u", option_uninstall},
    {"debug", option_debug},
    {"d", option_debug},
    {"verbose", option_verbose},
    {"v", option_verbose},
    {"config=", option_config},
    {"c=", option_config},
    {"start", option_start},
    {"s", option_start},
    {"stop", option_stop},
    {"t", option_stop},
    {"reset", option_reset},
    {"r", option_reset},
    {"help", option_help},
    {"h", option_help},
    {"version", option_version},
    {"simulate-crash", option_simulate_crash},
    {kCommandLineError, option_unexpected_argument},
    {"", nullptr},
};

// Reads the manager's last error, so it must be called before that manager is used again. It does
// not return, so the callers' success lines are logged only after success.
void fail_with(const ServiceManager& manager) { fatal_error(service_error_text(manager.last_error())); }

}  // namespace

ProgramOptions& program_options() {
    static ProgramOptions options;
    return options;
}

const CommandLineOption* program_option_table() { return kOptionTable; }

// Each argument is spelled as a row of kOptionTable, so the started service parses it back to the
// same options. Console mode is left out, but the verbose mode that --debug also sets is passed
// on.
std::vector<std::string> service_arguments() {
    const ProgramOptions& options = program_options();
    std::vector<std::string> arguments;
    if (!options.config_path.empty()) arguments.push_back("--config=" + options.config_path);
    if (options.verbose_mode) arguments.push_back("--verbose");
    if (options.reset_block_cache) arguments.push_back("--reset");
    return arguments;
}

void fatal_error(const std::string& text) {
    HandleStream err = HandleStream::HandleStream_stderr();
    err.write_line(text);
    log_error(text);
    end_process(1);
}

void run_server() {
    ProgramOptions& options = program_options();
    // Checked before the server is built, so that a wrong path gives a plain message.
    if (!file_exists(options.config_path))
        fatal_error("Configuration file " + options.config_path + " does not exist");
    // Replaces the typed arguments with the normalized ones. It must come after parsing, since
    // service_arguments reads the parsed options.
    store_argv(service_arguments());
    Server server(options.config_path, options.verbose_mode, options.reset_block_cache);
    ServiceApp app;
    if (!app.run(&server, options.console_mode ? "" : kServiceName))
        fatal_error(service_error_text(ServiceApp::last_error()));
}

// Also replaces an installed service: it stops and removes the old one first. Neither step has to
// succeed, since there may be none; a pause of 300 ms follows only a step that did something.
void install_service() {
    ServiceManager manager;
    if (manager.stop(kServiceName)) sleep_ms(300);
    if (manager.uninstall(kServiceName)) sleep_ms(300);
    if (!manager.install(kServiceName, module_path(), service_arguments(), kDisplayText, kInstallAutoStart))
        fail_with(manager);
    global_log.log(kLogInfo, "Installed");
}

void uninstall_service() {
    ServiceManager manager;
    // The result is ignored, since a service that is not running can still be removed.
    manager.stop(kServiceName);
    if (!manager.uninstall(kServiceName)) fail_with(manager);
    global_log.log(kLogInfo, "Uninstalled");
}

void start_service_command() {
    ServiceManager manager;
    // The options typed with the start command are handed on, so a start can differ from the
    // arguments stored at installation.
    if (!manager.start(kServiceName, service_arguments())) fail_with(manager);
    global_log.log(kLogInfo, "Started");
}

void stop_service() {
    ServiceManager manager;
    if (!manager.stop(kServiceName)) fail_with(manager);
    global_log.log(kLogInfo, "Stopped");
}

void print_version() {
    HandleStream out = HandleStream::HandleStream_stdout();
    out.write_line(std::string(kProductName) + kProductVersion);
}

int program_main(int argc, char** argv) {
    try {
        register_all_filter_types();
        // Before any thread exists, so that only the control thread receives them.
        block_control_signals();
        // parse_command_line is given only the table and reads the arguments stored here.
        store_argv(argv);
        std::string program_directory = directory_part(module_path());
        // From here on relative paths count from the program's directory, including one given with
        // -c.
        set_current_directory(program_directory);
        ProgramOptions& options = program_options();
        // The default must be set before parsing, so that -c or --config can overwrite it.
        options.config_path = join_path(program_directory, "vesk.cfg");
        (void)argc;
        parse_command_line(kOptionTable);
        if (options.run_server_flag) {
            run_server();
            return 0;
        }
        // No server runs on this path to receive the control signals, so the block is lifted
        // before the commands start.
        unblock_control_signals();
        // Every flag that is set runs, in this fixed order and not in the order typed: with both
        // install and start set, the service is installed first and then started.
        if (options.version_command) print_version();
        if (options.stop_command) stop_service();
        if (options.uninstall_command) uninstall_service();
        if (options.install_command) install_service();
        if (options.start_command) start_service_command();
    } catch (...) {
        // An escaping exception still ends the program normally.
    }
    return 0;
}

}  // namespace vesk
