/*
 * Builds requests by plain concatenation and picks values out of replies by substring search,
 * without parsing HTTP or RTSP, so a marker counts wherever it stands in the text. No state is
 * kept between calls: the caller supplies the CSeq, the session number and the encoded
 * credentials, and finds an empty optional for whatever a reply did not yield.
 */
#include "apexx_session.h"

#include <cstdio>
#include <cstring>

namespace apexx {

std::string GetRequest(std::string_view requestLine, std::string_view host, std::string_view auth) {
  std::string r(requestLine);
  r += "\r\nAccept: */*\r\nUser-Agent: ";
  r += kUserAgent;
  r += "\r\nHost: ";
  r += host;
  r += "\r\nAuthorization: Basic ";
  r += auth;
  r += "\r\n\r\n";
  return r;
}

std::string ControlPost(std::string_view method, std::string_view userAgent, std::string_view host,
                        std::string_view auth, int cseq, int session) {
  // Built before the head, which has to state its length in bytes.
  const std::string body = std::string(method) + " rtsp://" + std::string(host) + "/live RTSP/1.0\r\nCSeq: " +
                           std::to_string(cseq) + "\r\nSession: " + std::to_string(session) +
                           "\r\nRange: npt=0.000-\r\n\r\n";
  std::string head = "POST /Stream/Control HTTP/1.0\r\nAccept: */*\r\nUser-Agent: ";
  head += userAgent;
  head += "\r\nHost: ";
  head += host;
  head += "\r\nAuthorization: Basic ";
  head += auth;
  head += "\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n";
  return head + body;
}

ControlReply ParseControlReply(std::string_view reply) {
  ControlReply r;
  // The formats run over a terminated copy, as the camera's own tools read it.
  const std::string text(reply);
  r.busy = text.find(" 503 ") != std::string::npos;
  const char* session = std::strstr(text.c_str(), "Session: ");
  int n = 0;
  if (text.find(" 200 ") != std::string::npos && session && std::sscanf(session, "Session: %d", &n) == 1) {
    r.session = n;
    if (text.find("Video ") != std::string::npos) {
      // The codec is looked for from "Session: " onward, while "Video " may stand anywhere. A tail
      // naming both codecs counts as MJPEG.
      const std::string_view tail(session);
      if (tail.find("MJPEG") != std::string_view::npos) {
        r.video = CODEC_MJPEG;
      } else if (tail.find("MP4V-ES") != std::string_view::npos) {
        r.video = CODEC_MPEG4;
      }
    }
  }
  if (const char* audio = std::strstr(text.c_str(), "Audio ")) {
    char name[64] = "";
    // The name ends at a slash or a quote, so "PCMU/8000" gives PCMU and matches, while
    // "PCMUX/8000" gives PCMUX and does not. The width of 63 leaves room for the terminator. The
    // two fallbacks below search the whole reply, not just this name.
    if (std::sscanf(audio, "Audio %63[^'/']", name) == 1 && std::strcmp(name, "PCMU") == 0) {
      r.audio = CODEC_AUDIO_G711U_ALT;
    } else if (text.find("AMR") != std::string::npos) {
      r.audio = kAmrCodec;
    } else if (text.find("G.726") != std::string::npos) {
      r.audio = CODEC_AUDIO_G726;
    }
  }
  return r;
}

std::optional<std::string> ModelOfPage(std::string_view page) {
  if (page.find("/main/cs_motion.asp") != std::string_view::npos) return "Apexx - SIP Camera";
  if (page.find("100%,*") != std::string_view::npos) return "Apexx - MVB-220G";
  return std::nullopt;
}

std::optional<Answer> ParseDiscoveryAnswer(std::string_view datagram) {
  const std::string text(datagram);
  const char* ip = std::strstr(text.c_str(), "<ip address>");
  const char* http = std::strstr(text.c_str(), "<http1>");
  char address[64] = "";
  int port = 0;
  // An empty address fails here because the scan set must match at least one character. The
  // closing tag of the port is not enforced: sscanf counts only conversions, so "<http1>80" alone
  // passes.
  if (!ip || !http || std::sscanf(ip, "<ip address>%63[^'<']", address) != 1 ||
      std::sscanf(http, "<http1>%d</http1>", &port) != 1)
    return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return Answer{address, port};
}

}  // namespace apexx
