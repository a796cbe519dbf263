// Feeds arbitrary bytes to the HTTP head parser as a request and as a response, then reads
// the body they frame and writes the head back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/http_request.h"
#include "foundation/web/http_response.h"

namespace {

// Reads the body in pieces of up to 512 bytes and drops them until a read gives 0. The cap of
// 100000 reads, at most 51,200,000 bytes, ends the loop even on a body that never does.
void drain(vesk::Stream& body) {
    char buffer[512];
    for (int i = 0; i < 100000 && body.read(buffer, sizeof buffer) != 0; ++i) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        vesk::StringStream wire(input);
        vesk::BufferedStream connection(&wire, false);
        vesk::HttpRequest request;
        // Up to four requests are read in a row from one connection, so each body is drained
        // before the next head is read from the same stream.
        for (int i = 0; i < 4 && request.read_head(connection); ++i) {
            vesk::StringStream out;
            request.write_head(out);
            request.keep_alive();
            drain(*request.open_body_reader(connection));
        }
    }
    {
        vesk::StringStream wire(input);
        vesk::BufferedStream connection(&wire, false);
        vesk::HttpRequest get;
        // In HTTP the request's method helps decide whether a response has a body: one to HEAD has
        // none, one to GET may.
        get.parse_start_line("GET / HTTP/1.1");
        vesk::HttpResponse response;
        if (response.read_head(connection)) {
            vesk::StringStream out;
            response.write_head(out);
            response.needs_close();
            response.default_body_length();
            drain(*response.open_body_reader(connection, get));
        }
    }
    return 0;
}
