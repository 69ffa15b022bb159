// Pure pieces of the client's own RTSP connection over TCP: the messages, the '$' frames of the
// interleaved stream, the description's media, the login answers. The connection itself is in
// tcp_connection.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtsp_client {

// One RTSP reply (status > 0) or request from the server (status 0, `method` set).
struct RtspMessage {
  int status = 0;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;  // values trimmed
  std::string body;

  // The first header of that name (any case), or nullopt.
  std::optional<std::string_view> Header(std::string_view name) const;
  std::vector<std::string_view> AllHeaders(std::string_view name) const;
};

// Splits the bytes an RTSP connection brings into '$' frames and messages. The bytes are received
// straight into its buffer (Space, then Filled), so one receive brings many frames. The buffer
// starts small and grows only when an item longer than its room comes (a long reply, a frame of a
// sender that packs far more than a datagram's worth into one): every session holds one, and
// streams whose frames fit a datagram never need more.
class InterleavedBuffer {
 public:
  // Largest message head (status line and headers) and body accepted.
  static constexpr size_t kMaxHead = 16 * 1024;
  static constexpr size_t kMaxBody = 64 * 1024;
  // What a new buffer holds, and the least room Space gives.
  static constexpr size_t kStartCapacity = 16 * 1024;
  static constexpr size_t kMinRoom = 4 * 1024;

  InterleavedBuffer();

  enum class Item { kNeedMore, kFrame, kMessage, kBad };
  // The next whole item: a frame (its channel and bytes, valid until the next call of any member)
  // or a message. kBad when the bytes can be neither (a head or body beyond the limits).
  Item Next(uint8_t& channel, std::span<const uint8_t>& frame, RtspMessage& message);
  // Free room after the bytes held; never empty (the bytes held are moved to the front first).
  std::span<uint8_t> Space();
  void Filled(size_t n);
  size_t Held() const { return m_end - m_begin; }
  // Bytes the buffer takes now.
  size_t Capacity() const { return m_buf.size(); }

 private:
  std::vector<uint8_t> m_buf;
  size_t m_begin = 0;
  size_t m_end = 0;
};

// A message from its head (status or request line and headers, with or without the blank line)
// and body; nullopt when the first line is neither a status line nor a request line.
std::optional<RtspMessage> ParseMessage(std::string_view head, std::string_view body);

// The interleaved channels of a SETUP reply's Transport header when it names RTP over TCP
// ("RTP/AVP/TCP;...;interleaved=a-b"); nullopt otherwise.
std::optional<std::pair<int, int>> InterleavedChannels(std::string_view transport);

// The session of a Session header: its id and the keep-alive time it asks (seconds, 60 when the
// header names none).
struct SessionHeader {
  std::string id;
  int timeoutS = 60;
};
SessionHeader ParseSession(std::string_view value);

// The media of a description the demuxer turns into streams, in its order: those of the kinds
// `video`/`audio` asked, each with the URL its SETUP goes to. `base` is the URL the description
// came from (its Content-Base when it had one); a description-level control URL replaces it for
// the media after it and for PLAY (`aggregate`).
struct SdpMedia {
  bool video = false;
  std::string control;
  std::vector<int> payloadTypes;
  std::string protocol;  // "RTP/AVP" ...
};
struct SdpSummary {
  std::string aggregate;
  std::vector<SdpMedia> media;
};
SdpSummary SummariseSdp(std::string_view sdp, std::string_view base, bool video, bool audio);

// What a 401 reply asks for (the strongest scheme it offers: Digest over Basic).
struct AuthChallenge {
  enum class Scheme { kNone, kBasic, kDigest } scheme = Scheme::kNone;
  std::string realm;
  std::string nonce;
  std::string opaque;
  std::string algorithm;  // "", "MD5" or "MD5-sess"; any other: no answer is possible
  bool qopAuth = false;
  bool stale = false;
};
AuthChallenge ParseChallenges(const std::vector<std::string_view>& wwwAuthenticate);

// The Authorization header value answering `challenge` for one request; nullopt when the scheme
// or algorithm is one this client cannot answer. `nc` counts the requests answered with this
// nonce (from 1); `cnonce` is fresh text for each.
std::optional<std::string> Authorization(const AuthChallenge& challenge, std::string_view user,
                                         std::string_view password, std::string_view method,
                                         std::string_view uri, unsigned nc, std::string_view cnonce);

// A URL's login part percent-decoded ("%41" -> "A"); malformed escapes stay as they are.
std::string PercentDecode(std::string_view text);

}  // namespace rtsp_client
