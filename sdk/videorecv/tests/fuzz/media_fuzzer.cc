// Peer bytes through every parser: the input is cut into 1,076-byte video packets fed to the
// frame assembler, and also read as a command reply, a user list and an alarm packet.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "equip_session.h"
#include "klep.h"
#include "param_commands.h"

using namespace videorecv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto frame = std::make_unique<uint8_t[]>(kFrameDataMax);
  FrameAssembler assembler(frame.get());
  auto packet = std::make_unique<VideoPacket>();
  for (size_t at = 0; at + kVideoPacketSize <= size; at += kVideoPacketSize) {
    std::memcpy(packet.get(), data + at, kVideoPacketSize);
    if (assembler.Feed(*packet) == FrameAssembler::Result::Complete && assembler.Length() > kFrameDataMax) std::abort();
  }
  std::span<const uint8_t> bytes(data, size);
  (void)ReplyAccepted(bytes, 0x40002);
  (void)MediaRefusalStatus(bytes);
  if (ReplyBytesWanted(bytes, kUserListReplySize, true) > kUserListReplySize) std::abort();
  uint8_t alarm[276] = {};
  std::memcpy(alarm, data, size < sizeof alarm ? size : sizeof alarm);
  (void)PrepareAlarm(alarm, nullptr);
  // Every reply layout of the parameter table over the same bytes.
  uint8_t out[16][128];
  void* outputs[kMaxFields];
  for (size_t i = 0; i < kMaxFields; ++i) outputs[i] = out[i];
  for (const CommandRow& row : AllRows()) ReadResponse(row, bytes, outputs);
  return 0;
}
