// The Apexx camera's RTSP session carried over HTTP: the request texts of "/Stream/Control",
// "/Stream/Video" and "/Stream/Audio", what the control reply and the identification pages say,
// and the multicast discovery's request and answers. Pure functions over texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "devbase/netdev_types.h"

namespace apexx {

// The User-Agent of the session's requests (the teardown names the player instead).
inline constexpr const char* kUserAgent = "KorvelVision (http://www.korvelvision.example/apexx/)";
inline constexpr const char* kPlayerAgent = "Apexx Player";

// A GET head: the request line, then Accept, User-Agent, Host and Basic authorization, ended by
// the empty line.
std::string GetRequest(std::string_view requestLine, std::string_view host, std::string_view auth);
// The POST to "/Stream/Control" that carries an RTSP method ("PLAY", "TEARDOWN") for the live
// stream: head and body as one text.
std::string ControlPost(std::string_view method, std::string_view userAgent, std::string_view host,
                        std::string_view auth, int cseq, int session);

// The control reply: busy for " 503 " (the camera serves no more clients); the session of a
// " 200 " reply that holds "Session: <n>", with the video codec its session text names; the audio
// codec the reply names.
struct ControlReply {
  bool busy = false;
  std::optional<int> session;
  std::optional<CODEC_TYPE> video;
  std::optional<CODEC_TYPE> audio;
};
ControlReply ParseControlReply(std::string_view reply);
inline constexpr CODEC_TYPE kAmrCodec = static_cast<CODEC_TYPE>(0x400);

// The model text of the identification page: "Apexx - SIP Camera" for a page that links
// "/main/cs_motion.asp", "Apexx - MVB-220G" for one holding "100%,*", else nullopt.
std::optional<std::string> ModelOfPage(std::string_view page);

inline constexpr std::string_view kPingRequest =
    "<discover version=1.1 action=ping_request>\r\n<from Mac>10-79-68-2e-32-3d</from Mac>\r\n"
    "<product name>APEXX</product name>\r\n</discover>\r\n\r\n";
inline constexpr const char* kDiscoveryGroup = "224.1.1.1";
inline constexpr uint16_t kDiscoveryPort = 3455;

// An answer's "<ip address>" text (up to the next "<" or "'", at most 63 characters) and its
// "<http1>" port; nullopt without both, or for a port outside 1 to 65535.
struct Answer {
  std::string address;
  int port = 0;
};
std::optional<Answer> ParseDiscoveryAnswer(std::string_view datagram);

}  // namespace apexx
