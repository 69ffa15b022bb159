// UDP datagrams beyond loopback: the interfaces a search goes out on, and one send per interface.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <vector>

namespace platform {

// IPv4 addresses of the interfaces that are up and can send multicast, in the order the system
// lists them. Loopback is in the list only when no other interface qualifies, so a search of a
// machine with a network never stays on loopback, and one without still finds local devices.
std::vector<in_addr> MulticastInterfaces();

// Sends one datagram to `to` (a multicast group) once out of each interface of `interfaces`
// (addresses from MulticastInterfaces); with none, once where the routing table sends it. The
// socket's multicast interface is left at the last one. Gives the number of datagrams sent.
int SendOnEachInterface(int fd, const std::vector<in_addr>& interfaces, const sockaddr_in& to, const void* data,
                        size_t size);

}  // namespace platform
