// Pure helpers of the RTSP client: stream URL building, error-to-status mapping, codec tables,
// decoder-configuration conversion, G.711 conversion and time stamps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/rational.h>
}

#include "rtsp_client/rtsp_client.h"

namespace rtsp_client {

// RFC 3986 percent-encoding of everything but the unreserved characters (A-Z a-z 0-9 - . _ ~).
std::string PercentEncode(std::string_view text);

// The URL handed to the demuxer. `url` must be rtsp:// or rtsps:// (scheme in any case) with a
// host, and hold no control characters, spaces or bytes above 0x7E (they would end up in request
// lines); nullopt otherwise. A non-empty user replaces any login in the URL by
// "<user>:<password>@", both percent-encoded; an empty user keeps the URL's own. For transport 2
// (HTTP tunnel) an authority without a port gets ":<httpPort>" when httpPort is 1 to 65535.
std::optional<std::string> BuildStreamUrl(std::string_view url, std::string_view user,
                                          std::string_view password, int transport, int httpPort);

// The URL without any "user:password@" part, for logs.
std::string RedactUrl(std::string_view url);
// A text with the "user:password@" part of every "scheme://" URL in it removed, for logs.
std::string RedactUrlsIn(std::string_view text);

// NETDEV_STATUS code for an FFmpeg error: 91 login refused (RTSP 401, 403), 96 not found (404),
// 92 another refusal by the server (other 4xx, 5xx), 80 a fault on the client side (bad option or
// URL, missing demuxer or codec, out of memory), 82 everything else (connection refused, reset,
// timed out, closed, unreadable replies).
int StatusForError(int averror);

// CODEC_TYPE of a video or audio codec, CODEC_UNKNOWN for codecs the host has no number for.
CODEC_TYPE VideoCodecFor(AVCodecID id);
CODEC_TYPE AudioCodecFor(AVCodecID id);

// H.264 or H.265 decoder configuration in Annex B form (00 00 00 01 before each parameter set).
// Annex B input is returned as it is; avcC (H.264) and hvcC (H.265) records are converted. Empty
// for empty, truncated or unrecognised input.
std::vector<uint8_t> ToAnnexB(std::span<const uint8_t> extradata, bool hevc);

// G.711 per ITU-T G.711 (the classic Sun reference forms).
int16_t AlawToLinear(uint8_t a);
int16_t UlawToLinear(uint8_t u);
uint8_t LinearToUlaw(int16_t pcm);
uint8_t AlawToUlaw(uint8_t a);  // through the linear value, from a table built at compile time

// A time in `tb` units as 100-ns units, rounded to nearest.
int64_t To100ns(int64_t value, AVRational tb);

// A frames-per-second number for the callbacks: the average rate, else the real base rate, when it
// rounds to 1..120; otherwise 30.
int PlausibleFrameRate(AVRational average, AVRational base);

// Pause before reconnection attempt n (1-based): 1000 ms each, so a camera that comes back is
// streaming again about a second later whatever the outage, and a failure is reported at most
// once a second.
uint32_t RetryDelayMs(unsigned attempt);

// Stream time stamps of one connection mapped onto the client's running clock (100-ns units since
// the client first started), so that stamps keep rising across reconnections.
class StampClock {
 public:
  // A new connection whose first frame is taken to happen at `now100ns`.
  void Reset(int64_t now100ns);
  // Stamp of a frame with presentation time `pts100ns` (INT64_MIN when the frame has none: the
  // previous stamp). The first frame after Reset gets `now100ns`; later ones their distance from
  // it, never less than `now100ns`.
  int64_t Stamp(int64_t pts100ns);

 private:
  int64_t m_base = 0;
  int64_t m_first = INT64_MIN;
  int64_t m_last = 0;
};

}  // namespace rtsp_client
