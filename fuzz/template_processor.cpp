// Runs any input as a template through a processor with a few rows and known names, and checks
// that the run ends, that its output stays within what the rows can repeat, and that every
// line it writes ends in CR LF.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "admin/template_processor.h"
#include "foundation/io/string_stream.h"

using namespace vesk;

namespace {

DateTime fixed_clock() { return DateTime(2024, 2, 29, 23, 59, 58); }

// Three loops with 3, 2 and 1 rows; a loop restarts its rows only when it is not skipped, so
// that no template can keep an enclosing loop of the same name from ending.
class FewRowsProcessor : public TemplateProcessor {
public:
    FewRowsProcessor() : TemplateProcessor(fixed_clock) {}

    // The most often a line can be written: the product of the rows of all loops.
    static constexpr size_t kMostRepeats = 3 * 2 * 1;
    // The longest value, and so the most a three-character variable can grow.
    static constexpr size_t kLongestValue = 16;

protected:
    bool expand_variable(const std::string& name, std::string& value) override {
        if (name == "name") {
            value = "row-" + std::to_string(index_["rows"]);
        } else if (name == "item") {
            value = index_["items"] == 0 ? "@date@" : "<b>&amp;</b>";
        } else if (name == "empty") {
            value.clear();
        } else {
            return TemplateProcessor::expand_variable(name, value);
        }
        return true;
    }
    bool begin_loop(const std::string& name) override {
        const auto rows = kRows.find(name);
        if (rows == kRows.end()) return false;
        if (!skipping()) index_[name] = 0;
        return true;
    }
    bool next_item(LoopFrame& frame) override {
        const auto rows = kRows.find(frame.name);
        return rows != kRows.end() && ++index_[frame.name] < rows->second;
    }

private:
    inline static const std::map<std::string, int> kRows = {{"rows", 3}, {"items", 2}, {"cols", 1}};
    std::map<std::string, int> index_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StringStream in(std::string(reinterpret_cast<const char*>(data), size));
    StringStream out;
    FewRowsProcessor processor;
    if (!processor.process(in, out)) std::abort();
    const std::string& text = out.text();
    const size_t most_per_pass = size * (FewRowsProcessor::kLongestValue / 3 + 1) + 2 * (size + 1);
    if (text.size() > FewRowsProcessor::kMostRepeats * most_per_pass) std::abort();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) std::abort();
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) std::abort();
    }
    if (!text.empty() && !text.ends_with("\r\n")) std::abort();
    return 0;
}
