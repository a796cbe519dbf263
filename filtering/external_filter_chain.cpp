/*
 * Passes a response body through shell commands by way of two temporary files. on_start does the
 * work: it spools the source into input_, runs the pipeline and picks the file to serve.
 * read_filtered then hands out the bytes of served_ and, where source_follows_ allows it, those of
 * the source. These two members decide how each outcome reaches the reader, so they have to be set
 * in step.
 */
#include "filtering/external_filter_chain.h"

#include <algorithm>
#include <vector>

#include "foundation/runtime/log_proxy.h"
#include "foundation/text/text_util.h"

namespace vesk {

namespace {

// The piece in which the body is spooled: a few large writes rather than many small ones.
constexpr size_t kSpoolPiece = 65536;

// The error of a temporary file that failed without a system error code.
constexpr int kSpoolFileError = 65521;

// Writes every byte, as often as the file takes part of them; false once a write takes none.
bool write_fully(Stream& file, const char* data, size_t count) {
    while (count > 0) {
        size_t wrote = file.write(data, count);
        if (wrote == 0) return false;
        data += wrote;
        count -= wrote;
    }
    return true;
}

}  // namespace

ExternalFilterChain::ExternalFilterChain(const ExternalPipelineLimits& limits)
    : StreamFilter(nullptr, nullptr), limits_(limits) {}

ExternalFilterChain::~ExternalFilterChain() = default;

void ExternalFilterChain::add(std::unique_ptr<ExternalRawFilter> child) {
    if (child) children_.push_back(std::move(child));
}

bool ExternalFilterChain::changes_length() const {
    return !children_.empty();
}

std::string ExternalFilterChain::command_line(const std::string& input_path,
                                              const std::string& output_path) const {
    if (children_.empty()) return "";
    std::string line = children_.front()->command();
    line.append(" < ").append(quote_argument(input_path));
    // With a single command the loop adds nothing and both redirections fall to it; with more, the
    // first reads the input file and the last writes the output file.
    for (size_t i = 1; i < children_.size(); ++i) line.append(" | ").append(children_[i]->command());
    line.append(" > ").append(quote_argument(output_path));
    return line;
}

int ExternalFilterChain::error_code() {
    return file_error_ != 0 ? file_error_ : StreamFilter::error_code();
}

std::string ExternalFilterChain::error_text(int code) {
    if (file_error_ != 0 && code == file_error_) return file_error_text_;
    return StreamFilter::error_text(code);
}

void ExternalFilterChain::on_start() {
    if (children_.empty() || !source()) return;
    // Both files exist, private, before the shell sees their names.
    constexpr uint32_t kSpoolMode = kFileRead | kFileWrite | kFileTemporary;
    if (!input_.open("", kSpoolMode) || !output_.open("", kSpoolMode)) {
        // The second open is not tried once the first has failed, so an open input_ means that
        // output_ is the one that failed.
        FileStream& failed = input_.is_open() ? output_ : input_;
        log_error_detail("Error creating a temporary file for external filters", failed.last_error_text());
        input_.close();
        output_.close();
        // served_ is still null and source_follows_ true, so reads go straight to the source and
        // the body passes unfiltered.
        return;
    }
    const std::string line = command_line(input_.path(), output_.path());
    switch (spool_body()) {
        case Spool::failed:
            serve(input_);
            // After a failed write the source has given bytes that the file lacks, so reading on
            // would leave a gap in the body.
            source_follows_ = false;
            return;
        case Spool::too_long:
            log_error("Response body too long for external filters, sent unfiltered: " + line);
            // Spooling stopped between two reads, so the source goes on exactly where the file
            // ends.
            serve(input_);
            return;
        case Spool::complete:
            serve(run_pipeline(line) ? output_ : input_);
            source_follows_ = false;
            return;
    }
}

ExternalFilterChain::Spool ExternalFilterChain::spool_body() {
    std::vector<char> piece(kSpoolPiece);
    uint64_t spooled = 0;
    for (;;) {
        // Checked before each read, so a body of exactly the limit counts as too long. With a
        // limit of 100000 and full reads the pieces are 65536 and 34464 bytes, and the third round
        // ends here.
        if (spooled >= limits_.spool_limit) return Spool::too_long;
        size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), limits_.spool_limit - spooled));
        size_t got = source()->read(piece.data(), want);
        // A read of zero bytes can be the end or a failure; the source's error code tells them
        // apart.
        if (got == 0) return source()->error_code() == 0 ? Spool::complete : Spool::failed;
        if (!write_fully(input_, piece.data(), got)) {
            fail_with(input_);
            log_error_detail("Error writing to " + input_.path(), file_error_text_);
            return Spool::failed;
        }
        spooled += got;
    }
}

bool ExternalFilterChain::run_pipeline(const std::string& line) {
    if (!process_.start(line, kRunThroughShell | kNullStandardStreams | kEndGroupWithChild)) {
        log_error("Failed to start: " + line);
        return false;
    }
    uint32_t code = 0;
    if (process_.wait(code, limits_.time_limit_ms)) {
        // This is the shell's exit code, which for a plain pipeline is that of its last command.
        if (code == 0) return true;
        log_error("Process terminated with error code " + format_int(static_cast<int32_t>(code)) + ": " + line);
        return false;
    }
    log_error("Process execution timeout, killed: " + line);
    // The whole group goes before the shell is reaped, so no stage outlives the response.
    process_.terminate();
    process_.wait(code, ChildProcess::kWaitForever);
    return false;
}

void ExternalFilterChain::serve(FileStream& file) {
    // Spooling left input_ positioned at its end, so without the seek nothing would be read from
    // it.
    file.seek(0, kSeekBegin);
    served_ = &file;
}

void ExternalFilterChain::fail_with(FileStream& file) {
    // Never stores 0, since error_code takes 0 to mean that no file has failed.
    file_error_ = file.error_code() != 0 ? file.error_code() : kSpoolFileError;
    file_error_text_ = file.error_code() != 0 ? file.last_error_text() : "Temporary file incomplete";
}

size_t ExternalFilterChain::read_filtered(void* buffer, size_t count) {
    if (served_) {
        size_t got = served_->read(buffer, count);
        if (got > 0) return got;
        // At a plain end of file the call goes on to the source at once, as returning 0 here would
        // look like the end of the body. After a read error the source is shut off too, because
        // its bytes would follow a gap.
        if (served_->error_code() != 0) {
            fail_with(*served_);
            source_follows_ = false;
        }
        served_ = nullptr;
    }
    if (!source_follows_ || !source()) return 0;
    return source()->read(buffer, count);
}

}  // namespace vesk
