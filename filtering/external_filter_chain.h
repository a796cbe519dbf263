#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "filtering/external_raw_filter.h"
#include "filtering/stream_filter.h"

namespace vesk {

// The external programs of one response body, joined into one shell pipeline. Running the
// pipeline is not built yet: until it is, the chain passes its source through unchanged, also
// when it holds commands (the body is then served unfiltered, as when a pipeline fails). Made
// without a filter and without an owner; used by one worker thread.
class ExternalFilterChain : public StreamFilter {
public:
    ExternalFilterChain();
    ~ExternalFilterChain() override;

    // Appends a command; the chain owns it from now on. Null is ignored.
    void add(std::unique_ptr<ExternalRawFilter> child);
    // True with any command.
    bool changes_length() const override;
    // The first command, " < " and the input path, " | " and each further command, " > " and
    // the output path; "" without commands.
    std::string command_line(const std::string& input_path, const std::string& output_path) const;

    bool empty() const { return children_.empty(); }
    size_t child_count() const { return children_.size(); }

protected:
    // Reads the source.
    size_t read_filtered(void* buffer, size_t count) override;

private:
    std::vector<std::unique_ptr<ExternalRawFilter>> children_;
};

}  // namespace vesk
