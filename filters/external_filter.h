#pragma once

#include <memory>
#include <string>

#include "filtering/external_raw_filter.h"
#include "filtering/filter.h"

namespace vesk {

class RequestContext;
class Stream;

// The "External Filter" filter type: sends the bodies of text responses through a command of
// the administrator's, which reads the body on its standard input and writes the new body on
// its standard output. The commands of all External Filters that take part in a response run
// as one pipeline, in the order of the filter list (ExternalFilterChain). The command runs as
// written; nothing of the request or response enters it. Touched only under the
// FilterManager's lock, as every Filter.
class ExternalFilter : public Filter {
public:
    // The construction values of a Filter, no command.
    ExternalFilter();
    ~ExternalFilter() override;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // The common reset; no command.
    void reset_settings() override;
    // The command, for a response whose Content-Type begins with "text" (any case) when the
    // lists take the request URL; null without a command.
    std::unique_ptr<ExternalRawFilter> make_external_raw_filter(RequestContext* context) const override;
    // The common form, then the "Command line" text field.
    std::string render_settings_form() const override;
    // The common keys, then "command" (as it arrives; empty empties it).
    bool parse_setting(const std::string& key, const std::string& value) override;
    // The common lines, then "command = " + the command, also when it is empty.
    void save_settings(Stream& stream) const override;

    const std::string& command() const { return command_; }

private:
    ExternalFilter(const ExternalFilter& other) = default;

    std::string command_;
};

// A new ExternalFilter with its construction values; null when memory runs out. The caller
// owns it.
std::unique_ptr<Filter> new_external_filter();

}  // namespace vesk
