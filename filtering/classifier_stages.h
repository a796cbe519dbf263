#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "filtering/html_filter.h"
#include "filtering/http_filter.h"
#include "filtering/raw_filter.h"

namespace vesk {

class HttpResponse;
class RequestContext;

// The built-in stages that classify a response before the configured filters see it: they
// name its content category and its file type through the request's context
// (RequestContext::set_category, RequestContext::set_int) and never block, redirect or log
// actions. The filter manager puts each first into every chain of its kind. Each belongs to
// its request's worker thread; the category services they use lock themselves.

// Reads a PICS label text that came with the request's page: the category of each label whose
// target (its last "for", else the page) is the page's host or a host under it becomes the
// request's category and is cached for the target's host. A label for any other host is
// ignored, so that a page cannot label other sites.
void apply_pics_label(RequestContext* owner, std::string_view text);

// On the response head: reads the "PICS-Label" header. The head is never changed.
class PicsResponseFilter : public HttpResponseFilter {
public:
    explicit PicsResponseFilter(RequestContext* owner);

    void process(HttpResponse& response) override;
};

// On the page's tokens, which all pass unchanged: a meta tag whose name holds "rating" and
// whose content holds "mature" or "adult" makes the page's host "Adult"; a meta tag whose
// http-equiv is "PICS-Label" is read as a label.
class PicsHtmlFilter : public HtmlFilter {
public:
    explicit PicsHtmlFilter(RequestContext* owner);

    bool next_token(std::unique_ptr<HtmlToken>& token) override;

private:
    // Notes the category or the label that a meta tag gives.
    void read_meta(const HtmlTag& tag);
};

// On the body: holds back its first 20480 bytes (or the whole shorter body), stores the file
// type sniffed from them, scores an HTML page that has no category yet against the dictionary
// (a winner is cached for the host), and removes the frame-breaking statement of a
// "/wikibits.js" script. The bytes then pass on.
class ClassifierRawFilter : public RawFilter {
public:
    static constexpr uint32_t kBufferLimit = 20480;
    // How many of the first bytes the file type is sniffed from.
    static constexpr size_t kSniffedBytes = 90;

    explicit ClassifierRawFilter(RequestContext* owner);

    // True for the script that the patch applies to, whose length then changes.
    bool changes_length() const override;

protected:
    void decide() override;

private:
    // Stores the sniffed type: Unknown changes nothing, Binary and Text only replace an unknown
    // type or themselves (so a type the URL gave is kept), any other kind is stored.
    void detect_file_type();
    bool is_patched_script() const;
};

}  // namespace vesk
