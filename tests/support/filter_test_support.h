#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filtering/filter.h"
#include "foundation/io/string_stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_token.h"
#include "foundation/web/html_token_source.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk::test {

// A request as the filters see it, with every part set by the test; its filter objects report
// to `services` (the process-wide block list and crunch log unless the test gives its own).
class FakeContext : public RequestContext {
public:
    explicit FakeContext(const std::string& url = "http://example.com/page.html", const std::string& user = "alice",
                         const FilterServices& services = process_filter_services())
        : RequestContext(services), url_(url, false), user_(user) {}

    Url& request_url() override { return url_; }
    Url& referrer_url() override { return referrer_; }
    std::string user() override { return user_; }
    std::string request_content_type() override { return request_type; }
    std::string response_content_type() override { return content_type; }
    std::string content_type_text() override { return class_text.empty() ? content_type : class_text; }
    ContentKind content_class() override { return kind; }
    bool is_local(const Url& url) override { return url.host().empty(); }
    std::string absolute_url(const std::string& text) override { return absolute_on("127.0.0.1:8080", text); }
    std::string local_path(const Url&) override { return ""; }

    void set_user(const std::string& user) { user_ = user; }
    void set_referrer(const std::string& url) { referrer_.parse(url, false); }

    // The response's and the request's Content-Type.
    std::string content_type;
    std::string request_type;
    // The request's content class and the type text that goes with it (content_type when empty).
    ContentKind kind = kContentAny;
    std::string class_text;

private:
    Url url_;
    Url referrer_;
    std::string user_;
};

// A filter of the type as a filters.cfg section makes it: its reset values, then the lines.
template <typename FilterType>
std::unique_ptr<FilterType> read_filter(const std::string& lines) {
    auto filter = std::make_unique<FilterType>();
    StringStream section(lines);
    filter->reset_and_load(section);
    return filter;
}

// The setting lines the filter writes into its section.
inline std::string saved_settings(const Filter& filter) {
    StringStream out;
    filter.save_settings(out);
    return out.text();
}

// What one accepted setting line adds to a filter's content hash.
inline uint32_t setting_line_hash(const std::string& key, const std::string& value) {
    return crc32_of_string(crc32_of_string(0, key), value);
}

// Gives one text token per string, in order.
class TextTokens : public HtmlTokenSource {
public:
    explicit TextTokens(std::vector<std::string> texts) : texts_(std::move(texts)) {}

    bool next_token(std::unique_ptr<HtmlToken>& token) override {
        token.reset();
        if (next_ >= texts_.size()) return false;
        token = std::make_unique<HtmlText>(texts_[next_++]);
        return true;
    }

private:
    std::vector<std::string> texts_;
    size_t next_ = 0;
};

// Every token of a source, as text, in order.
inline std::vector<std::string> drain_tokens(HtmlTokenSource& source) {
    std::vector<std::string> texts;
    std::unique_ptr<HtmlToken> token;
    for (int guard = 0; guard < 10000 && source.next_token(token); ++guard) texts.push_back(token->to_string());
    return texts;
}

}  // namespace vesk::test
