#pragma once

#include <string>
#include <utility>

#include "filtering/filter_instance.h"

namespace vesk {

// One command of a response's external filter pipeline; it does nothing by itself, the
// ExternalFilterChain runs the commands of all its children as one pipeline.
class ExternalRawFilter : public FilterInstance {
public:
    ExternalRawFilter(const Filter* filter, RequestContext* owner, std::string command)
        : FilterInstance(filter, owner), command_(std::move(command)) {}

    const std::string& command() const { return command_; }

private:
    std::string command_;
};

}  // namespace vesk
