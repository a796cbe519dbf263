/*
 * Models the head of an HTTP message and chooses the streams that carry its body. Headers are held
 * twice: header_order_ owns the nodes in the order their names first came, and header_buckets_
 * chains the same nodes by hash for lookup, so an addition or removal must change both. read_head
 * fills the nodes line by line and accepts the head only if its framing is unambiguous; write_head
 * sends them back in order. open_framed_body_reader checks the framing again, since headers can be
 * changed after reading, then stacks the decoders that the headers call for.
 */
#include "foundation/web/http_message.h"

#include <algorithm>
#include <limits>

#include "foundation/io/buffered_stream.h"
#include "foundation/io/inflate_reader.h"
#include "foundation/io/pass_through_stream.h"
#include "foundation/io/stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/body_error.h"
#include "foundation/web/chunked_decoder.h"
#include "foundation/web/chunked_encoder.h"
#include "foundation/web/content_length_reader.h"
#include "foundation/web/deflate_body_reader.h"
#include "foundation/web/http_line_reader.h"

namespace vesk {

namespace {

// The chain of a name: h = h * 5 + byte (taken as signed) over the lower-cased name, in
// wrapping 32-bit arithmetic, modulo the number of chains.
std::size_t header_hash(std::string_view name, std::size_t buckets) {
    // Case does not matter: "TE" and "te" both give 116 * 5 + 101 = 681 before the modulo.
    uint32_t h = 0;
    for (char c : name) {
        // The cast through signed char gives the same chain whether the platform's char is signed
        // or not; byte 0xFF adds -1, wrapping.
        h = h * 5 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ascii_to_lower(c))));
    }
    return h % buckets;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal number that fits in 63 bits; anything else is refused.
bool parse_length(std::string_view text, int64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (!is_digit(c)) return false;
        int digit = c - '0';
        // Tested before multiplying, so that value never overflows: after 922337203685477580 a
        // digit 7 still fits, an 8 is refused.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// A node can exist without values, since get_or_create_header makes it empty; such a header counts
// as absent.
bool has_values(const HeaderNode* node) { return node && !node->values.empty(); }

// A head line must stay one line whatever code put into it: a CR or LF in a name or value
// set by a filter would otherwise start a header (or a body) of its own. Parsed heads never
// hold them, so what was read is written back unchanged.
void keep_on_one_line(std::string& line) {
    for (char& c : line) {
        if (c == '\r' || c == '\n') c = ' ';
    }
}

}  // namespace

int http_version_compare(int32_t major_a, int32_t minor_a, int32_t major_b, int32_t minor_b) {
    if (major_a != major_b) return major_a < major_b ? -1 : 1;
    if (minor_a != minor_b) return minor_a < minor_b ? -1 : 1;
    return 0;
}

HttpMessage::HttpMessage() = default;

// The nodes have a single owner and the chains hold plain pointers to them, so a copy builds its
// own nodes instead of copying members.
HttpMessage::HttpMessage(const HttpMessage& other)
    : major(other.major), minor(other.minor), head_error_(other.head_error_) {
    copy_headers_from(other);
}

HttpMessage& HttpMessage::operator=(const HttpMessage& other) {
    // Without this test, self-assignment would clear the headers before they are copied.
    if (this != &other) {
        clear_headers();
        copy_headers_from(other);
        major = other.major;
        minor = other.minor;
        head_error_ = other.head_error_;
    }
    return *this;
}

HttpMessage::~HttpMessage() = default;

// Expects an empty header set: a name already here would have its values replaced and keep its old
// place.
void HttpMessage::copy_headers_from(const HttpMessage& other) {
    for (const auto& node : other.header_order_) {
        HeaderNode* copy = get_or_create_header(node->name);
        copy->values = node->values;
    }
}

std::string HttpMessage::start_line() const { return ""; }

void HttpMessage::parse_start_line(const std::string&) {}

// Before 1.1 a connection closes unless Keep-Alive is asked for; from 1.1 on it stays open unless
// Close is.
bool HttpMessage::keep_alive() const {
    if (http_version_compare(major, minor, 1, 1) < 0) {
        return header_equals("Connection", "Keep-Alive") || header_equals("Proxy-Connection", "Keep-Alive");
    }
    return !(header_equals("Connection", "Close") || header_equals("Proxy-Connection", "Close"));
}

// The node stays owned by header_order_; the pointer is good until that header is removed or the
// headers are cleared.
HeaderNode* HttpMessage::find_header(std::string_view name) const {
    for (HeaderNode* node = header_buckets_[header_hash(name, kBucketCount)]; node; node = node->next) {
        if (text_equals_nocase(node->key, name)) return node;
    }
    return nullptr;
}

