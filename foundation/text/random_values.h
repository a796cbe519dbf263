#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/runtime/critical_section.h"

namespace vesk {

// Random values that stand in for what a request would tell about its sender: words, an IPv4
// address, a URL and a product token. The address, the URL and the product token are kept and
// made again only every so many calls, so that a site sees a plausible sender rather than a
// new one per request. Shared by every request: any thread may call every operation. Lock
// order: the URL's lock before the address's.
class RandomValues {
public:
    // The URL given until the first one is made.
    static constexpr const char* kInitialUrl = "http://www.example.com/url";

    // `seed` starts the number counter.
    explicit RandomValues(uint32_t seed);

    // The C library's rand() shifted right by 3 bits, XOR a counter that every call raises.
    uint32_t number();
    // min + number() % (max - min + 1) letters 'a' to 'z', no letter twice in a row.
    std::string word(int32_t min, int32_t max);
    // A dotted quad, made anew on the 1st, 33rd, 65th ... call.
    std::string ip();
    // kInitialUrl on the 1st call, a new http URL on the 2nd and every 64th after it: a host
    // name ("www." maybe, one or two words, ".org", ".net" or ".com") or the current ip(), then
    // maybe a path of one or two words with an extension.
    std::string url();
    // A product token such as "Kqwe/2.5", made on the 1st and 2nd call and every 256th after.
    std::string user_agent();

private:
    std::atomic<uint32_t> counter_;
    CriticalSection ip_lock_;
    std::string ip_;
    uint8_t ip_calls_ = 0;
    CriticalSection url_lock_;
    std::string url_ = kInitialUrl;
    uint8_t url_calls_ = 0xFF;
    CriticalSection user_agent_lock_;
    std::string user_agent_;
    uint8_t user_agent_calls_ = 0;
};

// The process-wide values, their counter started from the tick count at the first use. Any
// thread.
RandomValues& process_random_values();

}  // namespace vesk
