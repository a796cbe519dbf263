/*
 * Builds one synthetic HTML page in memory and hands such text out again through the Stream
 * interface. The page comes from a generator with a fixed seed, so every call returns the same
 * bytes and runs stay comparable. A benchmark makes the page once outside its timed loop and then
 * wraps it in a fresh ViewStream for each pass, since a stream only moves forward.
 */
#pragma once

// The generated page of about 200 KB that the HTML benchmarks share: text, tags with
// attributes, scripts, style, comments, images and forms.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/io/stream.h"

namespace vesk::bench {

// Reads a text in place, so that the measurement is the tokenizer's alone.
class ViewStream : public Stream {
public:
    // Only a view is kept, so the text must outlive the stream.
    explicit ViewStream(std::string_view text) : text_(text) {}
    size_t read(void* buffer, size_t count) override {
        // position_ never passes the end, so the subtraction cannot wrap; once all is read n is 0,
        // which tells the caller the text is over.
        size_t n = std::min(count, text_.size() - position_);
        text_.copy(static_cast<char*>(buffer), n, position_);
        position_ += n;
        return n;
    }

private:
    std::string_view text_;
    size_t position_ = 0;
};

inline std::string make_page() {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Weekly news &amp; notes</title>\n"
        "<link rel=\"stylesheet\" href=\"/css/site.css\" type=\"text/css\">\n"
        "<style type=\"text/css\">\nbody { font-family: sans-serif; margin: 0 }\n"
        ".teaser > a { color: #336; }\n</style>\n</head>\n<body class=\"home\" onload=\"init()\">\n";
    uint32_t seed = 7;
    // Takes the high bits because the low bits of such a power-of-two generator repeat after short
    // periods. The result lies in 0 to range - 1.
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    static const char* const kWords[] = {
        "proxy", "filter", "the", "a", "network", "page", "request", "server", "of", "and",
        "content", "browser", "image", "script", "to", "is", "with", "cache", "news", "week"};
    // The size is tested before each item, so the page ends with a whole item, somewhat above
    // 204,800 bytes.
    for (int item = 0; page.size() < 200 * 1024; ++item) {
        page += "<div class=\"teaser\" id=\"item-" + std::to_string(item) + "\">\n";
        page += "  <h2><a href=\"/articles/" + std::to_string(item * 37) +
                ".html\" title='Read more'>Article " + std::to_string(item) + "</a></h2>\n  <p>";
        // Gives 40 to 99 words. Each word draws four numbers, so adding or dropping a draw changes
        // the rest of the page.
        for (uint32_t word = 0, count = 40 + next(60); word < count; ++word) {
            page += kWords[next(20)];
            page += next(12) == 0 ? ", " : " ";
            if (next(30) == 0) page += "<b>important</b> ";
            if (next(40) == 0) page += "<br>\n";
        }
        page += "</p>\n  <img src=\"/img/thumb" + std::to_string(item) +
                ".jpg\" width=120 height=90 alt=\"\" border=0>\n";
        if (item % 5 == 0) page += "  <!-- advertisement slot " + std::to_string(item) + " -->\n";
        if (item % 7 == 0) {
            page += "  <script type=\"text/javascript\">\n  var slot = \"ad-" +
                    std::to_string(item) +
                    "\"; // fill the slot\n  if (window.width < 800) { show('small'); }\n"
                    "  document.write(\"<img src='/ads/\" + slot + \".gif'>\");\n  </script>\n";
        }
        // bench/form_filler.cpp searches for this form byte for byte, so both texts must change
        // together.
        page += "  <form action=/search method=get><input type=text name=q size=20 "
                "value=\"\"><input type=submit value=Go checked></form>\n</div>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace vesk::bench
