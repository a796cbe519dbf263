/*
 * Builds the traffic report form and starts the report it asks for. Both pages read the request
 * URL, but differently: the form goes through ReportQuery, which fills in defaults and lower-cases
 * the choices, while the report page takes the raw id and hands the URL on to make_report. The
 * tables of choices and filter fields drive the form's HTML, and their values and keys are the
 * keywords and parameter names that ReportQuery understands, so the two must change together. The
 * pages keep no state between requests.
 */
#include "admin/report_pages.h"

#include <memory>
#include <string>
#include <string_view>

#include "admin/page_frame.h"
#include "admin/report_query.h"
#include "admin/report_types.h"
#include "foundation/io/stream.h"
#include "foundation/web/html_form.h"
#include "foundation/web/url.h"
#include "server/runtime_settings.h"
#include "server/traffic_logger.h"

namespace vesk {
namespace {

// One choice of a select; neither value nor label is escaped, they are the page's own.
std::string html_option(std::string_view current, std::string_view label, std::string_view value) {
    std::string html = "<option value=\"";
    html.append(value).append("\"");
    // The comparison is exact, so a current value that is not in the table marks no option, and
    // the browser then shows the first one.
    if (value == current) html.append(" selected");
    html.append(">").append(label).append("</option>\r\n");
    return html;
}

// A labelled text field in a row of the form's table, with a hint beside it; the value is
// escaped.
std::string html_report_text_row(std::string_view key, std::string_view label, std::string_view value,
                                 std::string_view hint) {
    std::string html = "<tr valign=\"top\">\r\n<td><label for=\"";
    html.append(key).append("\">").append(label).append(":</label></td>\r\n<td><input type=\"text\" name=\"");
    // The value can come straight from the URL and is escaped; key, label and hint go in as
    // written, which is what lets a hint carry tags such as a line break.
    html.append(key).append("\" id=\"").append(key).append("\" value=\"").append(html_escape(value));
    html.append("\"> <span class=\"dlghint\">").append(hint).append("</span></td>\r\n</tr>\r\n");
    return html;
}

struct Choice {
    const char* value;
    const char* label;
};

// These values must equal the ids that make_report compares, and must be lower case because
// ReportQuery lower-cases the id before the form matches it. A type left out here could still be
// requested by its URL, but the form would not offer it.
constexpr Choice kReportTypes[] = {
    {"summary-by-host", "Summary by host"},         {"summary-by-domain", "Summary by 2nd-level domain"},
    {"summary-by-category", "Summary by category"}, {"summary-by-user", "Summary by user"},
    {"summary-by-date", "Summary by date"},         {"load-analysis", "Load analysis"},
};

// "custom" reads the date fields, as every text that names no range does.
constexpr Choice kDateRanges[] = {
    {"custom", "Custom"},         {"today", "Today"},         {"yesterday", "Yesterday"},
    {"this-week", "This week"},   {"this-month", "This month"}, {"this-year", "This year"},
    {"last-week", "Last week"},   {"last-month", "Last month"}, {"last-year", "Last year"},
};

// A text field of the form's filters, showing the query's value of its own key.
struct FilterField {
    const char* key;
    const char* label;
    // A pointer to member lets one loop read a different string of the same query for each row.
    std::string ReportQuery::*value;
    const char* hint;
};

constexpr FilterField kFilterFields[] = {
    {"hosts", "Domains", &ReportQuery::hosts, "Report on specific domains only, e.g.&nbsp; <i>.com,.net,*porn*</i>"},
    {"exclude_hosts", "Except for", &ReportQuery::exclude_hosts, "Domains to exclude from the report<br><br>"},
    {"categories", "Categories", &ReportQuery::categories,
     "Report on specific content categories only, e.g.&nbsp; <i>Adult,Scam</i>"},
    {"exclude_categories", "Except for", &ReportQuery::exclude_categories,
     "Content categories to exclude from the report<br><br>"},
    {"users", "Users", &ReportQuery::users, "Report on specific users only, e.g.&nbsp; <i>fred,barney,127.0.0.1</i>"},
    {"exclude_users", "Except for", &ReportQuery::exclude_users, "Users to exclude from the report"},
};

// The date fields show the query's dates only for a custom range: a keyword's dates follow
// the day the report is made.
std::string date_field_text(const ReportQuery& query, const Date& date) {
    // With daterange=last-week both fields stay blank. With daterange=custom, startdate=2024-05-10
    // and no enddate, both show 2024-05-10, since the query turns a single date into a one-day
    // range.
    return query.daterange == "custom" ? format_date(date) : "";
}

}  // namespace

AdminOutcome ReportPages::reports_form(AdminRequest& request) {
    // A URL without parameters gives summary-by-domain, sorted by traffic, for today, so the plain
    // form opens with these choices and blank date fields.
    const ReportQuery query(request.url(), now().date());
    std::string content =
        "<h3>Traffic Reports</h3>\r\n<form action=\"/report\" method=\"GET\">\r\n<table border=0>\r\n"
        "<col align=\"right\">\r\n<tr valign=\"top\">\r\n<td><label for=\"id\">Report&nbsp;type:</label></td>\r\n"
        "<td>\r\n<select name=\"id\" id=\"id\">\r\n";
    for (const Choice& type : kReportTypes) content.append(html_option(query.id, type.label, type.value));
    content.append("</select><br>\r\n");
    content.append(html_checkbox("Sort by traffic", "bytraffic", "1", query.bytraffic));
    content.append(
        "<br>\r\n</td>\r\n</tr>\r\n<tr>\r\n<td>&nbsp;</td>\r\n</tr>\r\n<tr valign=\"top\">\r\n"
        "<td><label for=\"daterange\">Date&nbsp;range:</label></td>\r\n<td>\r\n"
        "<select name=\"daterange\" id=\"daterange\">\r\n");
    for (const Choice& range : kDateRanges) content.append(html_option(query.daterange, range.label, range.value));
    content.append(
        "</select> <span class=\"dlghint\">Dates below matter only if <i>Custom</i> is selected</span>\r\n"
        "</td>\r\n</tr>\r\n");
    content.append(html_report_text_row("startdate", "Start date", date_field_text(query, query.start),
                                        "<i>yyyy-mm-dd</i> format, today by default"));
    content.append(html_report_text_row("enddate", "End date", date_field_text(query, query.end),
                                        "If left empty, <i>Start Date</i> is assumed"));
    content.append("<tr>\r\n<td>&nbsp;</td>\r\n</tr>\r\n");
    for (const FilterField& field : kFilterFields) {
        content.append(html_report_text_row(field.key, field.label, query.*field.value, field.hint));
    }
    content.append(
        "<tr>\r\n<td>&nbsp;</td>\r\n</tr>\r\n<tr>\r\n<td>\r\n</td>\r\n<td>\r\n"
        "<input type=\"submit\" value=\"Generate\" title=\"Generate report\">\r\n"
        "<input type=\"reset\" value=\"Reset\" title=\"Reset dialog to defaults\">\r\n"
        "<input type=\"button\" value=\"Help\" title=\"Get a short description\">\r\n"
        "</td>\r\n</tr>\r\n</table>\r\n</form>\r\n");
    return send_framed_page(request, content, "reports");
}

AdminOutcome ReportPages::report(AdminRequest& request) {
    const Url& url = request.url();
    // The raw id is used, without ReportQuery's default: a request with no id gets no report here,
    // although the form would show it as summary-by-domain.
    std::unique_ptr<Report> report = make_report(url.query_value("id", ""), url,
                                                 ReportSources{traffic_.directory(), settings_.report_template_dir});
    // An unknown id has to be answered before the chunked page starts, because a status line
    // already sent cannot be changed.
    if (!report) return request.send_error_page(404, "");
    // The callback refers to the local pointer, so it has to finish before this method returns and
    // destroys the report.
    return request.send_chunked_page([&report](Stream& body) { return report->run(body); });
}

}  // namespace vesk
