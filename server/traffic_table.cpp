/*
 * Collects traffic rows into a sorted, merged vector and prepares them for a report. Rows from add
 * or from day files pass the filters in add_row and are placed by merge_into; load_file then fills
 * in missing categories, and finalize applies the category filter again, regroups and sorts. A
 * report therefore sets the filters, loads, finalizes and then reads the rows.
 */
#include "server/traffic_table.h"

#include <algorithm>
#include <utility>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"
#include "foundation/io/path.h"
#include "foundation/web/url.h"
#include "server/traffic_logger.h"

namespace vesk {

TrafficTable::TrafficTable(TrafficRowOrder merge_order, TrafficRowOrder traffic_order)
    : merge_order_(merge_order), final_order_(merge_order), traffic_order_(traffic_order) {
    // final_order_ keeps the category order, while rows are gathered by host until their
    // categories are known.
    if (merge_order == compare_rows_by_category) merge_order_ = compare_rows_by_host;
}

void TrafficTable::add(int hour, const std::string& host, const std::string& user, const std::string& category,
                       double read_bytes, double written_bytes) {
    TrafficRow row(host, traffic_client_key(user), category);
    row.add(hour, read_bytes, written_bytes);
    add_row(row);
}

void TrafficTable::merge_into(std::vector<TrafficRow>& rows, const TrafficRow& row, TrafficRowOrder order) {
    auto place = std::lower_bound(rows.begin(), rows.end(), row, order);
    // lower_bound gives the first row not less than the new one; if the new one is not less
    // either, the two are equivalent. With hosts a and c stored, b lands on c, is less, and goes
    // in before it.
    if (place != rows.end() && !order(row, *place)) {
        place->merge(row);
    } else {
        rows.insert(place, row);
    }
}

void TrafficTable::add_row(const TrafficRow& row) {
    if (!host_filter_.applies(Url(row.host, true))) return;
    if (!users_.accepts(row.client_name())) return;
    // A row without a category yet is judged by finalize, once loading has named it.
    if (!row.category.empty() && !categories_.accepts(row.category)) return;
    merge_into(rows_, row, merge_order_);
    changed_ = true;
}

void TrafficTable::finalize() {
    if (!changed_) return;
    changed_ = false;
    std::vector<TrafficRow> old_rows = std::move(rows_);
    // A moved-from vector has unspecified content, so it is emptied before rows are merged back
    // in.
    rows_.clear();
    for (const TrafficRow& row : old_rows) {
        if (categories_.accepts(row.category)) merge_into(rows_, row, final_order_);
    }
    if (traffic_order_) std::stable_sort(rows_.begin(), rows_.end(), traffic_order_);
}

void TrafficTable::clear() {
    rows_.clear();
    changed_ = false;
}

bool TrafficTable::next_row(std::size_t& position, TrafficRow& row) const {
    if (position >= rows_.size()) return false;
    row = rows_[position++];
    return true;
}

void TrafficTable::set_row_dates(const Date& date) {
    for (TrafficRow& row : rows_) row.date = date;
}

bool TrafficTable::load_file(Stream& reader, const Date& date) {
    TrafficRow scratch;
    while (read_traffic_record(scratch, reader)) {
        if (!date.empty()) scratch.date = date;
        add_row(scratch);
    }
    // Runs after merging, so a host's category is looked up per merged row and not per record.
    for (TrafficRow& row : rows_) {
        if (row.category.empty()) row.category = categorize_host(row.host);
    }
    // The loop also ends on a read error; rows read up to then stay in the table.
    return reader.error_code() == 0;
}

bool TrafficTable::reload(Stream& reader, const Date& date) {
    clear();
    return load_file(reader, date);
}

bool TrafficTable::add_day_file(const std::string& directory, const Date& date) {
    FileStream file(join_path(directory, traffic_file_name(date)), kFileModeReadExisting);
    if (!file.is_open()) return false;
    BufferedStream reader(&file, false);
    return load_file(reader, date);
}

bool TrafficTable::load_day(const std::string& directory, const Date& date) {
    clear();
    return add_day_file(directory, date);
}

bool TrafficTable::load_range(const std::string& directory, const Date& start, const Date& end) {
    if (compare_dates(start, end) == 0) return load_day(directory, start);
    clear();
    for (Date day = start; compare_dates(day, end) <= 0; day = date_plus_days(day, 1)) {
        // The result is ignored, so a day without a file does not stop the range.
        add_day_file(directory, day);
    }
    return true;
}

}  // namespace vesk
