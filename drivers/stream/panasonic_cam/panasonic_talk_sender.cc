/*
 * Fills the base class's PCM buffer and sends it coded through the owner's writer. Open comes
 * first: without its buffer and writer, Flush drops the block.
 */
#include "panasonic_talk_sender.h"

#include <new>

CPanasonicTalkSender::CPanasonicTalkSender() {
  m_codec.SetLaw(2);
  m_codec.SetRate(4);
  m_codec.Reset();
}

CPanasonicTalkSender::~CPanasonicTalkSender() = default;

int CPanasonicTalkSender::Open(BlockWriter writer) {
  m_writer = std::move(writer);
  m_encoded.reset(new (std::nothrow) uint8_t[kCodedBlockBytes]);
  return m_encoded && SetBufferSize(kPcmBlockBytes) ? 1 : 0;
}

int CPanasonicTalkSender::Start() {
  m_codec.Reset();
  return 1;
}

int CPanasonicTalkSender::Flush() {
  if (!m_encoded || !m_writer) {
    Clear();
    return 0;
  }
  // Encode counts bits, hence the division by 8 below.
  const unsigned bits = m_codec.Encode(m_encoded.get(), 0, Data(), Used());
  Clear();
  if (!m_writer(m_encoded.get(), bits / 8)) return 0;
  ++m_blocksSent;
  return 1;
}
