#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "admin/report_query.h"
#include "admin/template_processor.h"
#include "foundation/web/url.h"
#include "server/traffic_row.h"
#include "server/traffic_table.h"

namespace vesk {

class Stream;

// Where a report reads and the clock it runs by.
struct ReportSources {
    // The data directory holding the daily traffic files.
    std::string data_directory;
    // The directory of the report templates: one file per report id, named exactly as the id.
    std::string template_directory;
    // The local time of the run: its date is "today" for the query, and the time variables
    // show it.
    TemplateProcessor::Clock clock = now;
};

// One traffic report: the days of the query's range read from the traffic files into a table
// grouped by the report type's merge order, filtered by the query's hosts, users and
// categories (and sorted by traffic when asked), then the template of the report's id run
// over it. Its variables show the range, the filters, the totals and the current row; every
// value is HTML-escaped. A report lives for one request, on that request's thread.
class Report : public TemplateProcessor {
public:
    // url: the report request's URL, whose query is the report's (parameters with empty values
    // are dropped from the copy that the detail links are made from).
    Report(const Url& url, TrafficRowOrder merge_order, ReportSources sources);
    ~Report() override;

    // Loads the rows, then runs the template from the template directory into the writer
    // (nothing when it cannot be opened, so the body is empty) and flushes the writer; gives
    // the flush's result. The writer is not owned.
    bool run(Stream& writer);

    const ReportQuery& query() const { return query_; }

    // " " below 1, otherwise the whole number with a ',' before each group of three digits
    // from the right ("1,000").
    static std::string format_amount(double amount);
    // value / scale x 50 bars ('|'), truncated, at most 50; empty when the scale is below 1 or
    // either number is not finite, so that a damaged traffic file cannot blow a gauge up.
    static std::string gauge(double value, double scale);
    // The start date, and " to " + the end date when that differs.
    std::string date_range_text() const;
    // The filters as "Date: ...; Categories: ...; ...": date, categories, excluded categories,
    // domains, excluded domains, users and excluded users, each left out when empty or "*".
    std::string filter_summary() const;
    // "(sorted by traffic)" when the rows are sorted by traffic, else "".
    std::string sort_order_text() const;

protected:
    // The report's variables (see report.cpp), then the processor's "date-ymd", "time" and
    // "time-hm".
    bool expand_variable(const std::string& name, std::string& value) override;

    // Loads the query's range into the table through the query's filters, computes the
    // totals and rewinds the cursor; the current row is then the last row of the table.
    virtual void prepare();
    // The six totals over the finalized table; the current row becomes its last row.
    virtual void compute_totals();
    // The link from the current row to a report on its details; "" when the type has none.
    virtual std::string detail_url() { return {}; }

    // Copies the row at the cursor into the current row and moves on; false after the last.
    bool take_next_row();
    // The report's URL with the parameters set in this order (an existing one changed, a
    // missing one appended), as text.
    std::string url_with(std::initializer_list<std::pair<const char*, std::string>> params) const;

    const TrafficRow& current_row() const { return current_row_; }

private:
    // The sums, and the largest values that the gauges are scaled by.
    struct Totals {
        double read = 0;
        double written = 0;
        double largest_row_read = 0;
        double largest_row_written = 0;
        double largest_hour_read = 0;
        double largest_hour_written = 0;
    };

    // The unescaped text of a report variable; false for a name that is not one.
    bool variable_text(const std::string& name, std::string& text);
    // The variables that name an hour after a prefix ("download-9", "traffic-gauge-23").
    bool hourly_variable_text(const std::string& name, std::string& text) const;

    Url url_;
    ReportQuery query_;
    ReportSources sources_;
    TrafficTable table_;
    std::size_t cursor_ = 0;
    TrafficRow current_row_;
    Totals totals_;
};

}  // namespace vesk
