/*
 * Checks how user lines are parsed into entries and how a list of them answers logins, logouts and
 * lookups by address. A line holds name, password, type and address, separated by colons, and
 * make_users() adds such lines in order, so entries() can be indexed by line as long as no line is
 * dropped. A name may occur more than once, and the methods differ in how they treat that:
 * password checks try each entry, the logout test looks at the first, and the address lookup gives
 * the last.
 */
#include "server/user_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

UserList make_users(const std::vector<std::string>& lines) {
    UserList users;
    for (const std::string& line : lines) users.add(line);
    return users;
}

TEST(UserEntryTest, FieldsOfAUserLine) {
    struct Case {
        const char* text;
        const char* name;
        const char* password;
        bool admin;
        const char* address;
    };
    // Names are trimmed and put in lower case; passwords are trimmed but keep their capitals and
    // inner spaces. An 'a' of either case anywhere in the type makes an administrator, so "xAy"
    // does and "u" does not. With an empty name parse() returns false yet still fills in the other
    // fields.
    const Case cases[] = {
        {"anna", "anna", "", false, ""},
        {"  Anna  ", "anna", "", false, ""},
        {"anna::a:10.0.0.7", "anna", "", true, "10.0.0.7"},
        {"Bob : pw : xAy : 10.0.0.8 ", "bob", "pw", true, "10.0.0.8"},
        {"bob:pw", "bob", "pw", false, ""},
        {"bob: Pass Word ", "bob", "Pass Word", false, ""},
        {"bob:pw:", "bob", "pw", false, ""},
        {"bob:pw:u", "bob", "pw", false, ""},
        {"bob:pw:A", "bob", "pw", true, ""},
        // Later ':' belong to the address.
        {"bob:pw:a:host:81:x", "bob", "pw", true, "host:81:x"},
        {":pw:a", "", "pw", true, ""},
    };
    for (const Case& c : cases) {
        UserEntry entry;
        // Set beforehand so that the last check proves that parse() resets the flag.
        entry.logged_out = true;
        EXPECT_EQ(entry.parse(c.text), c.name[0] != '\0') << c.text;
        EXPECT_EQ(entry.name, c.name) << c.text;
        EXPECT_EQ(entry.password, c.password) << c.text;
        EXPECT_EQ(entry.admin, c.admin) << c.text;
        EXPECT_EQ(entry.address, c.address) << c.text;
        EXPECT_FALSE(entry.logged_out) << c.text;
    }
}

TEST(UserListTest, LinesWithAnEmptyNameAreDropped) {
    // The second name is empty only after trimming, so the test for emptiness has to follow the
    // trim.
    UserList users = make_users({":pw", "  :x:a", "anna"});
    ASSERT_EQ(users.entries().size(), 1u);
    EXPECT_EQ(users.entries()[0].name, "anna");
}

