// Parses any input as a URL and as a base to resolve it against, writes both back, and checks
// that an unchanged URL gives back exactly the text it was parsed from. The first line is the
// URL, the rest the base.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/web/host_names.h"
#include "foundation/web/query_params.h"
#include "foundation/web/url.h"
#include "foundation/web/url_coding.h"
#include "foundation/web/url_path.h"
#include "foundation/web/url_pattern.h"

using namespace vesk;

namespace {

void exercise(const std::string& text, bool host_first, const Url& base) {
    Url url(text, host_first);
    // An empty input leaves no text to keep, so only the parts are written.
    if (!text.empty() && url.to_string() != text) std::abort();

    // Rebuilt from its parts, the text must parse again without trouble.
    Url rebuilt(url);
    rebuilt.set_path(url.path() + "/");
    Url reparsed(rebuilt.to_string(), host_first);
    reparsed.to_string();

    Url resolved(url);
    resolved.resolve(base);
    resolved.to_string();
    if (!text.empty() && !url.scheme().empty() && resolved.to_string() != text) std::abort();

    // Resolving dot segments twice changes nothing more, and the compared form has no "//".
    const std::string plain = remove_dot_segments(url.path());
    if (remove_dot_segments(plain) != plain) std::abort();
    if (url_list_path(url.path()).find("//") != std::string::npos) std::abort();
    Url cleaned(url);
    cleaned.remove_dot_segments();
    if (cleaned.remove_dot_segments()) std::abort();
    cleaned.to_string();

    Url origin(url);
    origin.to_origin_form();
    if (!origin.host().empty() || !origin.scheme().empty()) std::abort();
    origin.to_string();

    QueryParams query;
    query.parse(url.query_text());
    query.to_string();

    registrable_domain(url.host());
    is_ipv4_address(url.host());
    same_site(url.host(), base.host());
    UrlPattern(text).matches(base);
    path_encode(url_decode(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t line_end = input.find('\n');
    const std::string text = input.substr(0, line_end);
    const std::string base_text = line_end == std::string::npos ? "" : input.substr(line_end + 1);
    const Url base(base_text, false);
    exercise(text, false, base);
    exercise(text, true, base);
    return 0;
}
