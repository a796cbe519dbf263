#include "foundation/runtime/log_proxy.h"

#include <chrono>
#include <thread>

namespace vesk {

namespace {
constinit NullLog initial_target;
}  // namespace

constinit LogProxy global_log(&initial_target);

LogWrapper::~LogWrapper() {
    if (owned_) delete target_.load();
}

int LogProxy::enter() {
    for (;;) {
        unsigned generation = generation_.load();
        int slot = static_cast<int>(generation & 1);
        users_[slot].fetch_add(1);
        // Counted in the generation that is still current: a replacement that
        // ends it will wait for this thread.
        if (generation_.load() == generation) return slot;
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
    Log* previous = target_.exchange(target);
    bool previous_owned = owned_;
    owned_ = true;
    // A thread that can still be inside the previous target entered before the
    // exchange, in the generation that ends here.
    int slot = static_cast<int>(generation_.fetch_add(1) & 1);
    while (users_[slot].load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (previous_owned && previous != target) delete previous;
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
