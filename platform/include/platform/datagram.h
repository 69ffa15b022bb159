// UDP datagrams beyond loopback: one socket class for searches and helpers, the interfaces a
// search goes out on, and one send per interface.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/deadline.h"
#include "platform/fd.h"
#include "platform/socket_io.h"

namespace platform {

// IPv4 addresses of the interfaces that are up and can send multicast, in the order the system
// lists them, loopback always among them (with or without its multicast flag): a search goes out
// on every network and still finds a camera or simulator on this machine.
std::vector<in_addr> MulticastInterfaces();

// An IPv4 UDP socket, close-on-exec, for callers that keep a bare descriptor; -1 on failure.
int OpenDatagramSocket();
// Binds the socket fd to address:port (INADDR_ANY for every address, port 0 for one the system
// picks); reuse lets other sockets bind the same port. False with errno on failure.
bool BindIpv4(int fd, in_addr address, uint16_t port, bool reuse = false);
// Fixes the peer of the datagram socket fd: its sends go there and only the peer's datagrams
// arrive. False with errno on failure.
bool ConnectDatagram(int fd, const sockaddr_in& to);
// Sends one datagram on a connected socket without waiting for room (never SIGPIPE); false
// unless all of it went.
bool SendDatagram(int fd, const void* data, size_t size);

// host (network order) and port as a socket address.
sockaddr_in Ipv4Address(in_addr host, uint16_t port);
// Dotted IPv4 text and port; false when the text is no dotted address.
bool Ipv4Address(const char* dotted, uint16_t port, sockaddr_in* out);

// One received datagram: status kData with count bytes (0 for an empty datagram) and its sender.
struct Datagram {
  RecvStatus status;
  size_t count = 0;
  sockaddr_in from{};
  bool Ok() const { return status == RecvStatus::kData; }
};

// One IPv4 UDP socket, closed by the destructor. The sending and the receiving may run on two
// threads at once; opening and closing may not run beside either.
class DatagramSocket {
 public:
  DatagramSocket() = default;
  DatagramSocket(DatagramSocket&&) = default;
  DatagramSocket& operator=(DatagramSocket&&) = default;

  // Closes what was open and opens a new socket (close-on-exec); false on failure.
  bool Open();
  bool IsOpen() const { return m_fd.Valid(); }
  int Fd() const { return m_fd.Get(); }
  void Close() { m_fd.Reset(); }
  // Ends a receive blocked in another thread; the socket stays open until Close.
  void Shutdown();

  // Binds to address:port (INADDR_ANY for every address, port 0 for one the system picks);
  // reuse lets other sockets bind the same port. False on failure.
  bool Bind(in_addr address, uint16_t port, bool reuse = false);
  bool SetBroadcast();
  bool SetMulticastInterface(in_addr address);
  bool SetMulticastTtl(int ttl);
  // Whether this machine's own sockets that joined a group get the datagrams this one sends to it.
  bool SetMulticastLoop(bool on);
  // Takes the datagrams sent to the multicast group that arrive on the interface of address
  // (INADDR_ANY: the one the routing table chooses for the group).
  bool JoinMulticastGroup(in_addr group, in_addr address);
  bool SetReceiveTimeout(uint32_t ms);

  // Sends one datagram to `to`; false unless all of it went (never SIGPIPE).
  bool SendTo(const sockaddr_in& to, const void* data, size_t size);
  // Sends one datagram to `to` (a multicast group) once out of each interface of `interfaces`
  // (addresses from MulticastInterfaces); with none, once where the routing table sends it. The
  // multicast interface is left at the last one. Gives the number of datagrams sent.
  int SendOnEachInterface(const std::vector<in_addr>& interfaces, const sockaddr_in& to, const void* data,
                          size_t size);
  // Waits until a datagram is there or the deadline passes and takes it, at most size bytes (the
  // rest of a longer one is dropped). kClosed once the socket was shut down; signals as RecvSome.
  Datagram ReceiveFrom(void* buffer, size_t size, const Deadline& deadline);

 private:
  UniqueFd m_fd;
};

}  // namespace platform
