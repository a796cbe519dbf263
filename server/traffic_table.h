#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/text/date_time.h"
#include "foundation/web/string_set.h"
#include "foundation/web/url_matcher.h"
#include "server/traffic_row.h"

namespace vesk {

class Stream;

// Traffic rows kept sorted and merged under a merge order, filtered by host, user and
// category, and regrouped and sorted for a report by finalize. The table has no lock: its
// owner guards it (the traffic logger's lock, or the one worker thread building a report).
// Adding and loading ask the host's category (UrlMatcher::applies, categorize_host),
// which take their own locks.
class TrafficTable {
public:
    // An empty table that merges by merge_order (not null) and, when traffic_order is
    // given, finally sorts by it. A table merged by category merges by host while rows are
    // added and regroups by category in finalize, since categories are found after loading.
    // The host filter includes "*"; the user and category pairs are empty (accept all).
    explicit TrafficTable(TrafficRowOrder merge_order, TrafficRowOrder traffic_order = nullptr);

    // Counts one hand-off: a row of the host, the client key of user and the category with
    // the amounts in the hour (0..23) and one connect, then add_row.
    void add(int hour, const std::string& host, const std::string& user, const std::string& category,
             double read_bytes, double written_bytes);
    // Drops the row unless the host filter, the user pair (on the display name) and, for a
    // non-empty category, the category pair accept it; otherwise merges it into its
    // equivalent under the merge order, or inserts a copy in its place.
    void add_row(const TrafficRow& row);
    // When rows were added since the last finalize: drops rows whose category the category
    // pair does not take (an empty category included), regroups by the final order, then
    // sorts by the traffic order when there is one. Nothing the second time.
    void finalize();
    // Deletes every row.
    void clear();

    // Gives a copy of the row at position and moves position on; false past the last row.
    bool next_row(std::size_t& position, TrafficRow& row) const;
    const std::vector<TrafficRow>& rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }
    // Sets the date of every row (the traffic file writer stamps the day it writes).
    void set_row_dates(const Date& date);

    // Reads the records of one traffic file and adds each (dated when date is not empty);
    // then rows without a category get their host's category. True when the reader ended
    // without an error.
    bool load_file(Stream& reader, const Date& date);
    // clear, then load_file.
    bool reload(Stream& reader, const Date& date);
    // reload from the day's file in directory; false (and an empty table) when it cannot
    // be opened.
    bool load_day(const std::string& directory, const Date& date);
    // One day: load_day. Several: clear, then every day's file from start to end inclusive
    // is added (missing days add nothing) and the result is true. An end before the start
    // loads nothing.
    bool load_range(const std::string& directory, const Date& start, const Date& end);

    // The filters, set by a report before loading.
    UrlMatcher& host_filter() { return host_filter_; }
    StringSetPair& users() { return users_; }
    StringSetPair& categories() { return categories_; }

private:
    // Merges the row into rows under the order, or inserts it in its place.
    static void merge_into(std::vector<TrafficRow>& rows, const TrafficRow& row, TrafficRowOrder order);
    // load_file of the day's file in directory, dated; false when it cannot be opened.
    bool add_day_file(const std::string& directory, const Date& date);

    std::vector<TrafficRow> rows_;
    TrafficRowOrder merge_order_;
    TrafficRowOrder final_order_;
    TrafficRowOrder traffic_order_;
    bool changed_ = false;
    UrlMatcher host_filter_;
    StringSetPair users_;
    StringSetPair categories_;
};

}  // namespace vesk