// The key is lower-cased for comparing, while name keeps the first spelling seen, which is the one
// write_head writes for all the values.
HeaderNode* HttpMessage::get_or_create_header(std::string_view name) {
    if (HeaderNode* node = find_header(name)) return node;
    auto node = std::make_unique<HeaderNode>();
    node->key = to_lower(name);
    node->name = std::string(name);
    // A reference to the chain's head, so that storing the node there also gives the pointer to
    // return once the unique_ptr has been moved away.
    HeaderNode*& chain = header_buckets_[header_hash(name, kBucketCount)];
    node->next = chain;
    chain = node.get();
    header_order_.push_back(std::move(node));
    return chain;
}

void HttpMessage::add_header(std::string_view name, std::string_view value) {
    get_or_create_header(name)->values.emplace_back(value);
}

// Leaves exactly one value; a header already present keeps its place in the order.
void HttpMessage::set_header(std::string_view name, std::string_view value) {
    HeaderNode* node = get_or_create_header(name);
    node->values.assign(1, std::string(value));
}

void HttpMessage::remove_header(std::string_view name) {
    HeaderNode* node = find_header(name);
    if (!node) return;
    // Walks the links rather than the nodes, so that the first node of a chain is unhooked like
    // any other. This must precede the erase below, which frees the node.
    for (HeaderNode** link = &header_buckets_[header_hash(name, kBucketCount)]; *link; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            break;
        }
    }
    header_order_.erase(std::find_if(header_order_.begin(), header_order_.end(),
                                     [node](const std::unique_ptr<HeaderNode>& entry) { return entry.get() == node; }));
}

void HttpMessage::clear_headers() {
    header_buckets_.fill(nullptr);
    header_order_.clear();
}

// Removes the headers that Connection names, which concern only this connection and must not
// travel further.
void HttpMessage::remove_connection_listed_headers() {
    const HeaderNode* connection = find_header("Connection");
    if (!connection) return;
    std::vector<std::string> listed;
    for (const std::string& value : connection->values) {
        // The last piece ends at value.size(), and start then passes it: "close, X-A" (10 bytes)
        // gives "close", then "x-a", and stops at start 11.
        for (size_t start = 0; start <= value.size();) {
            size_t comma = std::min(value.find(',', start), value.size());
            std::string name = to_lower(trim(std::string_view(value).substr(start, comma - start)));
            if (!name.empty()) listed.push_back(std::move(name));
            start = comma + 1;
        }
    }
    for (const std::string& name : listed) {
        // These stay even when listed: without them the message would lose its target, its body's
        // framing or coding, or the Connection header itself.
        if (name == "host" || name == "content-length" || name == "transfer-encoding" || name == "content-encoding" ||
            name == "connection") {
            continue;
        }
        remove_header(name);
    }
}

// The fallback stands in for a missing header only; a header present with an empty value gives the
// empty string.
std::string HttpMessage::header(std::string_view name, std::string_view fallback) const {
    const HeaderNode* node = find_header(name);
    return has_values(node) ? node->values.front() : std::string(fallback);
}

// Compares only the start of the first value, so "keep-alive, Upgrade" matches "Keep-Alive".
bool HttpMessage::header_equals(std::string_view name, std::string_view text) const {
    const HeaderNode* node = find_header(name);
    std::string_view first = has_values(node) ? std::string_view(node->values.front()) : std::string_view();
    return text_starts_with_nocase(first, text);
}

