/*
 * Reads files below the source tree's web root and looks in them for a telling piece of content,
 * so that a page which is renamed, emptied or loses an anchor fails here. One test walks a fixed
 * table; the other takes the registered filter types from a FilterManager and derives the expected
 * page from the type name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "admin/filter_list.h"
#include "filtering/filter_manager.h"
#include "filters/registration.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

const std::string kWebRoot = std::string(VESK_SOURCE_DIR) + "/httproot/";

// The files of the web root that the pages, the manual and the filters point at.
TEST(WebRoot, HoldsEveryFileThePagesNameWithItsAnchors) {
    // The marker may stand anywhere in the file, since find searches the whole text.
    const struct {
        const char* file;
        const char* holds;
    } files[] = {
        {"vesk.jpg", "\xff\xd8"},
        {"bullet-red.png", "\x89PNG"},
        {"bullet-green.png", "\x89PNG"},
        {"bullet-yellow.png", "\x89PNG"},
        {"link.gif", "GIF8"},
        {"search.html", "<form"},
        {"doc/index.html", "<h1>"},
        {"doc/style.css", ".dlghint"},
        {"doc/config.html", "name=\"user\""},
        {"doc/install.html", "name=\"setup_blowser\""},
        {"doc/add-filter-form.html", "<h1>"},
        {"doc/whitelist.html", "<h1>"},
        {"doc/toggle-form.html", "<h1>"},
        {"doc/proxy-mapping-editor.html", "<h1>"},
    };
    for (const auto& f : files) {
        const std::string text = test::read_file(kWebRoot + f.file);
        EXPECT_NE(text.find(f.holds), std::string::npos) << f.file;
    }
}

TEST(WebRoot, EveryRegisteredFilterTypeHasItsManualPage) {
    FilterManager manager;
    register_all_filter_types(manager);
    ScopedLock guard(manager.lock());
    // With no registered types the loop below would check nothing and still pass.
    ASSERT_GT(manager.type_count(), 0u);
    for (size_t n = 0; n < manager.type_count(); ++n) {
        const std::string type = manager.type_name_at(static_cast<int>(n));
        const std::string page = test::read_file(kWebRoot + filter_type_manual_page(type));
        EXPECT_NE(page.find("<h1>" + type + "</h1>"), std::string::npos) << type;
    }
}

}  // namespace
}  // namespace vesk
