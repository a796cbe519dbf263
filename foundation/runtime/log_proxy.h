#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/runtime/log.h"

namespace vesk {

// A log that forwards to a target log, deleting the target when it owns it.
class LogWrapper : public Log {
public:
    constexpr explicit LogWrapper(Log* target, bool owned = false) : target_(target), owned_(owned) {}
    ~LogWrapper() override;

protected:
    std::atomic<Log*> target_;
    bool owned_;
};

// Keeps the lines it is given, formatted at that moment with their levels, so that they can
// be written later into a log that does not exist yet. Any thread.
class HoldingLog : public Log {
public:
    // Keeps the line whatever its level: the later target decides.
    void log(int level, const std::string& text) override;
    // A finished line passes every level.
    void write(const std::string& line) override;
    // Writes the kept lines, in order, into target (those that pass its level while it is
    // enabled) and forgets them.
    void write_into(Log& target);

private:
    std::mutex lock_;
    std::vector<std::pair<int, std::string>> lines_;
};

// The forwarding log behind global_log. Lines pass straight to the target's log,
// so the target's own level decides what is written.
class LogProxy : public LogWrapper {
public:
    constexpr explicit LogProxy(Log* target, bool owned = false) : LogWrapper(target, owned) {}

    void log(int level, const std::string& text) override;
    // False when the target drops every line (a NullLog), so that a line need not be built
    // for it; true otherwise, whatever the level. Any thread, without waiting.
    bool takes_lines() const { return !quiet_.load(std::memory_order_relaxed); }
    // Stores the level in the proxy and passes it on to the target.
    void set_level(int level) override;
    void write(const std::string& line) override;

    // Makes `target` (given up by the caller) the owned target. The previous
    // target, when owned, is deleted once no thread is inside it any more.
    // Called by one thread at a time (the server thread, or the entry).
    void set_target(Log* target);

    // While no target was installed yet, makes the proxy keep the lines given from now on,
    // to be written into the next target installed (after its level was set), so that they
    // are not lost to the initial NullLog. Once a target was installed, lines keep going
    // straight to it. Called by the thread that installs targets.
    void hold_lines_until_target();

private:
    // Counts the calling thread in for the current generation; gives its slot.
    int enter();
    void leave(int slot) { users_[slot].fetch_sub(1); }

    // Threads inside a target, by the parity of the generation they entered in.
    // A replacement starts a new generation and frees the previous target once
    // the old generation's count has drained, while new callers count in the
    // other slot, so a steady stream of callers cannot hold it up.
    std::atomic<unsigned> generation_{0};
    std::atomic<int> users_[2] = {0, 0};
    // The current target drops everything; known from the first target installed on.
    std::atomic<bool> quiet_{false};
    HoldingLog* holding_ = nullptr;
};

// The process-wide log through which all code writes. Its target is a NullLog
// until the server installs the main log. Usable from static initialisers on.
extern constinit LogProxy global_log;

// global_log.log(0, text).
void log_debug(const std::string& text);
// global_log.log(3, text).
void log_error(const std::string& text);
// global_log.log(3, text + ": " + detail), the ": " and detail only when the detail is not empty.
void log_error_detail(const std::string& text, const std::string& detail);

}  // namespace vesk
