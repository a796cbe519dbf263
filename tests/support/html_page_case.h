#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/filter_harness.h"

namespace vesk::test {

// One row of a filter type's table of pages: a filters.cfg text, a page, the page as the HTML
// chain must give it out and, when listed, what each crunch record of the run says.
struct HtmlPageCase {
    const char* what;
    std::string filters_cfg;
    std::string page;
    std::string filtered;
    std::vector<std::string> actions = {};
};

inline void PrintTo(const HtmlPageCase& c, std::ostream* out) { *out << c.what; }

// Runs the page for the URL through a harness of the case's filters and checks what came out.
inline void expect_html_page(const HtmlPageCase& c, const std::string& url) {
    FilterHarness harness(c.filters_cfg);
    FilterRun run = harness.run_html(url, c.page);
    EXPECT_EQ(run.verdict, FilterVerdict::go_on());
    EXPECT_EQ(run.body, c.filtered);
    if (!c.actions.empty()) {
        EXPECT_EQ(record_actions(run), c.actions);
    }
}

}  // namespace vesk::test
