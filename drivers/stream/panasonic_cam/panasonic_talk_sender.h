// Talk-back to the older Panasonic cameras: 16-bit PCM collected in blocks of 375 ms, each block
// G.726-encoded at 32 kbit/s and written onto the camera's open audio connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "buffered_socket.h"
#include "framework_b/g726_codec.h"

class CPanasonicTalkSender : public CBufferedSocket {
 public:
  static constexpr unsigned kBlockMs = 375;
  static constexpr unsigned kPcmBlockBytes = kBlockMs * 16;  // 375 ms of 8 kHz 16-bit PCM
  static constexpr unsigned kCodedBlockBytes = kPcmBlockBytes / 4;

  // Puts one encoded block on the audio connection; true when all of it went. Called on the thread
  // of Write; the owner serialises it with whatever replaces or closes that connection.
  using BlockWriter = std::function<bool(const uint8_t* data, size_t length)>;

  CPanasonicTalkSender();
  ~CPanasonicTalkSender() override;

  // Keeps the writer and makes the PCM and encoded buffers; 1, or 0 when they cannot be had.
  int Open(BlockWriter writer);
  // Starts a new stream: the coder state is reset; 1.
  int Start();
  int Stop() { return 1; }
  // Takes PCM; a block is sent whenever one is full (0 when that failed; the block is dropped).
  int Write(const char* data, int length) { return CBufferedSocket::Write(data, length); }
  // Encodes the full block and writes it: 1 sent; 0 not (the block is dropped all the same).
  int Flush() override;

  uint64_t BlocksSent() const { return m_blocksSent; }

 private:
  BlockWriter m_writer;
  std::unique_ptr<uint8_t[]> m_encoded;
  CG726Codec m_codec;
  uint64_t m_blocksSent = 0;
};
