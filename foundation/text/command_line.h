#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vesk {

// One row of an option table. The name is "x" (a letter), "x=" (a letter that
// takes a value), "name" (a long option) or "name=" (a long option that takes a
// value); the two special letter rows kPositionalArguments and kCommandLineError
// receive the positional arguments and the parser's error messages. A table ends
// at the first row whose name is empty or null.
struct CommandLineOption {
    const char* name;
    // Called with the option's value ("" when it takes none); may be empty.
    std::function<void(const std::string& value)> callback;
};

// Names of the two special letter rows (letter codes 1 and 2).
inline constexpr const char* kPositionalArguments = "\x01";
inline constexpr const char* kCommandLineError = "\x02";

// Keeps the process's argument vector (program path first). Called by the
// entry on the main thread before any other thread exists.
void store_argv(const char* const* argv);
void store_argv(std::vector<std::string> argv);
// The kept vector.
const std::vector<std::string>& get_argv();

// The first long row, in table order, whose name begins with `text` (case
// sensitive); null when none does.
const CommandLineOption* find_long_option(const CommandLineOption* table, const std::string& text);
// The first letter row of the given letter; null when none.
const CommandLineOption* find_short_option(const CommandLineOption* table, char letter);
// Calls the callback of the letter row with the value; true when a row with a
// callback was found.
bool call_short_option(const CommandLineOption* table, char letter, const std::string& value);

// Walks the arguments after the first, calling each option's callback in order.
// True when every argument was taken; false once an error message was handed to
// the error row (or found no handler). Callbacks of earlier arguments have run.
bool parse_command_line_args(const CommandLineOption* table, const std::vector<std::string>& argv);
// parse_command_line_args over the kept vector.
bool parse_command_line(const CommandLineOption* table);

}  // namespace vesk
