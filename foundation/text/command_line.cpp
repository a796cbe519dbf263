/*
 * Walks an argument vector against a table of options and runs the matching row's callback as each
 * argument is met. The vector can be passed in or taken from a process-wide copy, which has no
 * lock, so it must be stored before it is parsed or shared. Positional arguments and error
 * messages go through the same table, as rows with special letters. The first error ends the walk.
 */
#include "foundation/text/command_line.h"

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

std::vector<std::string>& kept_argv() {
    static std::vector<std::string> argv;
    return argv;
}

// The null test must come before the first character is read. The row scans carry no count and
// stop only through this check.
bool is_end(const CommandLineOption* row) { return row->name == nullptr || row->name[0] == '\0'; }

// "v" and "v=" are letter rows, while "vv" is a long one, so a long name needs at least two
// characters.
bool is_letter_row(const CommandLineOption* row) {
    std::size_t length = std::strlen(row->name);
    return length == 1 || (length == 2 && row->name[1] == '=');
}

bool takes_value(const CommandLineOption* row) {
    std::size_t length = std::strlen(row->name);
    return length > 0 && row->name[length - 1] == '=';
}

// The quoted texts of the messages are cut as "%.50s" cuts them.
std::string quoted(const std::string& text) { return "\"" + text.substr(0, 50) + "\""; }

// The result is false even when the table has no error row, so callers can return it directly to
// end the parse.
bool report(const CommandLineOption* table, const std::string& message) {
    call_short_option(table, kCommandLineError[0], message);
    return false;
}

void call(const CommandLineOption* row, const std::string& value) {
    if (row->callback) row->callback(value);
}

}  // namespace

void store_argv(const char* const* argv) {
    std::vector<std::string> copy;
    for (; argv != nullptr && *argv != nullptr; ++argv) copy.emplace_back(*argv);
    kept_argv() = std::move(copy);
}

void store_argv(std::vector<std::string> argv) { kept_argv() = std::move(argv); }

const std::vector<std::string>& get_argv() { return kept_argv(); }

const CommandLineOption* find_long_option(const CommandLineOption* table, const std::string& text) {
    for (const CommandLineOption* row = table; !is_end(row); ++row) {
        if (is_letter_row(row)) continue;
        // Comparing only the typed length accepts abbreviations: "verb" finds "verbose", and
        // "file" finds "file=". The earliest match wins, so table order decides between names that
        // share a beginning.
        if (std::strncmp(row->name, text.c_str(), text.size()) == 0) return row;
    }
    return nullptr;
}

const CommandLineOption* find_short_option(const CommandLineOption* table, char letter) {
    for (const CommandLineOption* row = table; !is_end(row); ++row)
        if (is_letter_row(row) && row->name[0] == letter) return row;
    return nullptr;
}

bool call_short_option(const CommandLineOption* table, char letter, const std::string& value) {
    const CommandLineOption* row = find_short_option(table, letter);
    if (row == nullptr || !row->callback) return false;
    row->callback(value);
    return true;
}

bool parse_command_line_args(const CommandLineOption* table, const std::vector<std::string>& argv) {
    bool all_positional = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& argument = argv[i];
        bool has_next = i + 1 < argv.size();
        // A following argument that starts with '-' is not taken as a value; a negative number has
        // to be written as "--name=-5".
        bool next_is_value = has_next && !argv[i + 1].starts_with('-');

        // The flag is tested first, so after one "--" a second "--" is itself positional.
        if (all_positional || !argument.starts_with('-') || argument == "-") {
            if (!call_short_option(table, kPositionalArguments[0], argument))
                return report(table, "Unexpected argument " + quoted(argument));
            continue;
        }
        if (argument == "--") {
            all_positional = true;
            continue;
        }
        if (argument.starts_with("--")) {
            std::string text = argument.substr(2);
            std::string name = text;
            std::string value;
            std::size_t equals = text.find('=');
            bool has_value = equals != std::string::npos;
            if (has_value) {
                name = text.substr(0, std::min<std::size_t>(equals, 31));
                value = text.substr(equals + 1);
            }
            const CommandLineOption* row = find_long_option(table, name);
            if (row == nullptr) return report(table, "Unknown option " + quoted(name));
            if (!has_value && takes_value(row)) {
                if (!next_is_value) return report(table, "Option " + quoted(name) + " must have a value");
                // Advancing i consumes the value; otherwise the loop would read it again as a
                // positional argument.
                value = argv[++i];
            }
            call(row, value);
            continue;
        }
        for (std::size_t k = 1; k < argument.size(); ++k) {
            char letter = argument[k];
            const CommandLineOption* row = find_short_option(table, letter);
            if (row == nullptr) return report(table, std::string("Unknown option '") + letter + "'");
            std::string value;
            if (takes_value(row)) {
                // Only the last letter of a group can take a value: "-vo out" gives "out" to o,
                // but "-ov out" is an error if o needs a value.
                if (k + 1 != argument.size() || !next_is_value)
                    return report(table, std::string("Option '") + letter + "' must have a value");
                value = argv[++i];
            }
            call(row, value);
        }
    }
    return true;
}

bool parse_command_line(const CommandLineOption* table) { return parse_command_line_args(table, get_argv()); }

}  // namespace vesk
