#pragma once

#include <string>
#include <vector>

#include "foundation/text/command_line.h"

namespace vesk {

// The values the command line sets, read by the entry and by run_server.
// Written only on the main thread while the command line is parsed.
struct ProgramOptions {
    std::string config_path;
    bool run_server_flag = true;
    bool install_command = false;
    bool uninstall_command = false;
    bool start_command = false;
    bool stop_command = false;
    bool version_command = false;
    bool console_mode = false;
    bool verbose_mode = false;
    bool reset_block_cache = false;
};

// The process-wide option values.
ProgramOptions& program_options();

// The program's option table, ended by an empty row. "help", "simulate-crash"
// and the error row end the process from inside the parser.
const CommandLineOption* program_option_table();

// The program's entry: prepares the process, parses the command line, then runs
// the server or the commands. Gives the exit code; every failure ends the
// process with exit code 1 before it returns. Main thread only.
int program_main(int argc, char** argv);

// Runs the server as the installed service or in the console.
void run_server();

// The service commands and the version output; a failure ends the process.
void install_service();
void uninstall_service();
void start_service_command();
void stop_service();
void print_version();

// The arguments the service is started with: "--config=" + the path (when not
// empty), then "--verbose" and "--reset" when set. Built afresh on every use.
std::vector<std::string> service_arguments();

// Writes the text and CR LF to standard error, logs it at ERROR and ends the
// process with exit code 1.
[[noreturn]] void fatal_error(const std::string& text);

}  // namespace vesk
