/*
 * Tests the checks on host names and the rules for which hosts belong together. The first tests
 * fix the accepted grammar of IPv4 addresses, hosts, and hosts with a port. A table then sets the
 * registrable part of a host, checked through both the text and the offset form. The last tests
 * cover the comparison of two hosts and the matching of a host against a domain suffix.
 */
#include "foundation/web/host_names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vesk {
namespace {

TEST(HostNamesTest, DottedQuadAddresses) {
    // Leading zeros are allowed up to three digits a part, so "002" passes and "0400" below does
    // not.
    for (const char* yes : {"1.2.3.4", "01.002.3.4", "255.255.255.255", "0.0.0.0"})
        EXPECT_TRUE(is_ipv4_address(yes)) << yes;
    for (const char* no : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "1..3.4", "1.2.3.4x", "1.2.3.", "", "a.b.c.d",
                           ".1.2.3", "1.2.3.0400"})
        EXPECT_FALSE(is_ipv4_address(no)) << no;
}

TEST(HostNamesTest, HostGrammar) {
    // A host may be a single label, end in a dot, or hold '_' or digits alone.
    for (const char* yes : {"example.com", "EXAMPLE.com", "127.0.0.1", "a-b_c.d", "intranet", "x.", "1"})
        EXPECT_TRUE(is_valid_host_name(yes)) << yes;
    for (const char* no : {"", "127.0.0.1 x", "a\tb", "a%20b", "a@b", "a:80", "a/b", "[::1]", "a,b", "a\x7f",
                           "caf\xc3\xa9"})
        EXPECT_FALSE(is_valid_host_name(no)) << no;
    // The explicit length keeps the zero byte in the string; as a plain literal it would end after
    // "a" and test nothing.
    EXPECT_FALSE(is_valid_host_name(std::string("a\0b", 3)));

    // The port may be empty or have leading zeros after the colon, but the host before it may not
    // be empty.
    for (const char* yes : {"example.com", "127.0.0.1:8080", "example.com:", "x:0080"})
        EXPECT_TRUE(is_valid_host_field(yes)) << yes;
    for (const char* no : {"", ":80", "example.com:8o", "example.com:80:80", "a b:80", "127.0.0.1:80@evil",
                           "example.com/x", "http://example.com", "example.com:80 "})
        EXPECT_FALSE(is_valid_host_field(no)) << no;
}

struct RegistrableCase {
    const char* host;
    // The expected part is a tail of host, as the offset check below requires.
    const char* registrable;
};

// GoogleTest finds this through the type's namespace and shows the host on failure; without it the
// struct would be printed as raw bytes.
void PrintTo(const RegistrableCase& c, std::ostream* out) {
    *out << '"' << c.host << '"';
}

class RegistrableDomainTest : public ::testing::TestWithParam<RegistrableCase> {};

TEST_P(RegistrableDomainTest, GivesTheRegistrablePart) {
    const std::string host = GetParam().host;
    EXPECT_EQ(std::string(registrable_domain(host)), GetParam().registrable);
    // Cutting the host at the offset must give the same text, so the two functions cannot drift
    // apart.
    EXPECT_EQ(host.substr(registrable_domain_offset(host)), GetParam().registrable);
}

// Normally two labels are kept, and three where the second last is a known category under the
// country: "news.bbc.co.uk" keeps "bbc.co.uk". This depends on the pair, as "on.ca" takes a third
// label while "example.ca" and "net.uk" do not. An IPv4 address stays whole, and so does a host
// without a dot.
INSTANTIATE_TEST_SUITE_P(Table, RegistrableDomainTest,
                         ::testing::Values(RegistrableCase{"", ""}, RegistrableCase{"a", "a"},
                                           RegistrableCase{"localhost", "localhost"},
                                           RegistrableCase{"example.com", "example.com"},
                                           RegistrableCase{"www.example.com", "example.com"},
                                           RegistrableCase{"a.b.example.com", "example.com"},
                                           RegistrableCase{"192.168.1.20", "192.168.1.20"},
                                           RegistrableCase{"bbc.co.uk", "bbc.co.uk"},
                                           RegistrableCase{"news.bbc.co.uk", "bbc.co.uk"},
                                           RegistrableCase{"www.u.ac.jp", "u.ac.jp"},
                                           RegistrableCase{"www.city.on.ca", "city.on.ca"},
                                           RegistrableCase{"www.example.ca", "example.ca"},
                                           RegistrableCase{"shop.abc.com.au", "abc.com.au"},
                                           RegistrableCase{"x.y.gov.uk", "y.gov.uk"},
                                           RegistrableCase{"x.y.net.uk", "net.uk"},
                                           RegistrableCase{".com", ".com"}));

TEST(HostNamesTest, SameSite) {
    EXPECT_TRUE(same_site("www.example.com", "img.example.com"));
    EXPECT_TRUE(same_site("example.com", "www.example.com"));
    EXPECT_TRUE(same_site("a.bbc.co.uk", "b.bbc.co.uk"));
    EXPECT_FALSE(same_site("example.com", "example.org"));
    // Both end in "co.uk", but their registrable parts are "x.co.uk" and "y.co.uk", so they are
    // different sites.
    EXPECT_FALSE(same_site("x.co.uk", "y.co.uk"));
    EXPECT_FALSE(same_site("1.2.3.4", "1.2.3.5"));
}

TEST(HostNamesTest, DomainSuffixMatch) {
    EXPECT_TRUE(domain_suffix_match("example.com", "example.com"));
    EXPECT_TRUE(domain_suffix_match("example.com", "www.example.com"));
    EXPECT_TRUE(domain_suffix_match("example.com", "a.b.example.com"));
    // The suffix must begin at a label: here the text ends match, but the byte before is 'd' and
    // not a dot.
    EXPECT_FALSE(domain_suffix_match("example.com", "badexample.com"));
    EXPECT_FALSE(domain_suffix_match("example.com", "example.co"));
    EXPECT_FALSE(domain_suffix_match("www.example.com", "example.com"));
    EXPECT_TRUE(domain_suffix_match(".example.com", "www.example.com"));
    // A leading dot is part of the text to match, so the bare domain fails and a subdomain passes.
    EXPECT_FALSE(domain_suffix_match(".example.com", "example.com"));
    EXPECT_TRUE(domain_suffix_match("", ""));
    // An empty domain matches an empty host and does not act as a wildcard.
    EXPECT_FALSE(domain_suffix_match("", "x"));
}

} // namespace
} // namespace vesk
