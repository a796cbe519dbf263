#pragma once

#include <cstdint>
#include <utility>

#include "foundation/io/address.h"

namespace vesk {

class ProxyManager;
class Stream;

// One upstream proxy with its rank: how well it has answered lately. A success raises the
// rank by one up to kMaxRank, a failure halves it. Held in the proxy manager's list and
// guarded by the manager's lock.
struct UpstreamProxy {
    static constexpr int32_t kInitialRank = 20;
    static constexpr int32_t kMaxRank = 100;

    UpstreamProxy() = default;
    UpstreamProxy(Address address, int32_t rank) : address(std::move(address)), rank(rank) {}

    // Reads one record of the ranks file ("address = host:port", "rank = n", an empty line)
    // into this proxy, which starts as port 0, empty host, rank 20. True when an empty line
    // ended a record with a host; false at the end of the file, so that a last record
    // without its empty line is not used.
    bool read(Stream& reader);
    // Writes the record with CR LF line ends.
    void write(Stream& stream) const;

    Address address;
    int32_t rank = kInitialRank;
};

// The ranks save job, run every 1400 ms on the timer thread: it writes the ranks file while
// ranks change, at every run during the first 299 runs, then at every 16th. The manager
// schedules a fresh one, whose run count starts at 0.
class ProxyStateSaveJob {
public:
    static constexpr uint32_t kPeriodMs = 1400;

    explicit ProxyStateSaveJob(ProxyManager* manager) : manager_(manager) {}
    void run();

    uint32_t runs() const { return runs_; }

private:
    ProxyManager* manager_;
    uint32_t runs_ = 0;
};

}  // namespace vesk
