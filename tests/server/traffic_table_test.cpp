/*
 * Checks the hourly counters, the rows that carry them and the table that merges, orders and
 * filters those rows. Rows enter a table through add(), add_row(), load_file() or load_range(),
 * and describe() turns them into text, so that one comparison covers order, merging, names and
 * connect counts. Filters and the category lookup are set before rows go in, because rows are
 * already filtered and named when loading ends. finalize() follows the last row and brings the
 * category and traffic orders into their final form. Loaded text comes from record(), through a
 * memory stream or through day files in a temporary directory.
 */
#include "server/traffic_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/io/string_stream.h"
#include "foundation/web/url_matcher.h"
#include "server/traffic_logger.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::write_file;

// The single add() counts one connect, so after merging, a row's connects tell how many made rows
// went into it. The amount read lands in hour 0.
TrafficRow make_row(const std::string& host, const std::string& client, const std::string& category = "",
                    double read = 1, const Date& date = Date()) {
    TrafficRow row(host, client, category);
    row.add(0, read, 0);
    row.date = date;
    return row;
}

// "host client category connects", one text per row in table order.
std::vector<std::string> describe(const TrafficTable& table) {
    std::vector<std::string> rows;
    size_t position = 0;
    TrafficRow row;
    while (table.next_row(position, row)) {
        rows.push_back(row.host + " " + row.client + " " + row.category + " " + format_traffic_amount(row.connects));
    }
    return rows;
}

// Gives one record in the form load_file() reads, closed by a blank line. Empty user and category
// lines are left out altogether. The read value is a total, a colon and the amounts from hour 0
// on, so "20:,20" means 20 in all, read in hour 1.
std::string record(const std::string& host, const std::string& user, const std::string& category,
                   const std::string& read) {
    std::string text = "host = " + host + "\r\n";
    if (!user.empty()) text += "user = " + user + "\r\n";
    if (!category.empty()) text += "category = " + category + "\r\n";
    return text + "read = " + read + "\r\nwritten = :\r\nconnects = 1\r\n\r\n";
}

// A category dictionary for the tests, installed while the object lives.
class FakeCategories {
public:
    FakeCategories() { set_host_categorizer(categorize); }
    // This also runs when an ASSERT leaves the test early, so later tests do not inherit the
    // lookup. It installs null and not the previous function, so two of these objects must not
    // overlap.
    ~FakeCategories() { set_host_categorizer(nullptr); }

private:
    static std::string categorize(const std::string& host) {
        static const std::map<std::string, std::string> known = {
            {"news.com", "news"}, {"bbc.co.uk", "news"}, {"games.com", "games"}};
        auto found = known.find(host);
        return found == known.end() ? "" : found->second;
    }
};

TEST(HourlyStats, AddMergeSumAndMax) {
    HourlyStats day;
    EXPECT_EQ(day.max(), 0);
    day.add(3, 10);
    day.add(3, 5);
    day.add(23, 2);
    HourlyStats other;
    other.add(0, 7);
    day.merge(other);
    EXPECT_EQ(day.total, 24);
    EXPECT_EQ(day.hours[3], 15);
    EXPECT_EQ(day.max(), 15);
    // With the total wiped, 24 can only come from adding up the hours: 15 in hour 3, 2 in hour 23
    // and 7 in hour 0.
    day.total = 0;
    EXPECT_EQ(day.sum(), 24);
    day.clear();
    EXPECT_EQ(day.total, 0);
    EXPECT_EQ(day.max(), 0);
}

TEST(TrafficRow, MergeAddsAmountsAndTakesAKnownCategory) {
    TrafficRow row = make_row("a.com", "bob", "news", 5, Date(2026, 1, 1));
    // The empty category must not erase "news", while the "sport" merged next replaces it. Host,
    // client and date stay those of the receiving row; only amounts and connects add up, to 5 + 7
    // + 1 = 13 read over 3 connects.
    row.merge(make_row("b.com", "eve", "", 7, Date(2026, 1, 2)));
    EXPECT_EQ(row.category, "news");
    row.merge(make_row("c.com", "", "sport", 1));
    EXPECT_EQ(row.category, "sport");
    EXPECT_EQ(row.host, "a.com");
    EXPECT_EQ(row.client, "bob");
    EXPECT_EQ(compare_dates(row.date, Date(2026, 1, 1)), 0);
    EXPECT_EQ(row.connects, 3);
    EXPECT_EQ(row.read.total, 13);

    row.clear();
    EXPECT_EQ(row.host, "");
    EXPECT_EQ(row.connects, 0);
    EXPECT_EQ(row.read.total, 0);
    EXPECT_EQ(compare_dates(row.date, Date(2026, 1, 1)), 0);  // clearing keeps the date
}

