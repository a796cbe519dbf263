#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "admin/report.h"

namespace vesk {

// The report types, one per report id. All but the load analysis show one row per group in
// their loops: every loop of a template takes the next row, so loops share one cursor and a
// second loop goes on where the first one stopped. Each type lives for one request, on its
// thread.

// A report whose loops walk its rows.
class RowReport : public Report {
public:
    using Report::Report;

protected:
    // The cursor only moves on, so a loop opened inside a skipped one (which happens only once
    // the rows are used up) can never restart an enclosing loop.
    bool begin_loop(const std::string& name) override;
    bool next_item(LoopFrame& frame) override;
};

// "summary-by-host": one row per host.
class HostSummaryReport : public RowReport {
public:
    HostSummaryReport(const Url& url, ReportSources sources);
};

// "summary-by-domain": one row per registrable domain; each links to the host report of its
// domain.
class DomainSummaryReport : public RowReport {
public:
    DomainSummaryReport(const Url& url, ReportSources sources);

protected:
    std::string detail_url() override;
};

// "summary-by-date": one row per day; each links to that day's domain report by traffic.
class DateSummaryReport : public RowReport {
public:
    DateSummaryReport(const Url& url, ReportSources sources);

protected:
    std::string detail_url() override;
};

// "summary-by-user": one row per user; each links to the user's domain report by traffic.
class UserSummaryReport : public RowReport {
public:
    UserSummaryReport(const Url& url, ReportSources sources);

protected:
    std::string detail_url() override;
};

// "summary-by-category": one row per content category, "?" for the hosts without one; each
// links to the category's domain report by traffic.
class CategorySummaryReport : public RowReport {
public:
    CategorySummaryReport(const Url& url, ReportSources sources);

protected:
    // "category" is "?" for the row without a category; the rest as in every report.
    bool expand_variable(const std::string& name, std::string& value) override;
    std::string detail_url() override;
};

// "load-analysis": the whole range's traffic in one row, shown hour by hour outside any loop;
// its loops have no items.
class LoadAnalysisReport : public Report {
public:
    LoadAnalysisReport(const Url& url, ReportSources sources);

protected:
    // Report::prepare, then the one row becomes the current row.
    void prepare() override;
};

// The report of an id, compared exactly ("Summary-By-Host" is none); null for an unknown id.
std::unique_ptr<Report> make_report(std::string_view id, const Url& url, ReportSources sources);

}  // namespace vesk
