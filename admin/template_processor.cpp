/*
 * Reads a template line by line and either obeys a line as a directive or writes it with its
 * variables filled in. Loops work by rewinding the reader: run_directive remembers where a body
 * begins and seeks back there while next_item reports another item. One skip flag silences the
 * body of a loop without items, and each frame on the loop stack saves the flag's earlier value so
 * that nested loops restore it correctly. Derived classes supply rows and values through the
 * virtual hooks.
 */
#include "admin/template_processor.h"

#include <cstdio>

#include "foundation/io/stream.h"
#include "foundation/text/text_util.h"

namespace vesk {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A character that continues a directive name.
bool is_directive_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

// A character that continues a variable name.
bool is_variable_char(char c) { return is_directive_char(c) || c == '-'; }

}  // namespace

TemplateProcessor::TemplateProcessor(Clock clock) : clock_(clock) {}

TemplateProcessor::~TemplateProcessor() = default;

bool TemplateProcessor::process(Stream& reader, Stream& writer) {
    reader_ = &reader;
    // The clock is read once, so a long run shows the same time at its top and its bottom.
    start_time_ = clock_();
    skip_ = false;
    std::string line;
    std::string name;
    std::string argument;
    while (reader.read_line(line)) {
        if (parse_directive(line, name, argument)) {
            run_directive(name, argument);
        } else if (!skip_) {
            writer.write_line(replace_variables(line));
        }
    }
    reader_ = nullptr;
    return true;
}

void TemplateProcessor::run_directive(const std::string& name, const std::string& argument) {
    if (name == "loop") {
        // The directive's line has already been read, so tell() gives the start of the body. The
        // frame is pushed even while skipping, so that each end closes its own loop.
        loops_.push_back(LoopFrame{argument, reader_->tell(), skip_});
        // The flag is only ever set here, so an inner loop that reports an item cannot switch
        // output back on inside a skipped one.
        if (!begin_loop(argument)) skip_ = true;
        return;
    }
    if (name != "end" || loops_.empty()) return;
    LoopFrame& frame = loops_.back();
    // With two items, begin_loop supplies the first, the first end seeks back for the second, and
    // the next end closes the loop. A skipped loop closes at once without asking for items.
    if (!skip_ && next_item(frame)) {
        reader_->seek(frame.position, kSeekBegin);
        return;
    }
    skip_ = frame.saved_skip;
    loops_.pop_back();
}

bool TemplateProcessor::parse_directive(std::string_view line, std::string& name, std::string& argument) {
    size_t at = 0;
    while (at < line.size() && is_ascii_space(line[at])) ++at;
    if (line.size() - at < 3 || line[at] != '@' || line[at + 1] != '@' || !is_ascii_letter(line[at + 2])) {
        return false;
    }
    at += 2;
    name.clear();
    while (at < line.size() && is_directive_char(line[at])) name.push_back(ascii_to_lower(line[at++]));
    while (at < line.size() && is_ascii_space(line[at])) ++at;
    // Text after the first argument is dropped: "@@loop hosts extra" gives the argument "hosts".
    size_t start = at;
    while (at < line.size() && !is_ascii_space(line[at])) ++at;
    argument.assign(line.substr(start, at - start));
    return true;
}

bool TemplateProcessor::find_variable(std::string_view line, size_t& position, std::string& name, size_t& length) {
    size_t at = position;
    while (at < line.size()) {
        if (line[at] != '@') {
            ++at;
            continue;
        }
        const size_t open = at;
        // The character after the at-sign must start a name; otherwise the walk goes on
        // after that character, so "@@x@" holds no variable.
        if (open + 1 >= line.size() || !is_ascii_letter(line[open + 1])) {
            at = open + 2;
            continue;
        }
        name.clear();
        at = open + 1;
        while (at < line.size() && is_variable_char(line[at])) name.push_back(ascii_to_lower(line[at++]));
        if (at >= line.size()) return false;
        if (line[at] != '@') {
            // The character that broke the name is not an at-sign, so stepping over it cannot miss
            // the start of a variable.
            ++at;
            continue;
        }
        position = open;
        // In "x @date@ y" the position is 2 and the closing sign is at 7, which gives a length of
        // 6.
        length = at + 1 - open;
        return true;
    }
    return false;
}

std::string TemplateProcessor::replace_variables(std::string_view line) {
    std::string text(line);
    size_t position = 0;
    std::string name;
    std::string value;
    size_t length = 0;
    while (find_variable(text, position, name, length)) {
        value.clear();
        if (expand_variable(name, value)) {
            text.replace(position, length, value);
            position += value.size();
        } else {
            // The closing at-sign is passed too and cannot open another variable: with foo
            // unknown, "@foo@date@" stays unchanged.
            position += length;
        }
    }
    return text;
}

bool TemplateProcessor::expand_variable(const std::string& name, std::string& value) {
    char text[32];
    if (name == "date" || name == "date-ymd") {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", start_time_.year, start_time_.month, start_time_.day);
    } else if (name == "time" || name == "time-hm") {
        // The hour is padded with a blank, not a zero, so five past nine gives " 9:05".
        std::snprintf(text, sizeof text, "%2d:%02d", start_time_.hour, start_time_.minute);
    } else {
        return false;
    }
    value = text;
    return true;
}

bool TemplateProcessor::begin_loop(const std::string&) { return false; }

bool TemplateProcessor::next_item(LoopFrame&) { return false; }

}  // namespace vesk
