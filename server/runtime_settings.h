#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/io/address.h"
#include "foundation/io/ipv4_address.h"
#include "foundation/web/port_set.h"
#include "server/ip_access_list.h"
#include "server/user_list.h"

namespace vesk {

// The values that request handling reads, copied from the configuration by the server at
// every start and reload while no request handler runs. Between those copies only the two
// switches change (the administration pages write them on handler threads); the numbers and
// switches are atomic so that timer jobs and handlers may read them at any time. The texts and
// lists are read by handlers only. The program has one (process_settings); a test may build
// its own and hand it to what it tests.
struct RuntimeSettings {
    // The listening address as configured (bind_to).
    Address bound_address;
    // The text by which clients reach the proxy, host and port ("127.0.0.1:8080").
    std::string own_address_text;
    // "http://" + own_address_text + "/folder.gif", for the FTP listing pages.
    std::string folder_icon_url;
    // The directory of the static pages (http_root_dir).
    std::string web_root_dir;
    // A host name that addresses the proxy itself (pseudo_domain), lower case.
    std::string pseudo_domain_name;
    // The addresses of the machine's interfaces that are up.
    std::vector<Ipv4Address> local_address_list;
    // The client and administrator address lists and the users.
    IpAccessList client_ip_list;
    IpAccessList admin_ip_list;
    UserList user_list;
    // The ports that CONNECT may reach.
    PortSet allowed_tunnel_ports;
    // The templates of the traffic reports (report_dir).
    std::string report_template_dir;

    std::atomic<int32_t> login_cache_timeout_seconds{3600};
    std::atomic<int32_t> client_timeout_seconds{10};
    std::atomic<int32_t> tunnel_timeout_seconds{180};
    std::atomic<int32_t> server_timeout_seconds{30};
    std::atomic<bool> anonymize_switch{false};
    std::atomic<bool> accept_compressed_switch{true};
    std::atomic<bool> filtering_switch{true};
    std::atomic<bool> forwarding_switch{true};
};

// The process-wide settings, which Server::apply_settings writes; made on first use and kept
// until the process ends.
RuntimeSettings& process_settings();

}  // namespace vesk
