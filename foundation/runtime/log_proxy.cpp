/*
 * Carries log lines from any thread to a target that can be replaced while others are logging.
 * Each forwarded call counts itself into one of two slots, chosen by the parity of a generation
 * number. set_target publishes the new target, starts a new generation and waits for the old slot
 * to drain, and only then replays held lines or deletes the previous target.
 */
#include "foundation/runtime/log_proxy.h"

#include <chrono>
#include <climits>
#include <thread>

namespace vesk {

namespace {
constinit NullLog initial_target;
}  // namespace

constinit LogProxy global_log(&initial_target);

LogWrapper::~LogWrapper() {
    if (owned_) delete target_.load();
}

void HoldingLog::log(int level, const std::string& text) {
    std::string line;
    try {
        format_line(level, text, line);
        std::lock_guard<std::mutex> guard(lock_);
        lines_.emplace_back(level, std::move(line));
    } catch (...) {
        // A log never fails its caller.
    }
}

void HoldingLog::write(const std::string& line) {
    try {
        std::lock_guard<std::mutex> guard(lock_);
        // INT_MAX passes any target level in write_into, so only a disabled target drops this
        // line.
        lines_.emplace_back(INT_MAX, line);
    } catch (...) {
    }
}

void HoldingLog::write_into(Log& target) {
    std::vector<std::pair<int, std::string>> lines;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Swapped out so that the target writes without lock_ held and a second call finds nothing
        // to repeat.
        lines.swap(lines_);
    }
    if (!target.enabled()) return;
    for (const auto& [level, line] : lines) {
        if (level >= target.level()) target.write(line);
    }
}

int LogProxy::enter() {
    for (;;) {
        unsigned generation = generation_.load();
        int slot = static_cast<int>(generation & 1);
        users_[slot].fetch_add(1);
        // Counted in the generation that is still current: a replacement that
        // ends it will wait for this thread.
        if (generation_.load() == generation) return slot;
        // The generation moved on between the two reads, so a replacement may already have stopped
        // watching this slot. The count is undone and taken again in the new one.
        users_[slot].fetch_sub(1);
    }
}

void LogProxy::log(int level, const std::string& text) {
    int slot = enter();
    target_.load()->log(level, text);
    leave(slot);
}

void LogProxy::set_level(int level) {
    Log::set_level(level);
    int slot = enter();
    target_.load()->set_level(level);
    leave(slot);
}

void LogProxy::write(const std::string& line) {
    int slot = enter();
    target_.load()->write(line);
    leave(slot);
}

void LogProxy::set_target(Log* target) {
    quiet_.store(target->discards_everything());
    // With generation 4, callers already inside are in slot 0, which is drained below, while later
    // ones count in slot 1.
    Log* previous = target_.exchange(target);
    bool previous_owned = owned_;
    owned_ = true;
    // A thread that can still be inside the previous target entered before the
    // exchange, in the generation that ends here.
    int slot = static_cast<int>(generation_.fetch_add(1) & 1);
    while (users_[slot].load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (previous == holding_ && previous != target) {
        holding_ = nullptr;
        static_cast<HoldingLog*>(previous)->write_into(*target);
    }
    if (previous_owned && previous != target) delete previous;
}

void LogProxy::hold_lines_until_target() {
    // For global_log, which starts with an unowned target, owned_ turns true with the first
    // set_target.
    if (owned_) return;
    holding_ = new HoldingLog;
    set_target(holding_);
}

void log_debug(const std::string& text) { global_log.log(kLogDebug, text); }

void log_error(const std::string& text) { global_log.log(kLogError, text); }

void log_error_detail(const std::string& text, const std::string& detail) {
    if (detail.empty())
        global_log.log(kLogError, text);
    else
        global_log.log(kLogError, text + ": " + detail);
}

}  // namespace vesk
