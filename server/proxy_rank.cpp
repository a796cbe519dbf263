/*
 * Keeps the success ranks of the upstream proxies up to date and carries them across restarts.
 * Connection outcomes reach update_rank, which changes a rank and sets dirty_; the save job later
 * calls save_state_if_dirty, which writes all records to the ranks file. load_state reads them
 * back through UpstreamProxy::read, and only proxies already in the manager's list take a stored
 * rank, so the mappings have to be loaded first.
 */
#include "server/proxy_rank.h"

#include <cstdint>
#include <string>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"
#include "foundation/io/stream.h"
#include "foundation/runtime/log_proxy.h"
#include "foundation/text/text_util.h"
#include "server/proxy_manager.h"

namespace vesk {
namespace {

// Saving runs: every run at first, then every kLateEvery-th.
constexpr uint32_t kEarlyRuns = 300;
// At 1400 ms a run, the early phase lasts about 7 minutes; run 304 is the first late one that
// saves, then 320, about 22 seconds apart.
constexpr uint32_t kLateEvery = 16;

}  // namespace

bool UpstreamProxy::read(Stream& reader) {
    address = Address();
    rank = kInitialRank;
    std::string line;
    while (reader.read_line(line)) {
        std::string text = trim(line);
        if (text.empty()) {
            if (!address.host.empty()) return true;
            continue;
        }
        std::string key;
        std::string value;
        if (!split_key_value(text, key, value)) continue;
        if (key == "address") {
            address = Address::parse(value);
        } else if (key == "rank") {
            rank = to_int(value, 0);
        }
    }
    return false;
}

void UpstreamProxy::write(Stream& stream) const {
    stream.write_line("address = " + address.to_string());
    stream.write_line("rank = " + format_int(rank));
    stream.write_line("");
}

void ProxyStateSaveJob::run() {
    ++runs_;
    if (runs_ < kEarlyRuns || runs_ % kLateEvery == 0) manager_->save_state_if_dirty();
}

void ProxyManager::update_rank(const Address& address, int32_t delta) {
    ScopedLock guard(lock_);
    int32_t index = find_upstream(address);
    if (index < 0) return;
    UpstreamProxy& proxy = upstream_[static_cast<size_t>(index)];
    if (delta <= 0) {
        // Integer halving takes the first rank of 20 through 10, 5, 2 and 1 to 0, where it stays
        // until a success raises it.
        proxy.rank /= 2;
        log_debug("Demoting proxy " + address.to_string() + ", new rank = " + format_int(proxy.rank));
    } else {
        // The sum is taken in 64 bits so that a large delta cannot overflow before the cap is
        // applied.
        const int64_t raised = static_cast<int64_t>(proxy.rank) + delta;
        proxy.rank = raised > UpstreamProxy::kMaxRank ? UpstreamProxy::kMaxRank : static_cast<int32_t>(raised);
        log_debug("Promoting proxy " + address.to_string() + ", new rank = " + format_int(proxy.rank));
    }
    dirty_ = true;
}

bool ProxyManager::load_state(const std::string& path) {
    ScopedLock guard(lock_);
    // Kept before the file is opened, so a first start without a ranks file still saves to this
    // path later.
    state_path_ = path;
    FileStream file;
    if (path.empty() || !file.open(path, kFileModeReadExisting)) return false;
    BufferedStream reader(&file, false, kDefaultBufferSize);
    read_state(reader);
    return true;
}

void ProxyManager::read_state(Stream& reader) {
    ScopedLock guard(lock_);
    UpstreamProxy record;
    while (record.read(reader)) {
        int32_t index = find_upstream(record.address);
        if (index >= 0) upstream_[static_cast<size_t>(index)] = record;
    }
}

void ProxyManager::write_state(Stream& stream) {
    ScopedLock guard(lock_);
    for (const UpstreamProxy& proxy : upstream_) proxy.write(stream);
}

bool ProxyManager::save_state() {
    ScopedLock guard(lock_);
    if (state_path_.empty()) return false;
    return write_file_whole(state_path_, [this](Stream& stream) { write_state(stream); });
}

void ProxyManager::save_state_if_dirty() {
    ScopedLock guard(lock_);
    if (!dirty_ || state_path_.empty()) return;
    dirty_ = false;
    // A file that could not be written is tried again at the next saving run.
    if (!save_state()) dirty_ = true;
}

}  // namespace vesk
