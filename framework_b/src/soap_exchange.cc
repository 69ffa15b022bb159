/*
 * Sends one SOAP request over a new TCP connection and reads the reply by its declared length.
 * Bytes flow from a ByteSource through BlockReader, which buffers a block and hands it out
 * piecemeal. The header scan, the marker scan and the body read must share one reader, in that
 * order, because each goes on where the last stopped, often in the middle of a block.
 */
#include "framework_b/soap_exchange.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/sock_helper.h"
#include "framework_a/onvif_xml.h"
#include "platform/socket_io.h"

namespace fwb {
namespace {

constexpr std::string_view kLengthUpper = "Content-Length:";
constexpr std::string_view kLengthLower = "Content-length:";

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && std::string_view(s).substr(s.size() - tail.size()) == tail;
}

}  // namespace

// The source borrows the socket: the caller keeps it open while reading and closes it afterwards.
ByteSource SocketBytes(SOCKET s) {
  return [s](char* buffer, size_t size, const platform::Deadline& deadline) {
    return platform::RecvSome(s, buffer, size, deadline);
  };
}

// Serves a text in pieces as a socket might: ten characters with a chunk of 4 arrive as 4, 4 and
// 2, then the source reports closed. The text is not copied and must outlive the source. A chunk
// of 0 is raised to 1, or reading would never advance.
ByteSource MemoryBytes(std::string_view text, size_t chunk) {
  chunk = std::max<size_t>(chunk, 1);
  return [text, chunk, pos = size_t{0}](char* buffer, size_t size, const platform::Deadline&) mutable {
    if (size == 0) return platform::RecvResult{platform::RecvStatus::kFailed, 0};
    if (pos == text.size()) return platform::RecvResult{platform::RecvStatus::kClosed, 0};
    const size_t n = std::min({chunk, size, text.size() - pos});
    std::memcpy(buffer, text.data() + pos, n);
    pos += n;
    return platform::RecvResult{platform::RecvStatus::kData, n};
  };
}

// Overwrites the block, so it may run only once all of it is consumed. The wait ends at waitMs or
// at the overall deadline, whichever is sooner; timeout, close and error all return false.
bool BlockReader::Fill(uint32_t waitMs) {
  const platform::RecvResult r = m_source(m_block, sizeof m_block, platform::Deadline::After(waitMs).Min(m_overall));
  if (!r.Ok()) return false;
  m_pos = 0;
  m_end = r.count;
  return true;
}

bool BlockReader::Next(char* c, uint32_t waitMs) {
  if (m_pos == m_end && !Fill(waitMs)) return false;
  *c = m_block[m_pos++];
  return true;
}

// Appends up to n bytes, buffered ones first, and may return fewer. With n = 100 and 30 bytes
// buffered, 30 are copied and the remaining 70 come from later blocks. The first wait applies
// until some data has arrived, then the shorter-term limit for following data.
size_t BlockReader::Take(size_t n, std::string* out, uint32_t firstWaitMs) {
  size_t got = 0;
  uint32_t wait = firstWaitMs;
  while (got < n) {
    if (m_pos == m_end && !Fill(wait)) break;
    const size_t k = std::min(n - got, m_end - m_pos);
    out->append(m_block + m_pos, k);
    m_pos += k;
    got += k;
    wait = kNextDataWaitMs;
  }
  return got;
}

// Returns the declared body length, or 0 if none can be read. It stops within the header, right
// behind the length value; the headers after it are left for ReadUntilMarker to skip.
long long ReadHttpHeader(BlockReader& reader, int* status) {
  std::string text;
  char c = 0;
  auto fail = [&] {
    if (status) *status = onvif::GetHttpStatusCode(text);
    return 0LL;
  };
  // Both spellings have 15 characters, so no shorter text can end in one. Only the very first byte
  // gets the wait for a device that has yet to answer.
  for (size_t i = 0; i < kLengthUpper.size(); ++i) {
    if (!reader.Next(&c, i == 0 ? kFirstDataWaitMs : kNextDataWaitMs)) return fail();
    text.push_back(c);
  }
  while (!EndsWith(text, kLengthUpper) && !EndsWith(text, kLengthLower)) {
    if (text.size() >= kMaxHeadScan || !reader.Next(&c, kNextDataWaitMs)) return fail();
    text.push_back(c);
  }
  if (status) *status = onvif::GetHttpStatusCode(text);
  std::string value;
  // Reads to the line end or 15 characters: " 1234" with its line end is 7 characters and gives
  // 1234. The status is already set, so a break here loses only the length.
  while (value.size() < 15 && !EndsWith(value, "\r\n")) {
    if (!reader.Next(&c, kNextDataWaitMs)) return 0;
    value.push_back(c);
  }
  // The usual decimal rule (leading blanks skipped); 15 digits cannot overflow.
  const long long n = std::strtoll(value.c_str(), nullptr, 10);
  return n > 0 ? n : 0;
}

