/*
 * Checks how reports write their figures: amounts as text, gauges as rows of bars, and a whole
 * host summary made from a traffic file and a template in a temporary folder. Infinite values get
 * cases of their own in each test, since a damaged traffic file can produce them.
 */
#include "admin/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "admin/report_types.h"
#include "foundation/io/string_stream.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

TEST(ReportTextTest, AmountsAreWholeNumbersWithThousandsSeparators) {
    const struct {
        double amount;
        const char* text;
    } cases[] = {
        {0, " "},
        {0.5, " "},
        {-3, " "},
        {1, "1"},
        {999, "999"},
        {1000, "1,000"},
        {99999.4, "99,999"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {1e20, "100,000,000,000,000,000,000"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(Report::format_amount(c.amount), c.text) << c.amount;
}

TEST(ReportTextTest, AGaugeHasAtMostFiftyBarsAndNoneForANumberThatIsNotFinite) {
    const double infinity = std::numeric_limits<double>::infinity();
    // The bars are 50 * value / scale, cut down to a whole number and held to 50: 4.99 on 10 is
    // 24.95, so 24 bars. 1e308 must fill the gauge although 50 times that is beyond a double.
    const struct {
        double value;
        double scale;
        size_t bars;
    } cases[] = {
        {10, 10, 50},
        {5, 10, 25},
        {4.99, 10, 24},
        {0.1, 10, 0},
        {0, 0, 0},
        // A scale below 1 draws nothing.
        {0.5, 0.5, 0},
        // More than the scale is still a full gauge.
        {30, 10, 50},
        {infinity, infinity, 0},
        {infinity, 10, 0},
        {10, infinity, 0},
        {std::nan(""), 10, 0},
        {10, std::nan(""), 0},
        {1e308, 1, 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Report::gauge(c.value, c.scale), std::string(c.bars, '|')) << c.value << " on " << c.scale;
    }
}

// The day must match the name of the traffic file below, traffic20240306, because a query without
// a range reports on today.
DateTime fixed_clock() { return DateTime(2024, 3, 6, 14, 7, 0); }

// A traffic file whose amounts went wrong: one hour holds a number of 400 digits, which reads
// as an infinite amount, beside a row of ordinary figures.
TEST(ReportTest, AnAmountTooLargeForANumberShowsWithoutGaugesAndTheReportRunsToItsEnd) {
    test::TempDir dir;
    ASSERT_TRUE(test::write_file(dir.file("traffic20240306"),
                                 "host = big.test\r\nread = 1:,,," + std::string(400, '9') +
                                     "\r\nwritten = :\r\nconnects = 1\r\n\r\n"
                                     "host = small.test\r\nread = 5:5\r\nwritten = 5:5\r\nconnects = 1\r\n\r\n"));
    ASSERT_TRUE(test::write_file(dir.file("summary-by-host"),
                                 "@@loop rows\n@host@ @download@ [@traffic-gauge@] [@download-gauge-3@] "
                                 "[@traffic-gauge-0@]\n@@end\n@total-traffic@\n"));
    // One folder serves as both sources, so the traffic file and the template lie side by side.
    HostSummaryReport report(Url("http://vesk.test/report?id=summary-by-host", false),
                             ReportSources{dir.path(), dir.path(), fixed_clock});
    StringStream out;
    EXPECT_TRUE(report.run(out));
    // small.test has no bars either, although its 5 is finite: measured against an infinite amount
    // a gauge stays empty.
    EXPECT_EQ(out.text(), "big.test inf [] [] []\r\nsmall.test 5 [] [] []\r\ninf\r\n");
}

}  // namespace
}  // namespace vesk
