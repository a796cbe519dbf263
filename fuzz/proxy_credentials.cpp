// Judges requests whose credential header is any input against a fixed set of users, and
// checks that only the right password for the one known user is ever granted.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/web/http_request.h"
#include "server/access_check.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Bit 0 of the first byte picks the header and bit 1 the level: 0x03 gives a local request at
    // level 1. The remaining bytes are the header's value.
    const bool local = (data[0] & 1) != 0;
    const int level = (data[0] >> 1) & 1;
    const std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);

    IpAccessList clients;
    IpAccessList admins;
    admins.add_list(true, "10.0.0.0/8");
    UserList users;
    users.add("anna:secret:a");
    users.add("kiosk:::10.0.0.7");
    LoginCache logins;
    AccessRules rules{clients, admins, users, logins};

    HttpRequest request;
    request.add_header(local ? "Authorization" : "Proxy-Authorization", value);
    const std::string address = "10.0.0.5";
    std::string user = address;
    AccessSubject subject{request, address, local, user};
    AccessVerdict verdict = AccessCheck(rules, subject).check_access(level);
    if (verdict == AccessVerdict::denied) std::abort();
    if (verdict == AccessVerdict::granted) {
        if (user != "anna" || !users.check_password("anna", "secret", level)) std::abort();
        std::string name;
        std::string password;
        // Parsing the same header again shows that the grant came from the password, not from the
        // address.
        AccessSubject again{request, address, local, user};
        if (!AccessCheck(rules, again).read_credentials(name, password)) std::abort();
        if (name != "anna" || password != "secret") std::abort();
    }
    return 0;
}
