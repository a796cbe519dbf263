/*
 * Checks network addresses from text to resolved bytes: splitting host and port, turning a host
 * into an IPv4 address, converting that to a number, and testing it against a range. Most checks
 * run over tables of cases and print the input text on a mismatch. The resolver tests share the
 * stored socket error, so those that examine it reset it to 0 first. Outputs are often filled with
 * a marker beforehand, to tell a written result from an untouched one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/io/address.h"
#include "foundation/io/ipv4_address.h"
#include "foundation/io/resolver.h"
#include "foundation/io/socket_error.h"

namespace vesk {
namespace {

// The port is the number at the start of what follows the first colon: "a:1:2" gives host "a" and
// port 1, while "h:x" has no digits and gives 0.
TEST(AddressTest, ParseSplitsAtTheFirstColon) {
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"proxy:3128", "proxy", 3128}, {"proxy", "proxy", 0}, {":80", "", 80},
        {"h:x", "h", 0},               {"a:1:2", "a", 1},     {"", "", 0},
    };
    for (const Case& c : cases) {
        Address address = Address::parse(c.text);
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
}

TEST(AddressTest, TextAndComparison) {
    EXPECT_EQ(Address().to_string(), ":0");
    EXPECT_EQ(Address("proxy", 3128).to_string(), "proxy:3128");
    EXPECT_TRUE(Address("Proxy", 80).not_equals(Address("proxy", 80)));
    EXPECT_TRUE(Address("proxy", 80).equals(Address::parse("proxy:80")));
    Address copy;
    copy.assign(Address("h", 1));
    EXPECT_TRUE(copy.equals(Address("h", 1)));
}

TEST(ResolverTest, ShortcutsNeedNoLookup) {
    struct Case {
        const char* text;
        const char* address;
    };
    const Case cases[] = {
        {"*", "0.0.0.0"}, {"0.0.0.0", "0.0.0.0"}, {"10.1.2.3", "10.1.2.3"}, {"localhost", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        Ipv4Address address{{9, 9, 9, 9}};
        EXPECT_EQ(resolve_host(c.text, false, address), 0) << c.text;
        EXPECT_EQ(address.to_string(), c.address) << c.text;
    }
}

TEST(ResolverTest, OtherNamesFailWithoutLookupsAndStoreNoError) {
    set_last_socket_error(0);
    Ipv4Address address;
    EXPECT_EQ(resolve_host("LOCALHOST", false, address), -1);
    EXPECT_EQ(resolve_host("example", false, address), -1);
    EXPECT_EQ(last_socket_error(), 0);
    EXPECT_EQ(resolve_address("example", false), Ipv4Address{});
}

TEST(ResolverTest, UnknownNameGivesTheProgramsOwnCode) {
    set_last_socket_error(0);
    Ipv4Address address;
    EXPECT_EQ(resolve_host("no-such-host.invalid", true, address), -1);
    EXPECT_EQ(last_socket_error(), kUnknownHostError);
    EXPECT_EQ(socket_error_text(kUnknownHostError), "Unknown host");
    SocketAddress target;
    EXPECT_EQ(Address("no-such-host.invalid", 80).to_sockaddr(target), -1);
}

TEST(ResolverTest, LocalAddressesComeFromTheInterfaces) {
    // The list starts with a foreign entry, because local_addresses must replace the contents
    // rather than append to them.
    std::vector<Ipv4Address> addresses{Ipv4Address{{1, 2, 3, 4}}};
    ASSERT_TRUE(local_addresses(addresses));
    bool has_loopback = false;
    for (const Ipv4Address& address : addresses) {
        EXPECT_NE(address, (Ipv4Address{{1, 2, 3, 4}}));
        has_loopback = has_loopback || address.bytes[0] == 127;
    }
    EXPECT_TRUE(has_loopback);
    EXPECT_NE(local_host_address(), Ipv4Address{});
}

TEST(Ipv4AddressTest, HostOrderPutsTheFirstByteHighest) {
    Ipv4Address address{{10, 1, 2, 3}};
    EXPECT_EQ(address.to_host_order(), 0x0a010203u);
    // The bytes c0, a8, 01 and 07 are 192, 168, 1 and 7, highest first.
    address.set_host_order(0xc0a80107u);
    EXPECT_EQ(ipv4_text(address), "192.168.1.7");
    // 200 is 0xc8, which sets the top bit, so the value has to stay unsigned.
    EXPECT_EQ(Ipv4Address::parse("200.0.0.1").to_host_order(), 0xc8000001u);
}

TEST(IpRangeTest, ParseAndContains) {
    struct Case {
        const char* range;
        const char* address;
        bool inside;
    };
    const Case cases[] = {
        {"192.168.1.7/24", "192.168.1.0", true},
        {"192.168.1.7/24", "192.168.1.255", true},
        {"192.168.1.7/24", "192.168.2.0", false},
        {"10.0.0.0/255.0.0.0", "10.255.255.255", true},
        {"10.0.0.0/255.0.0.0", "11.0.0.0", false},
        {"10.0.0.5-10.0.0.9", "10.0.0.7", true},
        {"10.0.0.5-10.0.0.9", "10.0.0.10", false},
        {"10.0.0.9-10.0.0.5", "10.0.0.7", false},  // written high-low: empty
        {"10.0.0.5", "10.0.0.5", true},
        {"10.0.0.5", "10.0.0.6", false},
        {"a/0", "1.2.3.4", true},
        {"10.0.0.5/32", "10.0.0.5", true},
        {"10.0.0.5/32", "10.0.0.4", false},
        {"100.0.0.0-220.0.0.0", "200.0.0.1", true},  // unsigned comparison
        {"10.0.0.5/33", "10.0.0.5", false},           // impossible prefix: nothing
        {"10.0.0.5/-1", "1.2.3.4", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IpRange::parse(c.range).contains(Ipv4Address::parse(c.address)), c.inside)
            << c.range << " " << c.address;
    }
    IpRange range = IpRange::parse("192.168.1.7/24");
    EXPECT_EQ(range.start.to_string(), "192.168.1.0");
    EXPECT_EQ(range.end.to_string(), "192.168.1.255");
}

}  // namespace
}  // namespace vesk