TEST(TrafficTable, HandOffsOfOneHostAndUserShareARow) {
    TrafficTable table(compare_rows_by_host_and_client);
    // "Bob" and "bob" must meet in one row under the lower case name. The two calls use different
    // hours, so the merged row keeps 100 in hour 9 and 50 in hour 14, while the written amounts
    // give 10 + 5 = 15. The rows are in order without finalize().
    table.add(9, "example.com", "Bob", "", 100, 10);
    table.add(14, "example.com", "bob", "", 50, 5);
    table.add(9, "example.com", "alice", "", 1, 0);
    ASSERT_EQ(describe(table), (std::vector<std::string>{"example.com alice  1", "example.com bob  2"}));
    const TrafficRow& bob = table.rows()[1];
    EXPECT_EQ(bob.read.hours[9], 100);
    EXPECT_EQ(bob.read.hours[14], 50);
    EXPECT_EQ(bob.written.total, 15);
}

TEST(TrafficTable, RowsSortAndMergeInEachOrder) {
    struct Case {
        const char* name;
        TrafficRowOrder order;
        std::vector<TrafficRow> rows;
        std::vector<std::string> expected;
    };
    // Where rows merge, the first one added gives the host and client shown, as in "ab.com y  2".
    // In the unsigned case the byte C3 is 195 and sorts after 'z'; compared as signed char it
    // would be negative and come first. The domain case needs bbc.co.uk as the domain, since
    // news.bbc.co.uk and bbc.co.uk share a row. When all rows compare equal, the table shrinks to
    // a single sum row, which picks up "news" from its second row and keeps it through the third.
    const std::vector<Case> cases = {
        {"host and client",
         compare_rows_by_host_and_client,
         {make_row("b.com", "bob"), make_row("a.com", "zed"), make_row("a.com", "bob"), make_row("b.com", "bob")},
         {"a.com bob  1", "a.com zed  1", "b.com bob  2"}},
        {"host, bytes unsigned and prefixes first",
         compare_rows_by_host,
         {make_row("\xC3\xA9t\xC3\xA9.fr", "x"), make_row("ab.com", "y"), make_row("ab", "z"),
          make_row("ab.com", "w"), make_row("z.com", "v")},
         {"ab z  1", "ab.com y  2", "z.com v  1", "\xC3\xA9t\xC3\xA9.fr x  1"}},
        {"domain",
         compare_rows_by_domain,
         {make_row("www.example.com", "a"), make_row("news.bbc.co.uk", "b"), make_row("other.org", "c"),
          make_row("mail.example.com", "d"), make_row("bbc.co.uk", "e")},
         {"news.bbc.co.uk b  2", "www.example.com a  2", "other.org c  1"}},
        {"client",
         compare_rows_by_client,
         {make_row("a.com", "bob"), make_row("b.com", ""), make_row("c.com", "bob")},
         {"b.com   1", "a.com bob  2"}},
        {"category",
         compare_rows_by_category,
         {make_row("a.com", "", "sport"), make_row("b.com", "", "news"), make_row("c.com", "", "sport")},
         {"b.com  news 1", "a.com  sport 2"}},
        {"all equal",
         compare_rows_all_equal,
         {make_row("m.com", "bob"), make_row("a.com", "alice", "news"), make_row("z.com", "")},
         {"m.com bob news 3"}},
    };
    for (const Case& c : cases) {
        TrafficTable table(c.order);
        for (const TrafficRow& row : c.rows) table.add_row(row);
        // The category order depends on this call: until then its rows may still stand one per
        // host.
        table.finalize();
        EXPECT_EQ(describe(table), c.expected) << c.name;
    }
}

TEST(TrafficTable, DateOrderKeepsOneRowPerDay) {
    TrafficTable table(compare_rows_by_date);
    table.add_row(make_row("a.com", "", "", 1, Date(2026, 1, 3)));
    table.add_row(make_row("b.com", "", "", 2, Date(2026, 1, 1)));
    // The same day as the first row, so their amounts join to 1 + 4 = 5, although another day was
    // added between them.
    table.add_row(make_row("c.com", "", "", 4, Date(2026, 1, 3)));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(compare_dates(table.rows()[0].date, Date(2026, 1, 1)), 0);
    EXPECT_EQ(table.rows()[1].read.total, 5);
}

