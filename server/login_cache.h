#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/runtime/critical_section.h"
#include "foundation/text/date_time.h"
#include "foundation/text/text_util.h"

namespace vesk {

// Recent logins by user name: the client address each came from and the time of its last
// use. Every operation holds the cache's own lock for its whole run and takes no other
// lock; any thread may call it.
class LoginCache {
public:
    // Gives the current local time; tests pass a clock of their own.
    using Clock = DateTime (*)();

    explicit LoginCache(Clock clock = now);

    // Records a login of the name from the address, overwriting the name's entry. A
    // timeout of 0 or less empties the cache and records nothing. Every 800th insertion
    // since the last purge removes the entries whose age is not below the timeout.
    void add(const std::string& name, const std::string& address);
    // True when the name has an entry younger than the timeout, whose time then becomes
    // now; a too old entry is removed.
    bool validate(const std::string& name);
    // The name of the one entry from the address, when it is younger than the timeout
    // (its time then becomes now). Two or more entries from the address give false; a too
    // old one is removed.
    bool find_by_address(std::string_view address, std::string& name);
    // Removes the name's entry.
    void erase(const std::string& name);
    // Removes every entry and restarts the insertion count.
    void clear();

    // Lifetime of an entry in seconds; 3600 when built.
    void set_timeout(int32_t seconds);
    int32_t timeout() const;
    std::size_t size() const;

private:
    struct Login {
        std::string address;
        DateTime last_use;
    };

    // Whole seconds from the login's last use to the moment.
    static int32_t age(const Login& login, const DateTime& moment);

    mutable CriticalSection lock_;
    std::unordered_map<std::string, Login, StringHash> logins_;
    int32_t timeout_ = 3600;
    int32_t insertions_ = 0;
    Clock clock_;
};

// The process-wide login cache, built empty before first use and never destroyed.
LoginCache& login_cache();

}  // namespace vesk
