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

void LogProxy::log(int level, const std::string& text) {
    users_.fetch_add(1);
    target_.load()->log(level, text);
    users_.fetch_sub(1);
}

void LogProxy::set_level(int level) {
    Log::set_level(level);
    users_.fetch_add(1);
    target_.load()->set_level(level);
    users_.fetch_sub(1);
}

void LogProxy::write(const std::string& line) {
    users_.fetch_add(1);
    target_.load()->write(line);
    users_.fetch_sub(1);
}

void LogProxy::set_target(Log* target) {
    Log* previous = target_.exchange(target);
    bool previous_owned = owned_;
    owned_ = true;
    if (!previous_owned || previous == target) return;
    // A thread that still sees the previous target has counted itself in
    // before loading it, so once the count is 0 nobody can be inside it.
    while (users_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delete previous;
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