TEST(TrafficTable, TrafficOrderPutsTheLargestTotalFirst) {
    // The first order decides which rows merge, the second how the finished table is sorted.
    // Totals count both directions: b.com has 5 + 30 = 35, c.com 20 and a.com 10 + 1 = 11. By the
    // amount read alone, b.com would come last.
    TrafficTable table(compare_rows_by_host, compare_rows_by_traffic);
    table.add(0, "a.com", "", "", 10, 0);
    table.add(0, "b.com", "", "", 5, 30);
    table.add(0, "c.com", "", "", 20, 0);
    table.add(0, "a.com", "", "", 1, 0);
    table.finalize();
    EXPECT_EQ(describe(table), (std::vector<std::string>{"b.com   1", "c.com   1", "a.com   2"}));
}

TEST(TrafficTable, CategoryKnownFromOneRowSurvivesMergingInEitherOrder) {
    // Whichever row arrives first, the merged one must be named, so both the stored row and the
    // arriving row can supply the category.
    for (bool category_first : {true, false}) {
        TrafficTable table(compare_rows_by_host);
        TrafficRow with = make_row("news.com", "a", "news");
        TrafficRow without = make_row("news.com", "b", "");
        table.add_row(category_first ? with : without);
        table.add_row(category_first ? without : with);
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table.rows()[0].category, "news") << category_first;
    }
}

TEST(TrafficTable, CategoryReportNamesCategoriesAfterLoadingAndGroupsByThem) {
    FakeCategories categories;
    TrafficTable table(compare_rows_by_category);
    StringStream file(record("news.com", "", "news", "10:10") + record("news.com", "bob", "", "5:5") +
                      record("bbc.co.uk", "", "", "7:7") + record("games.com", "", "", "3:3") +
                      record("unknown.com", "", "", "1:1"));
    ASSERT_TRUE(table.load_file(file, Date()));
    // Merged by host while loading; the rows without a category got their host's.
    EXPECT_EQ(describe(table), (std::vector<std::string>{"bbc.co.uk  news 1", "games.com  games 1",
                                                         "news.com  news 2", "unknown.com   1"}));
    table.finalize();
    // Rows without a category sort first. The news row joins two connects of news.com with one of
    // bbc.co.uk and reads 10 + 5 + 7 = 22; it shows bbc.co.uk because that host stood first in the
    // host order.
    const std::vector<std::string> grouped = {"unknown.com   1", "games.com  games 1", "bbc.co.uk  news 3"};
    EXPECT_EQ(describe(table), grouped);
    EXPECT_EQ(table.rows()[2].read.total, 22);
    table.finalize();
    EXPECT_EQ(describe(table), grouped);  // a second finalize changes nothing
}

TEST(TrafficTable, CategoryIncludeSetDropsOtherAndUnnamedRows) {
    FakeCategories categories;
    const std::string text = record("news.com", "", "", "10:10") + record("games.com", "", "games", "3:3") +
                             record("unknown.com", "", "", "1:1");
    struct Case {
        const char* include;
        std::vector<std::string> expected;
    };
    // A "?" in the list stands for the empty category, so unknown.com stays only when it is given
    // or when the include set is empty, which admits everything. The news.com record carries no
    // category, so it must not be dropped before the lookup has named it.
    const Case cases[] = {
        {"news", {"news.com  news 1"}},
        {"news;?", {"unknown.com   1", "news.com  news 1"}},
        {"", {"unknown.com   1", "games.com  games 1", "news.com  news 1"}},
    };
    for (const Case& c : cases) {
        TrafficTable table(compare_rows_by_category);
        table.categories().include.add(c.include, true);
        // Reading uses up a stream, so each table gets a fresh one over the same text.
        StringStream file(text);
        ASSERT_TRUE(table.load_file(file, Date()));
        table.finalize();
        EXPECT_EQ(describe(table), c.expected) << c.include;
    }
    TrafficTable excluding(compare_rows_by_host);
    excluding.categories().exclude.add("games", true);
    StringStream file(text);
    ASSERT_TRUE(excluding.load_file(file, Date()));
    // Two rows are left without finalize(): games.com went because its record names the category
    // itself.
    EXPECT_EQ(excluding.size(), 2u);  // a known excluded category is dropped while adding
}

TEST(TrafficTable, HostAndUserFiltersDropRowsAsTheyAreAdded) {
    TrafficTable table(compare_rows_by_host_and_client);
    table.host_filter().set_lists("example.com;other.org", "ads.example.com");
    table.users().include.add("bob, localhost", true);
    table.add(0, "www.example.com", "Bob", "", 1, 0);
    table.add(0, "ads.example.com", "bob", "", 1, 0);
    table.add(0, "other.org", "127.0.0.1", "", 1, 0);
    table.add(0, "other.org", "alice", "", 1, 0);
    table.add(0, "elsewhere.net", "bob", "", 1, 0);
    EXPECT_EQ(describe(table), (std::vector<std::string>{"other.org   1", "www.example.com bob  1"}));

    TrafficTable excluding(compare_rows_by_host_and_client);
    excluding.users().exclude.add("?", true);  // the empty name, not "localhost"
    excluding.users().exclude.add("alice", true);
    // An empty client stays despite the excluded "?", because the filter sees it as "localhost".
    excluding.add(0, "a.com", "", "", 1, 0);
    excluding.add(0, "a.com", "alice", "", 1, 0);
    excluding.add(0, "a.com", "bob", "", 1, 0);
    EXPECT_EQ(describe(excluding), (std::vector<std::string>{"a.com   1", "a.com bob  1"}));
}

