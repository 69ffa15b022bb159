/*
 * Broadcasts a search request on the local network and turns the datagrams that come back into a
 * list of devices. RunSearch listens on two ports in turn, a thread running Collect while the
 * caller's thread sends, then ScanRecords cuts the collected datagrams into records and appends
 * both ports' finds to one list. DevicesOfRecords reads the fixed offsets of those payloads
 * afterwards, relying on ScanRecords having padded the shorter kind to full length. The scan and
 * the device list touch no socket, so they can run on prepared bytes.
 */
#include "acti_search.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/datagram.h"
#include "platform/log.h"

namespace acti {

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24); }

// A text field of the payload, up to its first zero and never past the field.
std::string Field(const std::vector<uint8_t>& p, size_t offset, size_t size) {
  const auto* begin = reinterpret_cast<const char*>(p.data() + offset);
  return std::string(begin, strnlen(begin, size));
}

// Receives datagrams of up to maxBytes into out until the deadline, a failure or a full buffer.
void Collect(platform::DatagramSocket& s, size_t maxBytes, size_t capacity, bool skipOwn, uint32_t waitMs,
             std::vector<Collected>* out) {
  // One deadline covers the whole loop, so a steady stream of datagrams cannot prolong the phase
  // beyond waitMs.
  const auto deadline = platform::Deadline::After(waitMs);
  size_t total = 0;
  std::vector<uint8_t> buf(maxBytes);
  while (total < capacity) {
    // The receive length is also limited by the room left, so total never passes capacity.
    const platform::Datagram got = s.ReceiveFrom(buf.data(), std::min(buf.size(), capacity - total), deadline);
    if (!got.Ok()) break;
    const std::span<const uint8_t> d(buf.data(), got.count);
    // An echo of the request is dropped before it is stored or counted towards capacity.
    if (skipOwn && IsOwnRequest(d)) continue;
    char from[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &got.from.sin_addr, from, sizeof from);
    out->push_back({std::vector<uint8_t>(d.begin(), d.end()), from});
    total += got.count;
  }
}

}  // namespace

bool IsOwnRequest(std::span<const uint8_t> d) {
  return d.size() >= kSearchRequest.size() && std::memcmp(d.data(), kSearchRequest.data(), kSearchRequest.size()) == 0;
}

void ScanRecords(const std::vector<Collected>& collected, size_t payloadSize, std::vector<Record>* out) {
  // Twelve header bytes precede the payload: the tag at 0, four bytes the scan ignores, and the
  // little-endian payload size at 8. With 256 payload bytes a record takes 268.
  const size_t recordBytes = 12 + payloadSize;
  for (const Collected& c : collected) {
    const std::vector<uint8_t>& d = c.bytes;
    for (size_t i = 0; i + recordBytes <= d.size() && out->size() < kMaxRecords;) {
      if (std::memcmp(d.data() + i, "ACTi", 4) != 0 || Le32(d.data() + i + 8) != payloadSize) {
        ++i;
        continue;
      }
      Record r;
      r.payload.assign(d.begin() + static_cast<ptrdiff_t>(i + 12), d.begin() + static_cast<ptrdiff_t>(i + recordBytes));
      // A 164-byte payload grows to 256 with zeros, so readers can use fixed offsets without
      // asking which port it came from.
      r.payload.resize(kRecordPayload, 0);
      r.sender = c.sender;
      out->push_back(std::move(r));
      i += recordBytes;
    }
  }
}

std::vector<Device> DevicesOfRecords(const std::vector<Record>& records) {
  std::vector<Device> devices;
  // Integer division drops a remainder: 7 records give 2 devices, read from records 0 and 1.
  const size_t count = std::min(records.size() / 3, kMaxDevices);
  for (size_t i = 0; i < count; ++i) {
    const std::vector<uint8_t>& p = records[i].payload;
    Device d;
    d.first = Field(p, 0, 64);
    const std::string model = Field(p, 24, 16);
    d.address = Field(p, 32, 64);
    d.type = Field(p, 116, 32);
    d.port = p[148] | (p[149] << 8);
    d.model = SearchModelText(model, d.type);
    if (!records[i].sender.empty() && d.address != records[i].sender) {
      NETDEV_LOGD("acti: search record claims %s, sent from %s", d.address.c_str(), records[i].sender.c_str());
      d.address = records[i].sender;
    }
    devices.push_back(std::move(d));
  }
  return devices;
}

std::vector<Record> RunSearch(uint32_t waitMs) {
  if (waitMs == 0) waitMs = 3000;
  std::vector<Record> records;
  platform::DatagramSocket rx1, rx2, tx;
  const in_addr any{htonl(INADDR_ANY)};
  // Devices answer on both ports at once: the second receiver is bound before the first request,
  // so what comes to it meanwhile waits in its queue.
  const bool ok1 = rx1.Open() && rx1.Bind(any, kSearchPort, true);
  const bool ok2 = rx2.Open() && rx2.Bind(any, kSearchPort2, true);
  if (!tx.Open() || !tx.SetBroadcast()) {
    NETDEV_LOGW("acti: search sender not opened");
    return records;
  }
  const sockaddr_in to = platform::Ipv4Address(in_addr{htonl(INADDR_BROADCAST)}, kSearchPort);
  std::vector<Collected> got1, got2;
  auto phase = [&](bool ok, platform::DatagramSocket& rx, size_t maxBytes, size_t capacity, bool skipOwn,
                   std::vector<Collected>* out) {
    std::thread receiver;
    if (ok) receiver = std::thread([&] { Collect(rx, maxBytes, capacity, skipOwn, waitMs, out); });
    // The request goes out even when this phase has no bound receiver. The join below ends the
    // thread before the references it captured go away.
    tx.SendTo(to, kSearchRequest.data(), kSearchRequest.size());
    if (receiver.joinable()) receiver.join();
  };
  phase(ok1, rx1, kRecordBytes, kCollect, true, &got1);
  phase(ok2, rx2, kRecordBytes2, kCollect2, false, &got2);
  // Port 6005's records go in first, so they take the low indexes and the first share of
  // kMaxRecords.
  ScanRecords(got1, kRecordPayload, &records);
  ScanRecords(got2, kRecordPayload2, &records);
  return records;
}

}  // namespace acti
