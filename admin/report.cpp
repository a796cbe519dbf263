/*
 * Turns one report request into a page. The constructor reads the query from the URL; run then
 * loads the filtered rows, computes the totals and processes the template, whose variables come
 * back through expand_variable. The variables read current_row_ and totals_, so prepare has to run
 * before the template. A derived report steps through the table with take_next_row, which replaces
 * the current row, and can supply links by overriding detail_url.
 */
#include "admin/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/file_stream.h"
#include "foundation/io/path.h"
#include "foundation/text/text_util.h"
#include "foundation/web/host_names.h"
#include "foundation/web/html_form.h"
#include "foundation/web/string_set.h"

namespace vesk {
namespace {

// The bars of a full gauge.
constexpr double kGaugeWidth = 50;

// A variable that names an hour after its prefix: the hour's amount or its gauge, of the
// download, the upload or both added.
struct HourlyVariable {
    std::string_view prefix;
    // True for a bar scaled by the largest hours, false for the number itself.
    bool gauge;
    // With both this and written set, the two amounts are added.
    bool read;
    bool written;
};

// In the order they are tried: the gauge prefixes come first, since "download-" also begins
// "download-gauge-".
constexpr HourlyVariable kHourlyVariables[] = {
    {"traffic-gauge-", true, true, true},  {"download-gauge-", true, true, false},
    {"upload-gauge-", true, false, true},  {"download-", false, true, false},
    {"upload-", false, false, true},       {"traffic-", false, true, true},
};

// Clearing first leaves just the query's names in the pair, whatever it held before.
void fill_set_pair(StringSetPair& pair, const std::string& include, const std::string& exclude) {
    pair.include.clear();
    pair.include.add(include, true);
    pair.exclude.clear();
    pair.exclude.add(exclude, true);
}

void append_filter_clause(std::string& summary, std::string_view label, const std::string& value) {
    // "*" restricts nothing, so it is left out like an empty value.
    if (value.empty() || value == "*") return;
    if (!summary.empty()) summary.append("; ");
    summary.append(label).append(": ").append(value);
}

}  // namespace

// The members are initialized in the order of their declaration: query_ uses the clock before
// sources is moved from, and table_ needs query_.bytraffic. Reordering the fields in the class
// would break this.
Report::Report(const Url& url, TrafficRowOrder merge_order, ReportSources sources)
    : TemplateProcessor(sources.clock),
      url_(url),
      query_(url, sources.clock().date()),
      sources_(std::move(sources)),
      table_(merge_order, query_.bytraffic ? compare_rows_by_traffic : nullptr) {
    url_.drop_empty_params();
}

Report::~Report() = default;

bool Report::run(Stream& writer) {
    prepare();
    FileStream file;
    // Without a directory the name would be looked up wherever the process happens to be.
    if (!sources_.template_directory.empty() &&
        file.open(join_path(sources_.template_directory, query_.id), kFileModeReadExisting)) {
        BufferedStream reader(&file, false);
        process(reader, writer);
    }
    // Reached without a template too, so the writer is flushed even for an empty body.
    return writer.flush();
}

void Report::prepare() {
    // The host, user and category filters have to be in place before load_range, which lets the
    // rows through by them.
    table_.host_filter().set_lists(query_.hosts, query_.exclude_hosts);
    fill_set_pair(table_.users(), query_.users, query_.exclude_users);
    fill_set_pair(table_.categories(), query_.categories, query_.exclude_categories);
    // No data directory (the traffic logger is off) means no traffic files.
    if (!sources_.data_directory.empty()) table_.load_range(sources_.data_directory, query_.start, query_.end);
    compute_totals();
    // The cursor starts at the first row although compute_totals made the last one current, so the
    // first take_next_row gives the first row.
    cursor_ = 0;
}

void Report::compute_totals() {
    totals_ = Totals{};
    // Must precede the use of rows(), both for the sums and for the last row.
    table_.finalize();
    for (const TrafficRow& row : table_.rows()) {
        totals_.read += row.read.total;
        totals_.written += row.written.total;
        // The largest download and the largest upload are kept apart and may come from different
        // rows.
        totals_.largest_row_read = std::max(totals_.largest_row_read, row.read.total);
        totals_.largest_row_written = std::max(totals_.largest_row_written, row.written.total);
        totals_.largest_hour_read = std::max(totals_.largest_hour_read, row.read.max());
        totals_.largest_hour_written = std::max(totals_.largest_hour_written, row.written.max());
    }
    // Without rows the current row stays as it was.
    if (!table_.rows().empty()) current_row_ = table_.rows().back();
}

bool Report::take_next_row() { return table_.next_row(cursor_, current_row_); }

std::string Report::url_with(std::initializer_list<std::pair<const char*, std::string>> params) const {
    // Works on a copy, so the parameters of one link do not turn up in the next.
    Url link = url_;
    for (const auto& [name, value] : params) link.set_query_param(name, value);
    return link.to_string();
}

std::string Report::format_amount(double amount) {
    if (amount < 1) return " ";
    // This call just measures the length: a double can have over 300 digits, too many for a small
    // fixed buffer. The second call writes the digits, and its terminator falls on the string's
    // own.
    const int length = std::snprintf(nullptr, 0, "%0.0f", amount);
    std::string digits(static_cast<size_t>(length), '\0');
    std::snprintf(digits.data(), digits.size() + 1, "%0.0f", amount);
    if (digits.size() <= 3) return digits;
    // The first group takes what is left over by threes: 1234567 has seven digits, so "1" comes
    // first and then ",234" and ",567". With six digits the remainder is 0 and the group is a full
    // three, which avoids a leading comma.
    size_t group = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    std::string text = digits.substr(0, group);
    for (size_t at = group; at < digits.size(); at += 3) text.append(",").append(digits, at, 3);
    return text;
}

std::string Report::gauge(double value, double scale) {
    // A scale below 1 also covers a report without traffic, whose largest values are 0, and so a
    // division by zero.
    if (!std::isfinite(value) || !std::isfinite(scale) || scale < 1) return {};
    const double bars = value / scale * kGaugeWidth;
    // Drops negative values as well, which must not reach the cast below.
    if (bars < 1) return {};
    // Limited before the cast, so that a huge quotient still fits. A value of 30 on a scale of 80
    // gives 18.75, which is 18 bars.
    return std::string(static_cast<size_t>(std::min(bars, kGaugeWidth)), '|');
}

std::string Report::date_range_text() const {
    std::string text = format_date(query_.start);
    const std::string end = format_date(query_.end);
    if (end != text) text.append(" to ").append(end);
    return text;
}

std::string Report::filter_summary() const {
    std::string summary;
    append_filter_clause(summary, "Date", date_range_text());
    append_filter_clause(summary, "Categories", query_.categories);
    append_filter_clause(summary, "Excluded categories", query_.exclude_categories);
    append_filter_clause(summary, "Domains", query_.hosts);
    append_filter_clause(summary, "Excluded domains", query_.exclude_hosts);
    append_filter_clause(summary, "Users", query_.users);
    append_filter_clause(summary, "Excluded users", query_.exclude_users);
    return summary;
}

std::string Report::sort_order_text() const { return query_.bytraffic ? "(sorted by traffic)" : ""; }

bool Report::expand_variable(const std::string& name, std::string& value) {
    std::string text;
    // The report's own names are tried first and the processor's after them; a name neither knows
    // leaves value untouched.
    if (!variable_text(name, text) && !TemplateProcessor::expand_variable(name, text)) return false;
    // The one place where values are escaped, so variable_text and detail_url must give plain
    // text, or it would be escaped twice.
    value = html_escape(text);
    return true;
}

bool Report::variable_text(const std::string& name, std::string& text) {
    const TrafficRow& row = current_row_;
    // The sum of both largest values, used for all three row gauges so that their bars can be
    // compared. No row's traffic exceeds it: for rows of 900 down and 10 up, and 100 down and 300
    // up, the scale is 1200, and the first row's 910 gives 37 bars.
    const double row_scale = totals_.largest_row_read + totals_.largest_row_written;
    if (name == "report-date") {
        text = date_range_text();
    } else if (name == "filters") {
        text = filter_summary();
    } else if (name == "sort-order") {
        text = sort_order_text();
    } else if (name == "date") {
        text = format_date(row.date);
    } else if (name == "host") {
        text = row.host;
    } else if (name == "domain2") {
        text = registrable_domain(row.host);
    } else if (name == "user" || name == "client") {
        text = row.client_name();
    } else if (name == "detail-url") {
        text = detail_url();
    } else if (name == "category") {
        text = row.category;
    } else if (name == "total-download") {
        text = format_amount(totals_.read);
    } else if (name == "total-upload") {
        text = format_amount(totals_.written);
    } else if (name == "total-traffic") {
        text = format_amount(totals_.read + totals_.written);
    } else if (name == "download") {
        text = format_amount(row.read.total);
    } else if (name == "upload") {
        text = format_amount(row.written.total);
    } else if (name == "traffic") {
        text = format_amount(row.read.total + row.written.total);
    } else if (name == "traffic-gauge") {
        text = gauge(row.read.total + row.written.total, row_scale);
    } else if (name == "download-gauge") {
        text = gauge(row.read.total, row_scale);
    } else if (name == "upload-gauge") {
        text = gauge(row.written.total, row_scale);
    } else {
        // The full names have to be tried before this: "download-gauge" also begins with
        // "download-", and "gauge" would be taken for the hour.
        return hourly_variable_text(name, text);
    }
    return true;
}

bool Report::hourly_variable_text(const std::string& name, std::string& text) const {
    for (const HourlyVariable& variable : kHourlyVariables) {
        if (!text_starts_with(name, variable.prefix)) continue;
        // strtol with base 0: "0x10" is hour 16, and "08" stops at the 8, which is hour 0.
        const int32_t hour = to_int(std::string_view(name).substr(variable.prefix.size()), -1);
        text.clear();
        // The name is still recognized, so "download-24" expands to nothing, and the hour arrays
        // are not read outside 0 to 23.
        if (hour < 0 || hour > 23) return true;
        const TrafficRow& row = current_row_;
        const double amount = (variable.read ? row.read.hours[hour] : 0) + (variable.written ? row.written.hours[hour] : 0);
        if (variable.gauge) {
            // One scale for all hours of all rows, so hourly bars can be compared across the whole
            // report.
            text = gauge(amount, totals_.largest_hour_read + totals_.largest_hour_written);
        } else {
            text = format_amount(amount);
        }
        return true;
    }
    // Lets expand_variable go on to the processor's own variables; text has not been changed.
    return false;
}

}  // namespace vesk
