#include "filtering/external_filter_chain.h"

namespace vesk {

ExternalFilterChain::ExternalFilterChain() : StreamFilter(nullptr, nullptr) {}

ExternalFilterChain::~ExternalFilterChain() = default;

void ExternalFilterChain::add(std::unique_ptr<ExternalRawFilter> child) {
    if (child) children_.push_back(std::move(child));
}

bool ExternalFilterChain::changes_length() const {
    return !children_.empty();
}

std::string ExternalFilterChain::command_line(const std::string& input_path,
                                              const std::string& output_path) const {
    if (children_.empty()) return "";
    std::string line = children_.front()->command();
    line.append(" < ").append(input_path);
    for (size_t i = 1; i < children_.size(); ++i) line.append(" | ").append(children_[i]->command());
    line.append(" > ").append(output_path);
    return line;
}

size_t ExternalFilterChain::read_filtered(void* buffer, size_t count) {
    return source() ? source()->read(buffer, count) : 0;
}

}  // namespace vesk
