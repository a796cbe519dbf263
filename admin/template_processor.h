#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "foundation/text/date_time.h"

namespace vesk {

class Stream;

// One open loop of a template run.
struct LoopFrame {
    // The argument of the loop directive.
    std::string name;
    // The reader's position just after the loop directive's line: where the body starts again.
    int64_t position = 0;
    // The skip flag as it was before the loop began.
    bool saved_skip = false;
};

// Runs a line template: text lines are copied to the writer (each ended by CR LF) with their
// variables (@name@, name of letters, digits, '_' and '-', compared in lower case) replaced,
// and the lines between "@@loop NAME" and its "@@end" are repeated once per item of the loop.
// A line that starts, after blanks, with "@@" and a letter is a directive and never written;
// "end" without an open loop, "include" and unknown directives are ignored. An unknown
// variable stays as written, and an inserted value is never scanned again.
//
// The base knows only the variables "date" and "date-ymd" ("%04d-%02d-%02d") and "time" and
// "time-hm" ("%2d:%02d"), all of the moment the run began, and has no loop items. A report
// derives from it and supplies its variables and rows through the three virtual operations.
// One run per object, on one thread.
class TemplateProcessor {
public:
    // Gives the current local time; a test passes a clock of its own.
    using Clock = DateTime (*)();

    explicit TemplateProcessor(Clock clock = now);
    virtual ~TemplateProcessor();
    TemplateProcessor(const TemplateProcessor&) = delete;
    TemplateProcessor& operator=(const TemplateProcessor&) = delete;

    // Runs the whole template from the reader (which must tell its position after a line and
    // seek back to such a position) into the writer. The language has no errors: gives true.
    // A read failure ends the run; a failed write loses that line. Neither stream is owned.
    bool process(Stream& reader, Stream& writer);

    // Whether the line is a directive line; its lower-cased name and its argument (the first
    // run of non-blanks after the name, "" when none) then go to name and argument.
    static bool parse_directive(std::string_view line, std::string& name, std::string& argument);
    // The next variable at or after position: true with position at its first '@', length
    // covering both at-signs, and its lower-cased name; false when there is none.
    static bool find_variable(std::string_view line, size_t& position, std::string& name, size_t& length);

protected:
    // The value of a known variable; false (value untouched) for an unknown name.
    virtual bool expand_variable(const std::string& name, std::string& value);
    // Called when a loop opens, also inside a loop that is being skipped (see skipping());
    // whether the loop has a first item. The base has none.
    virtual bool begin_loop(const std::string& name);
    // Called at the end of a loop's body when it is not skipped; whether the loop has a
    // further item, in which case the body runs again. The base has none.
    virtual bool next_item(LoopFrame& frame);

    // Whether lines are being skipped: inside a loop without items and the loops within it.
    // A begin_loop called while skipping must not restart the rows of an enclosing loop, or
    // that loop would never end.
    bool skipping() const { return skip_; }
    // The moment the run began; every date and time variable shows it.
    const DateTime& start_time() const { return start_time_; }

private:
    // The line with its variables replaced.
    std::string replace_variables(std::string_view line);
    void run_directive(const std::string& name, const std::string& argument);

    Clock clock_;
    Stream* reader_ = nullptr;
    bool skip_ = false;
    std::deque<LoopFrame> loops_;
    DateTime start_time_;
};

}  // namespace vesk
