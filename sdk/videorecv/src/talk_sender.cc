// Talk-back capture and sender (see talk_sender.h).
#include "talk_sender.h"

#include <algorithm>
#include <cstring>

#include "bulk_link.h"
#include "equip_session.h"
#include "platform/log.h"
#include "transfer_packets.h"

namespace videorecv {

bool TalkRing::Put(std::span<const uint8_t> block) {
  const uint32_t position = m_write.load();
  Slot& slot = m_slots[position];
  bool stored = false;
  if (slot.ready.load(std::memory_order_acquire) == 0) {
    const size_t n = std::min(block.size(), kTalkSlotDataMax);
    std::memcpy(slot.data, block.data(), n);
    slot.length = static_cast<uint32_t>(n);
    slot.ready.store(1, std::memory_order_release);
    NETDEV_LOGD("[CualControl]:put  data to encoder buffer pos=%u", position);
    m_write = (position + 1) % kTalkRingSlots;
    stored = true;
  }
  m_wake.Set();
  return stored;
}

size_t TalkRing::FilledFrom(size_t index) {
  size_t n = 0;
  while (n < kTalkRingSlots && At(index + n).ready.load(std::memory_order_acquire)) ++n;
  return n;
}

void TalkRing::ClearAll() {
  for (Slot& s : m_slots) s.ready.store(0, std::memory_order_release);
}

void ConvertCaptureBlock(std::span<const uint8_t> samples8, uint8_t* out16) {
  for (size_t i = 0; i < samples8.size(); ++i) {
    out16[2 * i] = 0;
    out16[2 * i + 1] = static_cast<uint8_t>(samples8[i] - 128);
  }
}

void ConvertCaptureBlock16(std::span<const int16_t> samples, uint8_t* out16) {
  uint8_t samples8[kCaptureSamples];
  for (size_t at = 0; at < samples.size(); at += kCaptureSamples) {
    const size_t n = std::min(kCaptureSamples, samples.size() - at);
    for (size_t i = 0; i < n; ++i) samples8[i] = static_cast<uint8_t>((samples[at + i] >> 8) + 128);
    ConvertCaptureBlock({samples8, n}, out16 + 2 * at);
  }
}

bool CAudioCapture::Start() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_started.load()) return true;
  m_ring.ResetWritePosition();
  m_input = platform::MakeDefaultSoundInput();
  platform::SoundFormat format;  // 16-bit, 8000 Hz, mono
  if (!m_input || m_input->Open(format) != 0) {
    m_input.reset();
    return false;
  }
  m_started = true;
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (...) {
    m_started = false;
    m_input->Close();
    m_input.reset();
    return false;
  }
  return true;
}

void CAudioCapture::Stop() {
  std::lock_guard<std::mutex> g(m_lock);
  m_started = false;
  if (m_thread.joinable()) m_thread.join();
  if (m_input) m_input->Close();
  m_input.reset();
}

void CAudioCapture::Run() {
  int16_t samples[kCaptureSamples];
  uint8_t block[kCaptureBlockBytes];
  size_t got = 0;  // bytes of samples
  while (m_started.load()) {
    // Short waits, so a stop is seen soon.
    int n = m_input->Read(reinterpret_cast<uint8_t*>(samples) + got, sizeof samples - got, 100);
    if (n < 0) break;
    got += static_cast<size_t>(n);
    if (got < sizeof samples) continue;
    got = 0;
    ConvertCaptureBlock16(samples, block);
    NETDEV_LOGD("[CualControl]:get data size=%d", static_cast<int>(kCaptureSamples));
    m_ring.Put(block);
  }
}

int32_t CTalkSender::Start() {
  std::lock_guard<std::mutex> g(m_lock);
  // A talk-back still running is ended first, so its thread never meets the new connection.
  End();
  m_stop = false;
  // The capture starts writing at slot 0, so the sender starts reading there.
  m_encoderIndex = 0;
  if (!ConnectAndLogin(m_socket, m_session.Info(), 0, kLoginTalk, 0, 0, &m_stop)) return 0;
  NETDEV_LOGD("connect videoServer ok");
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (...) {
    m_socket.Close();
    return 0;
  }
  // A microphone that cannot be opened leaves the talk-back silent, not failed.
  m_capture.Start();
  m_session.Notifier()->SetTalkBackStarted(m_capture.Started());
  return 1;
}

int32_t CTalkSender::Stop() {
  // A start still connecting gives up at once.
  m_stop = true;
  m_socket.Shutdown();
  std::lock_guard<std::mutex> g(m_lock);
  End();
  return 1;
}

void CTalkSender::End() {
  Halt();
  m_ring.Wake().Set();
  if (m_thread.joinable()) m_thread.join();
  m_socket.Close();
}

void CTalkSender::Halt() {
  // The capture first, so no block lands after the marks are cleared.
  m_capture.Stop();
  m_session.Notifier()->SetTalkBackStarted(false);
  m_ring.ClearAll();
  m_stop = true;
  m_socket.Shutdown();
}

bool CTalkSender::SendBlock(const TalkRing::Slot& slot) {
  const size_t slices = SliceCount(slot.length);
  if (!SendSlices(m_socket, {slot.data, slot.length}, {m_frameCounter, slot.length, 0, 0, kTalkTimeStamp}, true,
                  [&](size_t bytes, size_t) {
                    NETDEV_LOGD("send %d: slice_size:%d, slice_num:%d", static_cast<int>(kSlicePacketSize),
                                static_cast<int>(bytes), static_cast<int>(slices));
                  }))
    return false;
  ++m_frameCounter;
  return true;
}

void CTalkSender::Run() {
  while (!m_stop.load()) {
    if (!m_ring.Wake().Wait(kTalkWakeWaitMs)) continue;
    if (m_stop.load()) break;
    const uint32_t write = m_ring.WritePosition();
    NETDEV_LOGD("AudioWritePos=%u,EncoderIndx=%u", write, static_cast<unsigned>(m_encoderIndex));
    // Every filled slot from the encoder index on: with all 30 filled, the distance to the write
    // position is 0 and the ring would never drain.
    for (size_t n = m_ring.FilledFrom(m_encoderIndex); n > 0 && !m_stop.load(); --n) {
      if (!SendBlock(m_ring.At(m_encoderIndex))) {
        // A connection that takes no more ends the talk-back as a stop does.
        Halt();
        return;
      }
      m_ring.Release(m_encoderIndex);
      m_encoderIndex = (m_encoderIndex + 1) % kTalkRingSlots;
    }
  }
}

}  // namespace videorecv
