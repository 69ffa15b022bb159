// Talk-back to the camera's loudspeaker: 16-bit PCM is collected, encoded with G.726 at 32 kbit/s
// and POSTed, one connection per full buffer, with the camera's audio keep-alive in between. The
// device reaches the sender only through IAudioOutSender and the factory pair.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "buffered_socket.h"
#include "common/http_digest.h"
#include "framework_b/g726_codec.h"

// The sender as the device sees it. All methods run on the caller's thread and block on the
// network (each request has its own connection).
class IAudioOutSender {
 public:
  // Keeps the camera's address and credentials and asks it for its talk-back settings: 1 when it
  // answered 200 (Basic first, then once with Digest) and reports 32 kbit/s and 640 ms.
  virtual int Open(const char* address, int port, const char* user, const char* password, int uid) = 0;
  virtual void Close() = 0;
  // 1 when the start request and the audio keep-alive were sent.
  virtual int Start() = 0;
  // 1 when the stop request was sent.
  virtual int Stop() = 0;
  // Takes PCM bytes; 0 when a POST failed (the camera refused it or could not be reached).
  virtual int Write(const char* data, int length) = 0;

 protected:
  ~IAudioOutSender() = default;  // destroyed only through DestroyAudioOutSender
};

// A new sender, or NULL when it cannot be had. Every connection it makes joins sockets (the device's
// set, so that release cuts a talk-back exchange short), when given.
IAudioOutSender* CreateAudioOutSender(platform::SocketSet* sockets = nullptr);
// Destroys the object behind a sender; NULL is ignored.
void DestroyAudioOutSender(IAudioOutSender* sender);

class CPanasonicAudioOut : public CBufferedSocket, public IAudioOutSender {
 public:
  // The one talk-back setting these cameras are driven with.
  static constexpr int kBitRate = 32000;
  static constexpr int kIntervalMs = 640;
  static constexpr unsigned kBufferBytes = kIntervalMs * kBitRate / 2000;  // 640 ms of 8 kHz PCM

  explicit CPanasonicAudioOut(platform::SocketSet* sockets = nullptr);
  ~CPanasonicAudioOut() override;

  int Open(const char* address, int port, const char* user, const char* password, int uid) override;
  void Close() override { CBufferedSocket::Close(); }
  int Start() override;
  int Stop() override;
  int Write(const char* data, int length) override { return CBufferedSocket::Write(data, length); }
  // Encodes the full PCM buffer and POSTs it; 1 when the camera answered 200.
  int Flush() override;

  // The talk-back settings of a getinfo reply; false (buffers unchanged) unless they are the
  // supported ones.
  bool ParseAudioInfo(const char* reply);
  // Replaces the PCM and encoded buffers by buffers of n bytes each.
  bool SetBufferSizes(unsigned n);
  // One GET on its own connection; 1 when it was sent.
  int SendCgi(const std::string& path);

  // The Authorization value of the last request sent.
  const std::string& Authorization() const { return m_authorization; }
  int PostCount() const { return m_postCounter; }

 private:
  // The Authorization value for a request: Basic, or after a Digest challenge an answer of its
  // own (RFC 7616 binds each answer to its method and uri; the nonce count goes up by one).
  const std::string& AuthorizeRequest(const char* method, const std::string& path);

  int m_uid = 0;
  std::string m_address;
  int m_port = 0;
  std::string m_authorization;
  std::string m_basic;
  std::optional<netdev::DigestChallenge> m_digest;
  std::string m_cnonce;
  uint32_t m_nonceCount = 0;
  std::string m_user, m_password;
  int m_bitRate = kBitRate;
  int m_interval = kIntervalMs;
  int m_postCounter = 0;
  std::unique_ptr<uint8_t[]> m_encoded;
  unsigned m_encodedSize = 0;
  CG726Codec m_codec;
};
