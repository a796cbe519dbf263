#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace vesk::test {

// Sets TZ for the life of a test, so that local times are those of a zone the test chose.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_zone_ = old != nullptr;
        if (had_zone_) old_zone_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (had_zone_) {
            setenv("TZ", old_zone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool had_zone_ = false;
    std::string old_zone_;
};

}  // namespace vesk::test
