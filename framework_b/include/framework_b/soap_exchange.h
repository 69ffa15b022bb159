// The SOAP-over-HTTP exchange of this framework: the reply head is scanned byte by byte for its
// Content-Length line within the first 255 bytes, the body is found by its "<?xml" declaration and
// read up to the declared length. The socket is read in blocks; the scan works on the buffered
// bytes, so what a reply must look like is the same as with a receive per byte.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "framework_a/soap_transport.h"
#include "platform/deadline.h"
#include "platform/socket_io.h"
#include "platform/win_types.h"

namespace fwb {

// Waits of the reply reading: the first bytes of the head and of the body, and every later wait.
inline constexpr uint32_t kFirstDataWaitMs = 5000;
inline constexpr uint32_t kNextDataWaitMs = 7000;
// Bound of the whole reading after the request was sent.
inline constexpr uint32_t kReplyDeadlineMs = 12000;
// Bytes of the head scanned for the Content-Length line, and bytes looked at for the declaration.
inline constexpr size_t kMaxHeadScan = 255;
inline constexpr size_t kMaxMarkerScan = 256;

// Where a reader's bytes come from: at most size bytes into buffer before the deadline, with the
// outcomes of platform::RecvSome (a stream socket, or memory in tests and fuzzing).
using ByteSource = std::function<platform::RecvResult(char* buffer, size_t size, const platform::Deadline& deadline)>;
// The bytes of a stream socket, received with platform::RecvSome.
ByteSource SocketBytes(SOCKET s);
// The bytes of text handed out at most chunk (at least 1) at a time, then the end of the stream.
// text must outlive the source.
ByteSource MemoryBytes(std::string_view text, size_t chunk);

// Hands out the bytes of a source one at a time, taking them in blocks.
class BlockReader {
 public:
  BlockReader(ByteSource source, platform::Deadline overall) : m_source(std::move(source)), m_overall(overall) {}
  // The next byte; false when the peer closed, a receive failed or the wait (bounded by the
  // overall deadline) passed.
  bool Next(char* c, uint32_t waitMs);
  // Up to n bytes appended to out: one wait of firstWaitMs for the first, then until n bytes came,
  // the peer closed or a receive failed. Returns the count.
  size_t Take(size_t n, std::string* out, uint32_t firstWaitMs);

 private:
  bool Fill(uint32_t waitMs);
  ByteSource m_source;
  platform::Deadline m_overall;
  char m_block[4096];
  size_t m_pos = 0, m_end = 0;
};

// The HTTP status (the number after "HTTP/1." and its minor digit) and the declared content
// length, 0 when no "Content-Length:" or "Content-length:" ends within the first 255 bytes.
long long ReadHttpHeader(BlockReader& reader, int* status);
// 1 once the last bytes read equal marker, 0 when a receive fails first or 256 bytes were read.
int ReadUntilMarker(BlockReader& reader, std::string_view marker);

// The request bytes of the builds without WS-Security: POST, Host, Content-Type, Content-Length
// (the request and the XML declaration), the authorization line, the declaration and the request
// unchanged (its line ends sent and counted).
std::string BuildBasicSoapPost(std::string_view path, std::string_view host, std::string_view request,
                               std::string_view authorization);

// One exchange on a new connection: sends bytes, reads the reply as above. Nothing is sent for a
// request over the text cap; a declared length over the reply cap is refused before any buffer is
// sized. The body starts at bodyMarker ("<?xml", or the first '<' in the 2016 build, for a reply
// with a comment or a byte-order mark in front of its declaration).
onvif::SoapExchange PostSoapExchange(const char* ip, int port, const std::string& bytes, onvif::SocketSet* sockets,
                                     std::string_view bodyMarker = "<?xml");

}  // namespace fwb
