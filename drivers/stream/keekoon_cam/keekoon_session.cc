/*
 * Carries media from the library's thread to the device. Audio loses its head and goes straight
 * out; other media runs through the assembler, and only key frames and ordinary frames are
 * delivered. The assembler's current size shapes both paths.
 */
#include "keekoon_session.h"

#include "keekoon_device.h"

namespace {
constexpr int32_t kAudio = 2;
}  // namespace

CKeekoonSession::CKeekoonSession(_DVSCONN* connection, int32_t port, keekoon::CopyRoutine copy)
    : CTransferSession(connection, 0, port), m_assembler(copy) {}

CKeekoonSession::~CKeekoonSession() {
  // Detached first, so media that arrives while the session is stopping finds no device.
  Detach();
  StopSession();
}

int32_t CKeekoonSession::OnMediaData(int32_t mediaType, const uint8_t* data, int32_t length, int32_t, int32_t) {
  m_thread = std::this_thread::get_id();
  // Loaded once, so the pointer tested is the one used even if Detach runs meanwhile.
  CKeekoonDevice* device = m_device;
  if (!device || !data || length <= 0) return 1;
  const std::span<const uint8_t> bytes(data, static_cast<size_t>(length));
  if (mediaType == kAudio) {
    // The packet's 4-byte head is not audio; a packet without payload is dropped.
    if (auto payload = keekoon::AudioPayload(bytes))
      device->DeliverFromSession(CODEC_AUDIO_G726, FRAME_AUDIO, *payload, m_assembler.Width(),
                                 2 * m_assembler.Height());
    return 1;
  }
  const auto out = m_assembler.Feed(bytes);
  if (out.kind == keekoon::CNalAssembler::Outcome::kNoMemory) return static_cast<int32_t>(E_OUTOFMEMORY);
  if (out.kind != keekoon::CNalAssembler::Outcome::kKeyFrame && out.kind != keekoon::CNalAssembler::Outcome::kFrame)
    return 1;
  // Read after Feed, so a key frame with a new size already goes out under it.
  const keekoon::DeliveryShape shape = keekoon::ShapeOf(m_assembler.Width(), m_assembler.Height());
  device->DeliverFromSession(shape.codec, out.kind == keekoon::CNalAssembler::Outcome::kKeyFrame ? FRAME_I : FRAME_P,
                             out.frame, m_assembler.Width(), shape.height);
  return 1;
}
