#include "server/runtime_settings.h"

namespace vesk {

Address bound_address;
std::string own_address_text;
std::string folder_icon_url;
std::string web_root_dir;
std::string pseudo_domain_name;
std::vector<Ipv4Address> local_address_list;
IpAccessList client_ip_list;
IpAccessList admin_ip_list;
UserList user_list;
PortSet allowed_tunnel_ports;
std::string report_template_dir;

std::atomic<int32_t> login_cache_timeout_seconds{3600};
std::atomic<int32_t> client_timeout_seconds{10};
std::atomic<int32_t> tunnel_timeout_seconds{180};
std::atomic<int32_t> server_timeout_seconds{30};
std::atomic<bool> anonymize_switch{false};
std::atomic<bool> accept_compressed_switch{true};
std::atomic<bool> filtering_switch{true};
std::atomic<bool> forwarding_switch{true};

}  // namespace vesk