// Reads leniently, unlike parse_length: " 42abc" gives 42 and "abc" gives 0. The fallback serves
// only a missing or empty value.
int64_t HttpMessage::content_length(int64_t fallback) const {
    const HeaderNode* node = find_header("Content-Length");
    if (!has_values(node) || node->values.front().empty()) return fallback;
    std::string_view text = node->values.front();
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        int digit = text[i] - '0';
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            // Too large a number is held at the maximum, which can still be negated without
            // overflow.
            value = std::numeric_limits<int64_t>::max();
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// Accepts no framing header at all, a single "chunked" without a length, or lengths that all
// agree.
bool HttpMessage::has_valid_framing() const {
    // A framing header written with blanks around its name is not found by lookups here but
    // may be honoured by the next hop, which would then cut the body elsewhere.
    for (const auto& node : header_order_) {
        std::string trimmed = to_lower(trim(node->name));
        // The key keeps the blanks of the name, so "Content-Length " differs from its trimmed form
        // and is refused.
        if ((trimmed == "content-length" || trimmed == "transfer-encoding") && trimmed != node->key) return false;
    }
    const HeaderNode* encoding = find_header("Transfer-Encoding");
    const HeaderNode* length = find_header("Content-Length");
    if (has_values(encoding)) {
        return encoding->values.size() == 1 && text_equals_nocase(encoding->values.front(), "chunked") &&
               !has_values(length);
    }
    if (!has_values(length)) return true;
    // No length seen yet; parse_length never gives a negative number.
    int64_t agreed = -1;
    for (const std::string& value : length->values) {
        size_t start = 0;
        for (;;) {
            size_t comma = value.find(',', start);
            int64_t number;
            // Without a comma the count runs past the end and substr takes the rest. "5, 5"
            // passes, "5, 6" disagrees, and "5," fails on its empty last piece.
            if (!parse_length(trim(std::string_view(value).substr(start, comma - start)), number)) return false;
            if (agreed >= 0 && number != agreed) return false;
            agreed = number;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return true;
}

// When this gives false with head_error_ still none, the stream ended or failed; otherwise
// head_error_ tells why the head was refused.
bool HttpMessage::read_head(Stream& stream) {
    clear_headers();
    head_error_ = HeadError::none;
    std::string line;
    size_t consumed = 0;
    LineStatus status = read_http_line(stream, line, kMaxHeadLine, consumed);
    if (status == LineStatus::end) return false;
    if (status == LineStatus::too_long) {
        head_error_ = HeadError::line_too_long;
        return false;
    }
    const bool is_start_line = line.find("HTTP/") != std::string::npos;
    // A lone CR is an error only in a real start line; in a body without a head it is ordinary
    // data.
    if (status == LineStatus::lone_cr && is_start_line) {
        head_error_ = HeadError::lone_cr;
        return false;
    }
    if (!is_start_line) {
        // Not a start line: it is the first part of a body without a head.
        for (size_t i = 0; i < consumed; ++i) {
            // One step back for each byte consumed, line end included: "abc" with CR LF takes
            // five.
            if (!stream.unget()) break;
        }
        parse_start_line("");
        return stream.error_code() == 0;
    }
    parse_start_line(line);

    // Counts line ends and the start line too, so many short headers are bounded as well as long
    // ones.
    size_t head_size = consumed;
    HeaderNode* previous = nullptr;
    for (;;) {
        status = read_http_line(stream, line, kMaxHeadLine, consumed);
        // A stream that ends before the blank line still gives a head; a failed one is told apart
        // by error_code after the loop.
        if (status == LineStatus::end) break;
        if (status == LineStatus::too_long) {
            head_error_ = HeadError::header_line_too_long;
            return false;
        }
        if (status == LineStatus::lone_cr) {
            head_error_ = HeadError::lone_cr;
            return false;
        }
        head_size += consumed;
        if (head_size > kMaxHeadSize) {
            head_error_ = HeadError::head_too_long;
            return false;
        }
        if (line.empty()) break;
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            // The name is not trimmed, so that has_valid_framing can see blanks around it.
            previous = get_or_create_header(std::string_view(line).substr(0, colon));
            previous->values.push_back(trim(std::string_view(line).substr(colon + 1)));
        } else if ((line[0] == ' ' || line[0] == '\t') && previous) {
            // A continuation line becomes a further value of the header before it, and is written
            // back as a header line of its own.
            previous->values.push_back(trim(line));
        }
    }
    if (stream.error_code() != 0) return false;
    if (!has_valid_framing()) {
        head_error_ = HeadError::bad_framing;
        return false;
    }
    return true;
}

bool HttpMessage::write_head(Stream& stream) const {
    std::string line = start_line();
    keep_on_one_line(line);
    stream.write_line(line);
    for (const auto& node : header_order_) {
        for (const std::string& value : node->values) {
            line.assign(node->name).append(": ").append(value);
            keep_on_one_line(line);
            stream.write_line(line);
        }
    }
    return stream.write_line("");
}

// Applies only the transfer coding; Content-Encoding is undone when reading but not applied here.
std::unique_ptr<Stream> HttpMessage::open_body_writer(Stream& stream) const {
    if (header_equals("Transfer-Encoding", "Chunked")) return std::make_unique<ChunkedEncoder>(&stream);
    return std::make_unique<PassThroughStream>(&stream, false);
}

std::unique_ptr<Stream> HttpMessage::open_framed_body_reader(Stream& connection, int64_t default_length) const {
    if (!has_valid_framing()) {
        // The caller still gets a stream, one of length 0 that already carries the error, so no
        // byte of the doubtful body is taken as content.
        auto refused = std::make_unique<ContentLengthReader>(&connection, 0);
        refused->set_error(kBadFramingError);
        return refused;
    }
    std::unique_ptr<Stream> body;
    if (header_equals("Transfer-Encoding", "Chunked")) {
        body = std::make_unique<ChunkedDecoder>(&connection);
    } else {
        // The framing check has made the lenient parse exact: "5, 5" stops at the comma and gives
        // 5.
        body = std::make_unique<ContentLengthReader>(&connection, content_length(default_length));
    }
    std::string coding = header("Content-Encoding");
    if (text_equals_nocase(coding, "gzip") || text_equals_nocase(coding, "x-gzip")) {
        // The transfer framing lies outermost on the wire, so it is removed first and the content
        // decoder reads from it. release hands the inner reader to the wrapper before body is
        // reassigned, which would otherwise delete it.
        body = std::make_unique<InflateReader>(body.release(), true, false);
    } else if (text_equals_nocase(coding, "deflate")) {
        body = std::make_unique<DeflateBodyReader>(body.release());
    }
    return std::make_unique<BufferedStream>(body.release(), true, kDefaultBufferSize);
}

std::string object_text(const HttpMessage& message) { return message.start_line(); }

}  // namespace vesk