TEST(UserListTest, PasswordChecks) {
    UserList users = make_users({"anna:secret", "root:toor:a", "nopass", "twin:one", "twin:two:a"});
    struct Case {
        const char* name;
        const char* password;
        int level;
        bool ok;
    };
    // An administrator also passes at the use level, but not the other way round. Password and
    // admin right must come from the same entry: "one" fails at admin level although the other
    // "twin" entry has that right.
    const Case cases[] = {
        {"anna", "secret", kAccessLevelUse, true},
        {"anna", "secret", kAccessLevelAdmin, false},
        {"anna", "Secret", kAccessLevelUse, false},
        {"anna", "secre", kAccessLevelUse, false},
        {"anna", "secrets", kAccessLevelUse, false},
        {"anna", "", kAccessLevelUse, false},
        // The configured name is lower case; capitals never match.
        {"Anna", "secret", kAccessLevelUse, false},
        {"root", "toor", kAccessLevelAdmin, true},
        {"root", "toor", kAccessLevelUse, true},
        // A user without a password logs in with an empty one only.
        {"nopass", "", kAccessLevelUse, true},
        {"nopass", "x", kAccessLevelUse, false},
        // Every entry of a repeated name takes part.
        {"twin", "one", kAccessLevelUse, true},
        {"twin", "two", kAccessLevelUse, true},
        {"twin", "one", kAccessLevelAdmin, false},
        {"twin", "two", kAccessLevelAdmin, true},
        {"nobody", "", kAccessLevelUse, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(users.check_password(c.name, c.password, c.level), c.ok)
            << c.name << " / " << c.password << " / level " << c.level;
    }
    // A NUL does not end the password early.
    EXPECT_FALSE(users.check_password("anna", std::string("secret\0", 7), kAccessLevelUse));
    EXPECT_FALSE(users.check_password("anna", std::string("secr\0t", 6), kAccessLevelUse));
}

TEST(UserListTest, WithoutUsersOnlyTheUseIsGranted) {
    UserList users;
    EXPECT_TRUE(users.is_empty());
    // An empty list lets anyone in for use, whatever the name and password, while admin access
    // still needs a configured user.
    EXPECT_TRUE(users.check_password("any", "thing", kAccessLevelUse));
    EXPECT_FALSE(users.check_password("any", "thing", kAccessLevelAdmin));
}

TEST(UserListTest, LoggedOutFlagIsSetForEveryEntryAndClearedOnceTested) {
    UserList users = make_users({"twin:one", "twin:two", "anna"});
    EXPECT_FALSE(users.is_logged_out("twin"));
    users.mark_logged_out("twin");
    EXPECT_TRUE(users.entries()[0].logged_out);
    EXPECT_TRUE(users.entries()[1].logged_out);
    EXPECT_FALSE(users.entries()[2].logged_out);
    // Asking also clears the flag, so the same question gives true once and then false.
    EXPECT_TRUE(users.is_logged_out("twin"));
    // Only the first entry's flag is tested and cleared.
    EXPECT_FALSE(users.is_logged_out("twin"));
    EXPECT_TRUE(users.entries()[1].logged_out);
    EXPECT_FALSE(users.is_logged_out("nobody"));
}

TEST(UserListTest, FindByAddress) {
    UserList users = make_users({"anna::a:10.0.0.7", "bob:pw::10.0.0.8", "carl:::10.0.0.9", "dora:::10.0.0.9",
                                 "erik:one::10.0.0.5", "erik:two:a:10.0.0.5", "free"});
    UserEntry entry;
    ASSERT_TRUE(users.find_by_address("10.0.0.7", entry));
    EXPECT_EQ(entry.name, "anna");
    EXPECT_TRUE(entry.admin);
    ASSERT_TRUE(users.find_by_address("10.0.0.8", entry));
    EXPECT_EQ(entry.name, "bob");
    EXPECT_EQ(entry.password, "pw");
    // Two names on one address name no single user.
    EXPECT_FALSE(users.find_by_address("10.0.0.9", entry));
    EXPECT_TRUE(make_users({"carl:::10.0.0.9"}).find_by_address("10.0.0.9", entry));
    // One name twice: the last entry is given.
    ASSERT_TRUE(users.find_by_address("10.0.0.5", entry));
    EXPECT_EQ(entry.password, "two");
    EXPECT_FALSE(users.find_by_address("10.0.0.70", entry));
    // Users without an address are never found, not even by an empty address.
    EXPECT_FALSE(users.find_by_address("", entry));
}

TEST(UserListTest, CopyTakesEntriesAndFlags) {
    UserList users = make_users({"anna", "bob"});
    users.mark_logged_out("bob");
    UserList copy(users);
    UserList assigned = make_users({"old"});
    assigned = users;
    for (UserList* list : {&copy, &assigned}) {
        ASSERT_EQ(list->entries().size(), 2u);
        EXPECT_EQ(list->entries()[0].name, "anna");
        // This clears the flag in the list asked. The original must therefore still answer true
        // afterwards, which it could not if the lists shared their entries.
        EXPECT_TRUE(list->is_logged_out("bob"));
    }
    // The copies do not share the flags.
    EXPECT_TRUE(users.is_logged_out("bob"));
}

}  // namespace
}  // namespace vesk
