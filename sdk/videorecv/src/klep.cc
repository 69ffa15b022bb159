/*
 * Builds and reads the recorder's packets and joins the slices of media packets into whole frames.
 * The Put and Get functions for numbers work byte by byte, lowest byte first, and check each byte
 * against the span: what lies outside is dropped on writing and reads as 0. The packet builders
 * rest on them, while the reply checks go through ParseHeader. FrameAssembler keeps state from one
 * Feed to the next and fills a single buffer, so a completed frame has to be used before the next
 * one begins.
 */
#include "klep.h"

#include <algorithm>

namespace videorecv {

void PutU8(std::span<uint8_t> p, size_t offset, uint32_t v) {
  if (offset < p.size()) p[offset] = static_cast<uint8_t>(v);
}

void PutU16(std::span<uint8_t> p, size_t offset, uint32_t v) {
  PutU8(p, offset, v);
  PutU8(p, offset + 1, v >> 8);
}

void PutU32(std::span<uint8_t> p, size_t offset, uint32_t v) {
  PutU16(p, offset, v);
  PutU16(p, offset + 2, v >> 16);
}

uint32_t GetU8(std::span<const uint8_t> p, size_t offset) { return offset < p.size() ? p[offset] : 0; }

uint32_t GetU16(std::span<const uint8_t> p, size_t offset) {
  return GetU8(p, offset) | (GetU8(p, offset + 1) << 8);
}

uint32_t GetU32(std::span<const uint8_t> p, size_t offset) {
  return GetU16(p, offset) | (GetU16(p, offset + 2) << 16);
}

// Writes no terminator; a text shorter than its field ends there because MakeCommand starts from a
// zeroed packet.
void PutText(std::span<uint8_t> p, size_t offset, const char* text, size_t maxChars) {
  if (!text) return;
  for (size_t i = 0; i < maxChars && text[i] && offset + i < p.size(); ++i)
    p[offset + i] = static_cast<uint8_t>(text[i]);
}

void GetText(std::span<const uint8_t> p, size_t offset, char* out, size_t size) {
  if (!out || size == 0) return;
  size_t i = 0;
  // One place is kept for the terminator, so out is ended even when the field is full.
  for (; i + 1 < size && offset + i < p.size() && p[offset + i]; ++i) out[i] = static_cast<char>(p[offset + i]);
  out[i] = '\0';
}

// The arguments come as length, param, but the packet holds param at offset 8 and length at 12.
Packet276 MakeCommand(uint32_t code, uint32_t length, uint32_t param) {
  Packet276 p{};
  std::memcpy(p.data(), "KLEP", 4);
  PutU32(p, 4, code);
  PutU32(p, 8, param);
  PutU32(p, 12, length);
  return p;
}

Packet276 BuildLoginPacket(uint32_t code, uint32_t param, const char* user, const char* password,
                           uint32_t timeStamp, uint32_t option) {
  Packet276 p = MakeCommand(code, kLoginPacketLength, param);
  PutText(p, offsetof(LoginPacket, user), user, kCredentialMax);
  PutText(p, offsetof(LoginPacket, password), password, kCredentialMax);
  PutU32(p, offsetof(LoginPacket, timeStamp), timeStamp);
  PutU32(p, offsetof(LoginPacket, option), option);
  return p;
}

std::optional<PacketHeader> ParseHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  PacketHeader h;
  // Copying avoids reading the header through a pointer that may not be aligned.
  std::memcpy(&h, bytes.data(), sizeof h);
  return h;
}

bool ReplyAccepted(std::span<const uint8_t> reply, uint32_t expectedCode) {
  auto h = ParseHeader(reply);
  return h && h->status == 0 && h->command == expectedCode;
}

size_t ReplyBytesWanted(std::span<const uint8_t> received, size_t capacity, bool userList) {
  if (!userList || received.size() < kHeaderSize) return capacity;
  // The count comes from the peer, so it is limited before it is multiplied. Until the header is
  // in, the full capacity is asked for.
  size_t records = std::min<size_t>(GetU32(received, 8), kUserListMax);
  return std::min(capacity, kHeaderSize + records * kUserRecordSize);
}

// 0 means either no refusal or a packet that is no media answer.
uint32_t MediaRefusalStatus(std::span<const uint8_t> packet) {
  auto h = ParseHeader(packet);
  if (!h || h->command != kMediaAnswer) return 0;
  return h->status;
}

FrameAssembler::Result FrameAssembler::Drop() {
  m_assembling = false;
  m_resync = true;
  return Result::Dropped;
}

void FrameAssembler::Abort() {
  m_assembling = false;
  m_resync = true;
}

FrameAssembler::Result FrameAssembler::Feed(const VideoPacket& p) {
  const MediaPacketHeader& h = p.h;
  if (!m_assembling) {
    if (m_resync) {
      // After a loss only slice 0 of a frame whose type has a low byte of 0 restarts assembly; the
      // rest is passed over.
      if ((h.frameType & 0xFF) != 0 || h.sliceNumber != 0) return Result::Ignored;
    } else if (h.sliceNumber != 0) {
      m_resync = true;
      return Result::Ignored;
    }
    // A frame that cannot fit, or an empty one, is bad input: wait for the next key frame.
    if (h.totalLength == 0 || h.totalLength > kFrameDataMax || h.sliceLength > kSliceDataMax || !m_data)
      return Drop();
    m_assembling = true;
    m_frame = h.sequence;
    m_total = h.totalLength;
    m_type = static_cast<uint8_t>(h.frameType);
    m_seconds = h.seconds;
    m_micro = h.microseconds;
    std::memcpy(m_data, p.data, h.sliceLength);
    m_copied = h.sliceLength;
    m_nextSlice = 1;
  } else {
    // A gap or a foreign sequence discards the unfinished frame and the packet at hand.
    if (h.sequence != m_frame || h.sliceNumber != m_nextSlice) return Drop();
    // The slices may add up to more than the announced total, so the buffer limit is checked for
    // each one.
    if (h.sliceLength > kSliceDataMax || m_copied + h.sliceLength > kFrameDataMax) return Drop();
    std::memcpy(m_data + m_copied, p.data, h.sliceLength);
    m_copied += h.sliceLength;
    ++m_nextSlice;
  }
  // A frame of one slice completes in its first call. Clearing m_resync then lets the next frame
  // start with any type.
  if (m_copied < m_total) return Result::InProgress;
  m_assembling = false;
  m_resync = false;
  return Result::Complete;
}

bool SameSlash24(uint32_t a, uint32_t b) {
  // Network order: the first three bytes are the lowest three in memory.
  const auto* x = reinterpret_cast<const uint8_t*>(&a);
  // Comparing bytes in memory gives the same answer on hosts of either byte order.
  const auto* y = reinterpret_cast<const uint8_t*>(&b);
  return x[0] == y[0] && x[1] == y[1] && x[2] == y[2];
}

}  // namespace videorecv
