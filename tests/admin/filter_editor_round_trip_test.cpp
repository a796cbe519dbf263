// A filter opened in the editor and saved without a change must stay the same filter: the form
// a browser submits from the editor's fields, and the raw text view, give back the section that
// filters.cfg held.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filtering/filter.h"
#include "filtering/filter_manager.h"
#include "filters/registration.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/query_params.h"
#include "tests/support/filter_editor_posts.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::saved_section;

class FilterEditorRoundTripTest : public ::testing::Test {
protected:
    FilterEditorRoundTripTest() {
        register_all_filter_types(manager_);
        // A section of every filter type, with settings that its form shows in each kind of field.
        std::string sections =
            test::read_file(VESK_SOURCE_DIR "/bench/html_filters.cfg") + "\r\n" +
            test::read_file(VESK_SOURCE_DIR "/fuzz/corpus/filters_config/every-other-type");
        const size_t directory = sections.find("/tmp/nowhere");
        if (directory != std::string::npos) sections.replace(directory, 12, dir_.path());
        ScopedLock guard(manager_.lock());
        StringStream in(sections);
        manager_.read(in);
    }

    test::TempDir dir_;
    FilterManager manager_;
};

TEST_F(FilterEditorRoundTripTest, EveryTypeCovered) {
    ScopedLock guard(manager_.lock());
    std::vector<std::string> types;
    for (size_t i = 0; i < manager_.count(); ++i) types.push_back(manager_.filter_at(static_cast<int32_t>(i))->type_name());
    for (size_t n = 0; n < manager_.type_count(); ++n) {
        const std::string type = manager_.type_name_at(static_cast<int>(n));
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
    }
}

TEST_F(FilterEditorRoundTripTest, SavingTheFormUnchangedKeepsTheFilter) {
    ScopedLock guard(manager_.lock());
    for (size_t i = 0; i < manager_.count(); ++i) {
        Filter* filter = manager_.filter_at(static_cast<int32_t>(i));
        const std::string before = saved_section(*filter);
        QueryParams body = test::unchanged_form_post(*filter);
        ASSERT_TRUE(manager_.apply_form(body)) << filter->name();
        EXPECT_EQ(saved_section(*filter), before) << filter->type_name() << " \"" << filter->name() << "\"";
    }
}

TEST_F(FilterEditorRoundTripTest, SavingTheRawTextUnchangedKeepsTheFilter) {
    ScopedLock guard(manager_.lock());
    for (size_t i = 0; i < manager_.count(); ++i) {
        Filter* filter = manager_.filter_at(static_cast<int32_t>(i));
        const std::string before = saved_section(*filter);
        QueryParams body = test::unchanged_raw_post(*filter);
        ASSERT_TRUE(manager_.apply_form(body)) << filter->name();
        EXPECT_EQ(saved_section(*filter), before) << filter->type_name() << " \"" << filter->name() << "\"";
    }
}

}  // namespace
}  // namespace vesk
