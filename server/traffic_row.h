#pragma once

#include <array>
#include <string>
#include <string_view>

#include "foundation/text/date_time.h"

namespace vesk {

// True for a user text that stands for the proxy's own machine: empty, beginning with
// "127.0.0." (case-sensitive) or exactly "localhost". Any thread.
bool is_local_client(std::string_view user);
// The client key kept in rows and traffic files: "" for a local client, otherwise the
// text in lower case. Any thread.
std::string traffic_client_key(std::string_view user);
// The client as filters and reports show it: "localhost" for a local client, otherwise
// the text in lower case. Any thread.
std::string traffic_client_name(std::string_view user);

// One direction of traffic over a day: bytes per local hour and their total.
// A plain value; no locking.
struct HourlyStats {
    double total = 0;
    std::array<double, 24> hours{};

    // Total and every hour 0.
    void clear();
    // Adds the amount to the hour (0..23) and to the total.
    void add(int hour, double amount);
    // Adds every hour and the total of other.
    void merge(const HourlyStats& other);
    // Sets the total to the sum of the hours and gives it.
    double sum();
    // The largest hourly value; 0 when none is above 0.
    double max() const;
};

// One row of traffic statistics: a target host, the client key, the host's content
// category and the amounts of one day (or of a merged group of rows). A plain value.
struct TrafficRow {
    Date date;             // day of the traffic file it came from; empty for hand-offs
    std::string host;
    std::string category;  // "" when none is known
    std::string client;    // client key (traffic_client_key)
    double connects = 0;   // hand-offs added into the row
    HourlyStats read;      // bytes received from servers
    HourlyStats written;   // bytes sent to servers

    TrafficRow() = default;
    // A row of that host, client key and category with zero amounts.
    TrafficRow(std::string host, std::string client, std::string category);

    // Copies every field of other.
    void assign(const TrafficRow& other);
    // Empties host, category and client and zeroes the amounts; the date stays.
    void clear();
    // Counts one hand-off of these amounts in the hour.
    void add(int hour, double read_bytes, double written_bytes);
    // Adds other's connects and amounts; a non-empty category of other replaces this
    // row's. Date, host and client stay.
    void merge(const TrafficRow& other);
    // traffic_client_name of the client key.
    std::string client_name() const;
};

// Strict less-than orders of rows. Texts compare as unsigned bytes, a proper prefix first.
using TrafficRowOrder = bool (*)(const TrafficRow& a, const TrafficRow& b);

// Host, then client.
bool compare_rows_by_host_and_client(const TrafficRow& a, const TrafficRow& b);
bool compare_rows_by_host(const TrafficRow& a, const TrafficRow& b);
// The registrable domains of the hosts.
bool compare_rows_by_domain(const TrafficRow& a, const TrafficRow& b);
bool compare_rows_by_category(const TrafficRow& a, const TrafficRow& b);
// The stored client keys.
bool compare_rows_by_client(const TrafficRow& a, const TrafficRow& b);
bool compare_rows_by_date(const TrafficRow& a, const TrafficRow& b);
// Never less: every row is equivalent to every other, so all merge into one.
bool compare_rows_all_equal(const TrafficRow& a, const TrafficRow& b);
// The larger sum of the read and written totals first.
bool compare_rows_by_traffic(const TrafficRow& a, const TrafficRow& b);

}  // namespace vesk
