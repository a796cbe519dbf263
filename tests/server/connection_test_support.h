#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "foundation/io/address.h"
#include "foundation/io/stream.h"
#include "server/runtime_settings.h"
#include "server/traffic_logger.h"
#include "tests/support/net.h"

namespace vesk::test {

// What an origin connection does.
enum class OriginMode {
    answer,             // answers every line "reply N\n" until the peer closes
    answer_then_close,  // answers one line, then closes
    silent,             // reads until the peer closes, never answers
};

// A ScriptedOrigin whose connections are numbered from 1 and answer each line they receive
// with "reply N\n". The first `special` connections behave as `first`, later ones as `later`.
class LineOrigin {
public:
    explicit LineOrigin(OriginMode first = OriginMode::answer, int special = 0,
                        OriginMode later = OriginMode::answer)
        : first_(first), special_(special), later_(later),
          origin_(std::make_unique<ScriptedOrigin>([this](Connection& c) { serve(c); })) {}

    int port() const { return origin_->port(); }
    Address address() const { return Address("127.0.0.1", port()); }
    int connections() const { return origin_->connections(); }
    // Bytes the origin received over all connections.
    size_t received() const { return received_.load(); }
    // Stops listening and ends every connection.
    void stop() { origin_.reset(); }
    // Connections 1 to `last` (also those not yet served) reset themselves within about 100 ms.
    void drop_connections_up_to(int last) { drop_up_to_ = last; }

private:
    void serve(Connection& c) {
        const int number = ++numbered_;
        const OriginMode mode = number <= special_ ? first_ : later_;
        std::string pending;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (number <= drop_up_to_.load()) {
                reset(c);
                return;
            }
            bool closed = false;
            std::string part = c.receive_some(100, &closed);
            if (closed) return;
            received_ += part.size();
            pending += part;
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                pending.erase(0, end + 1);
                if (mode == OriginMode::silent) continue;
                c.send("reply " + std::to_string(number) + "\n");
                if (mode == OriginMode::answer_then_close) return;
            }
        }
    }

    static void reset(Connection& c) {
        linger hard{1, 0};
        ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        c.close();
    }

    OriginMode first_;
    int special_;
    OriginMode later_;
    std::atomic<int> numbered_{0};
    std::atomic<size_t> received_{0};
    std::atomic<int> drop_up_to_{0};
    std::unique_ptr<ScriptedOrigin> origin_;
};

// Writes "ping\n" to the stream and reads the answer line; "" when none came.
inline std::string exchange(Stream& stream, const std::string& line = "ping") {
    std::string text = line + "\n";
    if (stream.write(text.data(), text.size()) != text.size()) return "";
    std::string answer;
    char buffer[256];
    for (int i = 0; i < 100 && answer.find('\n') == std::string::npos; ++i) {
        size_t got = stream.read(buffer, sizeof buffer);
        if (got == 0) break;
        answer.append(buffer, got);
    }
    return answer;
}

// Waits (bounded) until `condition` holds; gives whether it did.
template <typename Condition>
bool eventually(Condition condition, int timeout_ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The counts the process-wide traffic logger holds for a host and a (non-local) user.
struct Counted {
    double read = 0;
    double written = 0;
    double connects = 0;
    bool operator==(const Counted&) const = default;
};

inline Counted counted(const std::string& host, const std::string& user) {
    Counted total;
    TrafficTable table = traffic_logger.table_copy();
    for (const TrafficRow& row : table.rows()) {
        if (row.host == host && row.client == traffic_client_key(user)) {
            total.read += row.read.total;
            total.written += row.written.total;
            total.connects += row.connects;
        }
    }
    return total;
}

// Noon of a fixed day, so that counts compared before and after an exchange never meet
// the table's change of day at midnight.
inline DateTime fixed_traffic_time() { return DateTime(2026, 3, 5, 12, 0, 0); }

// Server time-out short enough for bounded tests, forwarding off, the process-wide traffic
// logger on a fixed day; restored afterwards.
class ConnectionSettings {
public:
    ConnectionSettings() {
        process_settings().server_timeout_seconds.store(5);
        process_settings().forwarding_switch.store(false);
        traffic_logger.set_clock(fixed_traffic_time);
    }
    ~ConnectionSettings() {
        process_settings().server_timeout_seconds.store(saved_timeout_);
        process_settings().forwarding_switch.store(saved_forwarding_);
        traffic_logger.set_clock(nullptr);
    }
    ConnectionSettings(const ConnectionSettings&) = delete;
    ConnectionSettings& operator=(const ConnectionSettings&) = delete;

private:
    int32_t saved_timeout_ = process_settings().server_timeout_seconds.load();
    bool saved_forwarding_ = process_settings().forwarding_switch.load();
};

}  // namespace vesk::test
