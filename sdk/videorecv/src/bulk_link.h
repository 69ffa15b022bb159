// What the session's bulk connections (file list, download, firmware, senders) share: the
// recorder's address, connect-and-login, and reading a reply of a known shape.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "klep_socket.h"
#include "transfer_packets.h"
#include "videorecv_sdk.h"

namespace videorecv {

// The device address of the login record as a terminated text (the field holds 16 characters).
std::string DeviceAddress(const PK_LoginInfo& info);

// Connects to the device address at port (the device port when 0) and sends a login packet with
// the session's user and password. False, the socket closed, on any failure; gives up at once when
// *stop is or becomes set.
bool ConnectAndLogin(KlepSocket& socket, const PK_LoginInfo& info, uint16_t port, uint32_t code, uint32_t timeStamp,
                     uint32_t option, const std::atomic<bool>* stop);

// Reads one reply of at most capacity bytes within waitMs for the whole of it: until wanted(bytes
// so far) bytes arrived, then whatever else already waits (without waiting). The count; 0 when
// nothing came in time, -1 when the peer closed or failed first.
template <typename Wanted>
int RecvReply(KlepSocket& socket, uint8_t* buffer, size_t capacity, uint32_t waitMs, Wanted wanted) {
  int n = socket.RecvUntil(buffer, capacity, waitMs, wanted);
  if (n <= 0) return n;
  size_t got = static_cast<size_t>(n);
  while (got < capacity) {
    platform::RecvResult r = socket.Recv(buffer + got, capacity - got, platform::Deadline::After(0));
    if (!r.Ok()) break;
    got += r.count;
  }
  return static_cast<int>(got);
}

// The answer to a login on a bulk connection (up to 200 bytes, judged on its header): true when it
// accepts (Status 0, 0x00010002) within waitMs.
bool LoginAccepted(KlepSocket& socket, uint32_t waitMs);

// A slice that does not go out whole within this limit ends the frame.
inline constexpr uint32_t kSliceSendLimitMs = 10000;

// Sends a frame as its slices (none for an empty one), each with fields but for its slice field:
// the slice number, or with sliceCountInField the frame's number of slices. sent(bytes, number)
// follows each slice that went out. False when a slice did not go out whole.
template <typename Sent>
bool SendSlices(KlepSocket& socket, std::span<const uint8_t> frame, SliceFields fields, bool sliceCountInField,
                Sent sent) {
  const size_t slices = SliceCount(frame.size());
  for (size_t i = 0; i < slices; ++i) {
    const size_t at = i * kSliceDataMax;
    const size_t n = std::min<size_t>(kSliceDataMax, frame.size() - at);
    fields.sliceField = static_cast<uint16_t>(sliceCountInField ? slices : i);
    SlicePacket p = BuildSlicePacket(fields, frame.subspan(at, n));
    if (socket.SendAll(p.data(), p.size(), kSliceSendLimitMs) != static_cast<int>(p.size())) return false;
    sent(n, i);
  }
  return true;
}

}  // namespace videorecv
