// The reachability check: one ICMP echo to the camera before a connection when the ping switch is
// on. The echo goes through an interface so tests can put a fake in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class IIcmpEcho {
 public:
  virtual ~IIcmpEcho() = default;
  // False when no ICMP socket can be had on this machine.
  virtual bool Available() = 0;
  // One echo request with payload to the dotted IPv4 address; true when its reply came within
  // timeoutMs.
  virtual bool Echo(const char* address, std::span<const uint8_t> payload, uint32_t timeoutMs) = 0;
};

// The echo over an ICMP datagram socket, or a raw socket where only that is allowed (root).
IIcmpEcho& SystemIcmpEcho();
// The echo in use; nullptr puts the system one back.
void SetIcmpEcho(IIcmpEcho* echo);
IIcmpEcho& CurrentIcmpEcho();

// 0 when the echo can be used; -1 otherwise (the caller then shows its warning and goes on).
int LoadIcmpLibrary();
// 0 when ping is off; otherwise one echo with the payload "dorn" and its NUL: 0 when answered,
// -5 when not.
int PingCamera(const char* address, bool pingOn, uint32_t timeoutMs);

// Pure pieces of the echo.
// The Internet checksum (RFC 1071) of bytes.
uint16_t IcmpChecksum(std::span<const uint8_t> bytes);
// An echo request (type 8) with id, sequence and payload, checksum filled in.
size_t BuildEchoRequest(uint16_t id, uint16_t sequence, std::span<const uint8_t> payload, uint8_t* out,
                        size_t room);
// True when message (an ICMP message, IP header already removed) is the echo reply (type 0) to
// the request of that sequence; id is compared when checkId is set.
bool IsEchoReply(std::span<const uint8_t> message, uint16_t id, uint16_t sequence, bool checkId);
