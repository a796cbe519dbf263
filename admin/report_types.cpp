/*
 * Defines what sets each report type apart: the comparison that groups its traffic rows, the way
 * its template reaches those rows, and the link from a row to a more detailed report. The
 * summaries advance the shared row cursor from their loop hooks, while the load analysis takes its
 * row before the template's lines need it. Links are built from the current row, so they have a
 * meaning only after a row has been taken. make_report picks the class for an id.
 */
#include "admin/report_types.h"

#include <utility>

#include "foundation/web/host_names.h"
#include "foundation/web/html_form.h"

namespace vesk {
namespace {

// The name of the row's category in links and texts: "?" is the empty name.
std::string category_name(const TrafficRow& row) { return row.category.empty() ? "?" : row.category; }

}  // namespace

// The loop's name is ignored: opening a loop takes a row just as reaching its end does, and the
// loop stops when no row is left.
bool RowReport::begin_loop(const std::string&) { return take_next_row(); }

bool RowReport::next_item(LoopFrame&) { return take_next_row(); }

HostSummaryReport::HostSummaryReport(const Url& url, ReportSources sources)
    : RowReport(url, compare_rows_by_host, std::move(sources)) {}

DomainSummaryReport::DomainSummaryReport(const Url& url, ReportSources sources)
    : RowReport(url, compare_rows_by_domain, std::move(sources)) {}

std::string DomainSummaryReport::detail_url() {
    return url_with({{"id", "summary-by-host"}, {"hosts", std::string(registrable_domain(current_row().host))}});
}

DateSummaryReport::DateSummaryReport(const Url& url, ReportSources sources)
    : RowReport(url, compare_rows_by_date, std::move(sources)) {}

std::string DateSummaryReport::detail_url() {
    const std::string day = format_date(current_row().date);
    // The range must be custom: a keyword such as last-week would be worked out from today and
    // leave both dates unread. The same day at both ends gives a one-day range.
    return url_with({{"id", "summary-by-domain"},
                     {"bytraffic", "1"},
                     {"daterange", "custom"},
                     {"startdate", day},
                     {"enddate", day}});
}

UserSummaryReport::UserSummaryReport(const Url& url, ReportSources sources)
    : RowReport(url, compare_rows_by_client, std::move(sources)) {}

std::string UserSummaryReport::detail_url() {
    return url_with({{"id", "summary-by-domain"},
                     {"bytraffic", "1"},
                     {"users", current_row().client_name()},
                     {"exclude_users", ""}});
}

CategorySummaryReport::CategorySummaryReport(const Url& url, ReportSources sources)
    : RowReport(url, compare_rows_by_category, std::move(sources)) {}

bool CategorySummaryReport::expand_variable(const std::string& name, std::string& value) {
    if (name != "category") return Report::expand_variable(name, value);
    // The value goes into the page as it is, so the category is escaped here; the link below uses
    // the unescaped name.
    value = html_escape(category_name(current_row()));
    return true;
}

std::string CategorySummaryReport::detail_url() {
    return url_with({{"id", "summary-by-domain"},
                     {"bytraffic", "1"},
                     {"categories", category_name(current_row())},
                     {"exclude_categories", ""}});
}

LoadAnalysisReport::LoadAnalysisReport(const Url& url, ReportSources sources)
    : Report(url, compare_rows_all_equal, std::move(sources)) {}

void LoadAnalysisReport::prepare() {
    Report::prepare();
    // No loop hook takes a row for this type, so the row is taken here, after the base has done
    // its own preparation.
    take_next_row();
}

// A new type needs a line here and an entry in the form's table of types. The sources are moved in
// just the one branch that is taken.
std::unique_ptr<Report> make_report(std::string_view id, const Url& url, ReportSources sources) {
    if (id == "summary-by-host") return std::make_unique<HostSummaryReport>(url, std::move(sources));
    if (id == "summary-by-domain") return std::make_unique<DomainSummaryReport>(url, std::move(sources));
    if (id == "summary-by-date") return std::make_unique<DateSummaryReport>(url, std::move(sources));
    if (id == "summary-by-user") return std::make_unique<UserSummaryReport>(url, std::move(sources));
    if (id == "summary-by-category") return std::make_unique<CategorySummaryReport>(url, std::move(sources));
    if (id == "load-analysis") return std::make_unique<LoadAnalysisReport>(url, std::move(sources));
    return nullptr;
}

}  // namespace vesk
