// The ACTi UDP search: "33664269" broadcast to port 6005, records beginning "ACTi" collected on
// port 6005 (256-byte payloads) and then on port 6006 (164-byte payloads), three records for each
// device. The record scan and the device list are pure; RunSearch does the sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acti_settings.h"

namespace acti {

inline constexpr std::string_view kSearchRequest = "33664269";
inline constexpr uint16_t kSearchPort = 6005;
inline constexpr uint16_t kSearchPort2 = 6006;
inline constexpr size_t kRecordPayload = 256;
inline constexpr size_t kRecordPayload2 = 164;
inline constexpr size_t kRecordBytes = 12 + kRecordPayload;    // 268
inline constexpr size_t kRecordBytes2 = 12 + kRecordPayload2;  // 176
inline constexpr size_t kCollect = 256000;
inline constexpr size_t kCollect2 = 164000;
inline constexpr size_t kMaxRecords = 512;
inline constexpr size_t kMaxDevices = 32;

struct Record {
  std::vector<uint8_t> payload;  // 256 bytes (a 164-byte one padded with zeros)
  std::string sender;            // dotted address the datagram came from ("" when unknown)
};

// One datagram as collected: its bytes and its sender.
struct Collected {
  std::vector<uint8_t> bytes;
  std::string sender;
};

// The records of what one receiver collected, in order: at every offset where "ACTi" stands and
// the size field is payloadSize, a record is taken whole (it must lie within the datagram) and the
// scan goes on past it. At most kMaxRecords in all (out keeps what it had).
void ScanRecords(const std::vector<Collected>& collected, size_t payloadSize, std::vector<Record>* out);

// True for the search's own request, which the 6005 receiver also hears.
bool IsOwnRequest(std::span<const uint8_t> datagram);

struct Device {
  std::string model;    // the model text of the searched list
  std::string address;  // where the device is reached
  int port = 0;
  std::string first, type;  // kept from the record
};
// Record i gives device i, for as many devices as a third of the records (at most 32). A record
// whose address text differs from its sender's address is listed at the sender's address: the
// host may send the login there, and only the device that answered is to get it.
std::vector<Device> DevicesOfRecords(const std::vector<Record>& records);

// The two listening phases on the caller's thread, each bounded by waitMs as a whole (0: 3000).
// Socket failures give no records.
std::vector<Record> RunSearch(uint32_t waitMs);

}  // namespace acti
