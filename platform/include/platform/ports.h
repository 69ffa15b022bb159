// Who holds a UDP port on this machine, from the kernel's socket tables in /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Inodes of the sockets in a /proc/net/udp or /proc/net/udp6 table whose local port is port;
// lines that do not read as table rows are passed over.
std::vector<unsigned long> UdpSocketInodes(std::string_view table, uint16_t port);
// True when some socket on this machine is bound to UDP port (IPv4 or IPv6, any address).
bool UdpPortInUse(uint16_t port);

struct PortOwner {
  pid_t pid = -1;
  std::string name;  // the process's command name
};
// The processes holding a socket bound to UDP port, as far as this process may read their
// descriptors (its own user's; every process for root). Empty when none is found.
std::vector<PortOwner> UdpPortOwners(uint16_t port);
// "name (pid n)" for each owner, joined by ", "; "unknown" when none could be read.
std::string DescribePortOwners(const std::vector<PortOwner>& owners);

}  // namespace platform
