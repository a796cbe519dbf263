#include "server/ip_access_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

// Lines of a list, each (allow flag, text) as the configuration hands them over.
using Lines = std::vector<std::pair<bool, std::string>>;

IpAccessList make_list(const Lines& lines) {
    IpAccessList list;
    for (const auto& [allow, text] : lines) EXPECT_TRUE(list.add_list(allow, text));
    return list;
}

TEST(IpAccessListTest, FirstEntryHoldingTheAddressDecides) {
    struct Case {
        Lines lines;
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {{}, "10.0.0.1", true},
        {{{true, "192.168.0.0/16"}, {false, "*"}}, "192.168.7.9", true},
        {{{true, "192.168.0.0/16"}, {false, "*"}}, "10.0.0.1", false},
        // In the reverse order "*" matches first and refuses every address.
        {{{false, "*"}, {true, "192.168.0.0/16"}}, "192.168.7.9", false},
        // No entry holds the address: allowed.
        {{{false, "10.0.0.0/8"}}, "11.0.0.1", true},
        {{{false, "10.0.0.1-10.0.0.9"}}, "10.0.0.9", false},
        {{{false, "10.0.0.1-10.0.0.9"}}, "10.0.0.10", true},
        {{{false, "10.1.0.0/255.255.0.0"}}, "10.1.255.255", false},
        {{{false, "10.1.0.0/255.255.0.0"}}, "10.2.0.0", true},
        {{{false, "10.0.0.7"}}, "10.0.0.7", false},
        {{{false, "10.0.0.7"}}, "10.0.0.8", true},
        {{{true, "10.0.0.7"}, {false, "ALL"}}, "10.0.0.7", true},
        {{{true, "10.0.0.7"}, {false, "ALL"}}, "10.0.0.6", false},
        // "*" and "all" leave out 0.0.0.0 and 255.255.255.255.
        {{{false, "*"}}, "0.0.0.0", true},
        {{{false, "all"}}, "255.255.255.255", true},
        {{{false, "*"}}, "255.255.255.254", false},
        // " *" with a blank is not the any-address entry: it reads as no address.
        {{{false, " *"}}, "10.0.0.1", true},
        // Comma-separated items, blanks around them, empty pieces adding nothing.
        {{{false, "10.0.0.1, ,10.0.0.2,"}}, "10.0.0.2", false},
    };
    for (const Case& c : cases) {
        IpAccessList list = make_list(c.lines);
        std::string label = c.address;
        for (const auto& [allow, text] : c.lines) label += std::string(allow ? " +" : " -") + "[" + text + "]";
        EXPECT_EQ(list.is_allowed(c.address), c.allowed) << label;
    }
}

TEST(IpAccessListTest, EmptyPiecesAddNoEntries) {
    IpAccessList list = make_list({{false, "10.0.0.1, ,10.0.0.2,"}, {true, ""}, {true, "  "}});
    EXPECT_EQ(list.entries().size(), 2u);
    // An unreadable piece still adds an entry, with whatever range the parser gives.
    EXPECT_TRUE(list.add(true, "not-an-address.invalid"));
    EXPECT_EQ(list.entries().size(), 3u);
}

TEST(IpAccessListTest, ExplicitAllowNeedsAnAllowEntryFirst) {
    IpAccessList list = make_list({{true, "127.0.0.1"}, {false, "10.0.0.0/8"}, {true, "10.0.0.0/8"}});
    EXPECT_TRUE(list.explicitly_allows("127.0.0.1"));
    EXPECT_FALSE(list.explicitly_allows("10.0.0.5"));
    // Allowed because no entry holds it, which is not an explicit allow.
    EXPECT_TRUE(list.is_allowed("192.168.0.1"));
    EXPECT_FALSE(list.explicitly_allows("192.168.0.1"));
    EXPECT_FALSE(IpAccessList().explicitly_allows("127.0.0.1"));
}

TEST(AclEntryTest, AnyAddressAndRanges) {
    AclEntry entry;
    EXPECT_TRUE(entry.parse(true, "*"));
    EXPECT_TRUE(entry.allow);
    EXPECT_EQ(entry.range.start.to_string(), "0.0.0.1");
    EXPECT_EQ(entry.range.end.to_string(), "255.255.255.254");
    EXPECT_TRUE(entry.parse(false, "aLL"));
    EXPECT_FALSE(entry.allow);
    EXPECT_EQ(entry.range.end.to_string(), "255.255.255.254");
    EXPECT_TRUE(entry.parse(false, "10.0.0.0/24"));
    EXPECT_EQ(entry.range.start.to_string(), "10.0.0.0");
    EXPECT_EQ(entry.range.end.to_string(), "10.0.0.255");
}

}  // namespace
}  // namespace vesk
