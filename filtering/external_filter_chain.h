#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filtering/external_raw_filter.h"
#include "filtering/stream_filter.h"
#include "foundation/io/child_process.h"
#include "foundation/io/file_stream.h"

namespace vesk {

// How long a pipeline may run, and how much of a body is spooled for it at most.
struct ExternalPipelineLimits {
    uint32_t time_limit_ms = 9000;
    // A body that reaches this size is not filtered: an endless text stream must not fill
    // the disk.
    uint64_t spool_limit = 64ull * 1024 * 1024;
};

// The external programs of one response body, joined into one shell pipeline that runs once,
// on the first read, over the whole body: the body is spooled into a temporary file, the
// pipeline reads it and writes a second one, which is then served. Both files are made
// (mode 0600) in the process's private temporary directory before the shell starts and are
// removed with the chain; only their quoted paths and the configured commands make up the
// command line, so nothing from the request or response can reach the shell.
//
// When the pipeline cannot start, fails or runs too long, the body is served unfiltered and an
// ERROR line logged; a late pipeline's whole process group is killed. A body that cannot be
// spooled (the server's read fails, the disk is full) is served as far as it was spooled and
// then reads as an error, so that it ends cut short. Made without a filter and without an
// owner; used by one worker thread, which blocks while the pipeline runs.
class ExternalFilterChain : public StreamFilter {
public:
    explicit ExternalFilterChain(const ExternalPipelineLimits& limits = ExternalPipelineLimits());
    ~ExternalFilterChain() override;

    // Appends a command; the chain owns it from now on. Null is ignored.
    void add(std::unique_ptr<ExternalRawFilter> child);
    // True with any command.
    bool changes_length() const override;
    // The first command, " < " and the input path, " | " and each further command, " > " and
    // the output path, the paths quoted for the shell; "" without commands.
    std::string command_line(const std::string& input_path, const std::string& output_path) const;

    bool empty() const { return children_.empty(); }
    size_t child_count() const { return children_.size(); }

    // The spool file's error once writing or reading it failed, else as every stream stage.
    int error_code() override;
    std::string error_text(int code) override;

protected:
    // Spools the body and runs the pipeline (nothing without commands).
    void on_start() override;
    // The served file, then the rest of the source when the body was too long to spool;
    // without commands the source.
    size_t read_filtered(void* buffer, size_t count) override;

private:
    enum class Spool { complete, too_long, failed };

    Spool spool_body();
    // Runs the pipeline over the spooled body; true when its output is to be served.
    bool run_pipeline(const std::string& line);
    // Serves the file from its start.
    void serve(FileStream& file);
    void fail_with(FileStream& file);

    std::vector<std::unique_ptr<ExternalRawFilter>> children_;
    ExternalPipelineLimits limits_;
    FileStream input_;
    FileStream output_;
    // The file being served; null while the source is read straight.
    FileStream* served_ = nullptr;
    // After the served file, the rest of the body comes from the source.
    bool source_follows_ = true;
    // The system error of a failed write or read of a temporary file.
    int file_error_ = 0;
    std::string file_error_text_;
    ChildProcess process_;
};

}  // namespace vesk