// Consumes everything up to and including the marker, so the next byte read is the one right
// behind it. The scan gives up at kMaxMarkerScan characters.
int ReadUntilMarker(BlockReader& reader, std::string_view marker) {
  std::string text;
  char c = 0;
  for (size_t i = 0; i < marker.size(); ++i) {
    if (!reader.Next(&c, i == 0 ? kFirstDataWaitMs : kNextDataWaitMs)) return 0;
    text.push_back(c);
  }
  while (!EndsWith(text, marker)) {
    if (text.size() >= kMaxMarkerScan || !reader.Next(&c, kNextDataWaitMs)) return 0;
    text.push_back(c);
  }
  return 1;
}

// The path goes in without its leading slash, the authorization as a header line without its line
// end. The length counts the XML declaration too, since it is sent ahead of the request.
std::string BuildBasicSoapPost(std::string_view path, std::string_view host, std::string_view request,
                               std::string_view authorization) {
  std::string out;
  out.reserve(request.size() + 256);
  out.append("POST /").append(path).append(" HTTP/1.1\r\n");
  out.append("Host: ").append(host).append("\r\n");
  out.append("Content-Type: application/soap+xml; charset=utf-8\r\n");
  out.append("Content-Length: ").append(std::to_string(request.size() + onvif::kXmlDeclaration.size()));
  out.append("\r\n").append(authorization).append("\r\n\r\n");
  out.append(onvif::kXmlDeclaration).append(request);
  return out;
}

// The reply stays empty when any step fails, while the status may still tell what the device
// answered. Once created, the socket is closed on each way out.
onvif::SoapExchange PostSoapExchange(const char* ip, int port, const std::string& bytes, onvif::SocketSet* sockets,
                                     std::string_view bodyMarker) {
  onvif::SoapExchange result;
  if (!ip || !*ip || bytes.empty() || bytes.size() > onvif::kMaxSoapText) return result;
  SOCKET s = SockCreate(1, 0);
  if (s == INVALID_SOCKET) return result;
  if (sockets && !sockets->Add(s)) {
    SockClose(&s);
    return result;
  }
  if (SockTryConnect(s, ip, port) == 1 &&
      SockSend(s, bytes.data(), static_cast<unsigned>(bytes.size())) == static_cast<int>(bytes.size())) {
    BlockReader reader(SocketBytes(s), platform::Deadline::After(kReplyDeadlineMs));
    const long long length = ReadHttpHeader(reader, &result.status);
    // The declared length is checked against the cap before anything is sized by it.
    if (length > static_cast<long long>(bodyMarker.size()) && length <= static_cast<long long>(onvif::kMaxSoapReply) &&
        ReadUntilMarker(reader, bodyMarker)) {
      // ReadUntilMarker has already consumed the marker, so it is put back and counted off: a
      // length of 500 with a 5-character marker leaves 495 to read.
      std::string body(bodyMarker);
      const size_t want = static_cast<size_t>(length) - bodyMarker.size();
      body.reserve(static_cast<size_t>(length));
      // A body that ends early is still handed on if at least one byte followed the marker. The
      // text is cut at the first NUL.
      if (reader.Take(want, &body, kFirstDataWaitMs) > 0) result.reply = body.substr(0, std::strlen(body.c_str()));
    }
  }
  // Taken out of the set before closing, so the set does not hold a handle the system may already
  // have given to another socket.
  if (sockets) sockets->Remove(s);
  SockClose(&s);
  return result;
}

}  // namespace fwb
