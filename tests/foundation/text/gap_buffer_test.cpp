/*
 * Holds GapBuffer to the results of a plain std::string by making the same edits on both and
 * comparing them. One test walks a fixed table of edits on a short text, the other a repeatable
 * pseudo-random run on a growing one. model_replace gives the expected text, so its clamping of
 * start and count is the contract the buffer must meet.
 */
#include "foundation/text/gap_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace vesk {
namespace {

// The edit a GapBuffer must give, on a plain string.
void model_replace(std::string& text, size_t start, size_t count, const std::string& with) {
    // Clamping start first keeps the subtraction below from wrapping, and std::string::replace
    // would throw for a start past the end. With 10 characters, start 100 and count 5 become 10
    // and 0, an append.
    start = std::min(start, text.size());
    count = std::min(count, text.size() - start);
    text.replace(start, count, with);
}

void expect_same(const GapBuffer& buffer, const std::string& model) {
    // A size mismatch returns from this helper at once, so the loop below does not index a buffer
    // shorter than the model.
    ASSERT_EQ(buffer.size(), model.size());
    EXPECT_EQ(buffer.text(), model);
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(buffer.at(i), model[i]) << i;
}

TEST(GapBufferTest, EditsAnywhereGiveWhatAStringGives) {
    struct Edit {
        size_t start;
        size_t count;
        const char* text;
    } edits[] = {
        {0, 0, "(wo_on(),wo_off("},
        {20, 1, ")))"},
        {3, 4, ""},
        {100, 0, "past the end"},
        {5, 100, "cut"},
        {0, 3, "x"},
        {2, 0, "inserted before the gap"},
        {1, 1, "y"},
        {0, 1000, ""},
        {0, 0, "again"},
    };
    GapBuffer buffer("open('a.html'); doit(1); other()");
    std::string model = "open('a.html'); doit(1); other()";
    for (const Edit& edit : edits) {
        buffer.replace(edit.start, edit.count, edit.text);
        model_replace(model, edit.start, edit.count, edit.text);
        SCOPED_TRACE(edit.text);
        expect_same(buffer, model);
        EXPECT_EQ(buffer.substr(1, 4), model.substr(std::min<size_t>(1, model.size()), 4));
    }
}

// Many edits at places that jump back and forth, with insertions that outgrow the gap.
TEST(GapBufferTest, ARandomRunOfEditsKeepsTheText) {
    std::string model(300, 'a');
    for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>('a' + i % 26);
    GapBuffer buffer(model);
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        // The fixed seed makes a failing round repeatable. The result comes from the upper half of
        // the state, as the low bits of such a generator repeat after few steps; range must not be
        // 0.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    for (int round = 0; round < 2000; ++round) {
        // Reaches up to 9 places past the end, so clamped starts are tried as well.
        size_t start = next(static_cast<uint32_t>(model.size() + 10));
        size_t count = next(8);
        std::string with(next(90), static_cast<char>('A' + round % 26));
        buffer.replace(start, count, with);
        model_replace(model, start, count, with);
        ASSERT_EQ(buffer.size(), model.size()) << round;
    }
    expect_same(buffer, model);
}

}  // namespace
}  // namespace vesk
