/*
 * Holds the arithmetic, client naming and sort orders behind rows of hourly traffic amounts. A
 * hand-off enters through TrafficRow::add, which books its bytes in both HourlyStats, and merge
 * folds one row into another. The compare functions also decide which rows count as the same one:
 * TrafficTable merges two rows when neither is less than the other, so each order is a grouping
 * rule as well.
 */
#include "server/traffic_row.h"

#include <algorithm>
#include <utility>

#include "foundation/text/text_util.h"
#include "foundation/web/host_names.h"

namespace vesk {

namespace {

// Byte order as unsigned bytes; a proper prefix comes first. The character traits of char
// compare as unsigned bytes (as memcmp does), which is what lets the reports' tables of many
// thousand rows be searched fast.
bool text_less(std::string_view a, std::string_view b) { return a.compare(b) < 0; }

}  // namespace

bool is_local_client(std::string_view user) {
    return user.empty() || text_starts_with(user, "127.0.0.") || user == "localhost";
}

std::string traffic_client_key(std::string_view user) {
    // The empty key is itself local, so traffic_client_name turns a stored "" back into
    // "localhost".
    if (is_local_client(user)) return {};
    return to_lower(user);
}

std::string traffic_client_name(std::string_view user) {
    if (is_local_client(user)) return "localhost";
    return to_lower(user);
}

void HourlyStats::clear() {
    total = 0;
    hours.fill(0);
}

void HourlyStats::add(int hour, double amount) {
    // The hour indexes the array unchecked, so the caller must keep it within 0..23.
    hours[hour] += amount;
    total += amount;
}

void HourlyStats::merge(const HourlyStats& other) {
    for (size_t hour = 0; hour < hours.size(); ++hour) hours[hour] += other.hours[hour];
    total += other.total;
}

double HourlyStats::sum() {
    // Rebuilds the total from the hours, dropping whatever add and merge had accumulated in it.
    total = 0;
    for (double amount : hours) total += amount;
    return total;
}

double HourlyStats::max() const {
    double largest = 0;
    for (double amount : hours) largest = std::max(largest, amount);
    return largest;
}

TrafficRow::TrafficRow(std::string host_name, std::string client_key, std::string category_name)
    : host(std::move(host_name)), category(std::move(category_name)), client(std::move(client_key)) {}

void TrafficRow::assign(const TrafficRow& other) { *this = other; }

void TrafficRow::clear() {
    host.clear();
    category.clear();
    client.clear();
    connects = 0;
    read.clear();
    written.clear();
}

void TrafficRow::add(int hour, double read_bytes, double written_bytes) {
    read.add(hour, read_bytes);
    written.add(hour, written_bytes);
    connects += 1;
}

void TrafficRow::merge(const TrafficRow& other) {
    connects += other.connects;
    read.merge(other.read);
    written.merge(other.written);
    // An empty category means none is known, so it must not wipe out a name already found.
    if (!other.category.empty()) category = other.category;
}

std::string TrafficRow::client_name() const { return traffic_client_name(client); }

bool compare_rows_by_host_and_client(const TrafficRow& a, const TrafficRow& b) {
    if (text_less(a.host, b.host)) return true;
    // With equal hosts both tests fail and the client decides: ("a.com", "x") comes before
    // ("a.com", "y").
    if (text_less(b.host, a.host)) return false;
    return text_less(a.client, b.client);
}

bool compare_rows_by_host(const TrafficRow& a, const TrafficRow& b) { return text_less(a.host, b.host); }

bool compare_rows_by_domain(const TrafficRow& a, const TrafficRow& b) {
    return text_less(registrable_domain(a.host), registrable_domain(b.host));
}

bool compare_rows_by_category(const TrafficRow& a, const TrafficRow& b) {
    return text_less(a.category, b.category);
}

bool compare_rows_by_client(const TrafficRow& a, const TrafficRow& b) { return text_less(a.client, b.client); }

bool compare_rows_by_date(const TrafficRow& a, const TrafficRow& b) { return compare_dates(a.date, b.date) < 0; }

// Under this order std::lower_bound stops at the first row and finds it equivalent, so a table
// keeps a single row.
bool compare_rows_all_equal(const TrafficRow&, const TrafficRow&) { return false; }

bool compare_rows_by_traffic(const TrafficRow& a, const TrafficRow& b) {
    return a.read.total + a.written.total > b.read.total + b.written.total;
}

}  // namespace vesk