class TrafficTableFiles : public ::testing::Test {
protected:
    // The file is named by traffic_file_name(), which is how load_range() finds the day. A failed
    // ASSERT here leaves only this helper, but it still marks the test as failed. Each test has
    // its own fixture object and so its own directory.
    void put_day(const Date& date, const std::string& text) {
        ASSERT_TRUE(write_file(dir_.file(traffic_file_name(date)), text));
    }
    test::TempDir dir_;
};

TEST_F(TrafficTableFiles, RangeMergesTheDaysThatHaveFiles) {
    put_day(Date(2026, 2, 27), record("a.com", "", "", "10:10") + record("b.com", "bob", "", "1:1"));
    put_day(Date(2026, 2, 28), record("a.com", "", "", "20:,20"));
    // 1 March has no file.
    put_day(Date(2026, 3, 2), record("a.com", "", "", "40:,,40") + record("b.com", "bob", "", "2:2"));
    put_day(Date(2026, 3, 3), record("a.com", "", "", "80:80"));  // after the range

    TrafficTable by_host(compare_rows_by_host);
    // Loading a range replaces the table's contents, so this row must be gone afterwards.
    by_host.add(0, "stale.com", "", "", 1, 0);
    ASSERT_TRUE(by_host.load_range(dir_.path(), Date(2026, 2, 27), Date(2026, 3, 2)));
    ASSERT_EQ(describe(by_host), (std::vector<std::string>{"a.com   3", "b.com bob  2"}));
    // Both ends of the range count: 10 + 20 + 40 = 70, without the 80 of 3 March. The merged row
    // keeps the date of its first day.
    const TrafficRow& a = by_host.rows()[0];
    EXPECT_EQ(a.read.total, 70);
    EXPECT_EQ(a.read.hours[1], 20);
    EXPECT_EQ(compare_dates(a.date, Date(2026, 2, 27)), 0);

    // The records hold no date, so the rows take the day of their file. This gives three rows and
    // none for 1 March; the last one reads 40 + 2 = 42.
    TrafficTable by_date(compare_rows_by_date);
    ASSERT_TRUE(by_date.load_range(dir_.path(), Date(2026, 2, 27), Date(2026, 3, 2)));
    ASSERT_EQ(by_date.size(), 3u);
    EXPECT_EQ(compare_dates(by_date.rows()[1].date, Date(2026, 2, 28)), 0);
    EXPECT_EQ(by_date.rows()[2].read.total, 42);
}

TEST_F(TrafficTableFiles, SingleDaysMissingFilesAndReversedRanges) {
    put_day(Date(2026, 3, 2), record("a.com", "", "", "40:40"));
    TrafficTable table(compare_rows_by_host);
    ASSERT_TRUE(table.load_range(dir_.path(), Date(2026, 3, 2), Date(2026, 3, 2)));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(compare_dates(table.rows()[0].date, Date(2026, 3, 2)), 0);

    // A range without a single file fails, and the rows of the load before are cleared all the
    // same.
    EXPECT_FALSE(table.load_range(dir_.path(), Date(2026, 3, 1), Date(2026, 3, 1)));
    EXPECT_EQ(table.size(), 0u);

    table.add(0, "stale.com", "", "", 1, 0);
    // A range that ends before it starts has no day to miss, so it succeeds with an empty table.
    EXPECT_TRUE(table.load_range(dir_.path(), Date(2026, 3, 5), Date(2026, 3, 1)));
    EXPECT_EQ(table.size(), 0u);
}

TEST(TrafficTableLoad, ReaderErrorGivesFalseAfterTheRecordsRead) {
    // The text reads normally and only error_code() reports trouble, so load_file() must ask for
    // it after reading. The record already read stays in the table although the result is false.
    class FailingReader : public StringStream {
    public:
        using StringStream::StringStream;
        int error_code() override { return 5; }
    };
    FailingReader reader(record("a.com", "", "", "1:1"));
    TrafficTable table(compare_rows_by_host);
    EXPECT_FALSE(table.load_file(reader, Date()));
    EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace vesk
