/*
 * Drives an iCanTek camera through its CGI pages and its live stream. Identification turns the
 * product code into a model text and a channel count, and AfterConnect then picks the channel from
 * the host's model text. The settings page supplies the video and audio formats and the image
 * values. For the stream, BeforeVideoStreaming sends the request and ReadFrames cuts the announced
 * frames from the same socket and delivers them. m_csDevice guards the channel and the settings
 * state, and RefreshSettings relies on its callers holding it.
 */
#include "icantek_device.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/audio_format.h"
#include "common/h264_parser_probe.h"
#include "common/ptz_record.h"
#include "common/sock_helper.h"
#include "common/stream_probes.h"
#include "devbase/connect_cut.h"
#include "icantek_pages.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "stream_readers/byte_marker.h"
#include "stream_readers/icantek_frame.h"
#include "stream_readers/image_range.h"
#include "stream_readers/reply_head.h"
#include "stream_readers/stream_input.h"

namespace {

// The first ten capabilities and the OSD menu with its enter key.
constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, PTZ_CAP_OSD_MENU, PTZ_CAP_OSD_ENTER}),
    .pan = {1, 63, 32},
    .tilt = {1, 63, 32},
    .presets = 8};

using stream_readers::CStreamInput;

// Bounds the stream's reply head, and then each announcement as a whole.
constexpr uint32_t kStreamWaitMs = 7000;
constexpr uint32_t kPayloadWaitMs = 10000;
constexpr int kIdentifyWaitMs = 3000;
constexpr int kSettingsWaitMs = 7000;
constexpr int kSetWaitMs = 5000;
constexpr int kPtzWaitMs = 1000;
constexpr size_t kIdentifyReplySize = 1024;
constexpr size_t kSettingsReplySize = 8192;
// RefreshSettings asks the camera only when at least this many seconds have passed since
// m_lastQuery.
constexpr int64_t kSettingsMinGapS = 3;
constexpr uint32_t kMoveStopMs = 300;
constexpr size_t kMpeg4ProbeBytes = 100;
constexpr const char* kUserAgent = "KorvelVision (http://www.korvelvision.example/)";

// G.726 at 32 kbit/s and G.711 mu-law, as the settings page names them.
constexpr WAVEFORMATEX kG726{.wFormatTag = 69, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 4000,
                             .nBlockAlign = 1, .wBitsPerSample = 4, .cbSize = 0};

// The added second keeps the result above 0, because RefreshSettings reads an m_lastQuery of 0 as
// never asked. The steady clock keeps changes of the system time out of the gap.
int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count() + 1;
}

// Limits the text to one byte less than the buffer, so a 1024-byte buffer gives at most 1023
// characters even if a larger count is reported. The view borrows the buffer, which must be
// non-empty and outlive it.
std::string_view ReplyText(const std::vector<char>& buf, unsigned received) {
  return std::string_view(buf.data(), std::min<size_t>(received, buf.size() - 1));
}

}  // namespace

CICanTekDevice::CICanTekDevice() : CICanTekDevice(netdev::LoadDefaultLogin()) {}

CICanTekDevice::CICanTekDevice(const netdev::DefaultLogin& login)
    : CDriverDevice("iCanTek", login.user.c_str(), login.password.c_str(), 1) {
  // Frames that bring no picture keep the connection busy: the stream is lost once none came for
  // as long as one picture's bytes may take.
  SetPictureSilenceLimit(kPayloadWaitMs);
}

// ---------------------------------------------------------------------------------------------
// Identification and connection

HRESULT CICanTekDevice::CheckIPCamModel(char* address, int port, char* user, char* password, char* model) {
  bool answered = false;
  int channels = 0;
  const HRESULT hr = Identify(address, port, user, password, model, &answered, &channels);
  // Noted even when identification failed, since a camera that replied with an error has still
  // answered.
  NoteCameraAnswer(answered);
  // The channel count is the connected camera's, as the answer is (a host's check of another
  // address leaves both to the stream).
  if (channels && netdev::InConnect(*this)) m_channelCount = channels;
  return hr;
}

// Hands its findings out through the parameters and leaves it to the caller what to keep:
// CheckIPCamModel may store the channel count, while InitPTZCtrl drops it so that a running stream
// is not disturbed.
HRESULT CICanTekDevice::Identify(char* address, int port, char* user, char* password, char* model, bool* answered,
                                 int* channels) {
  *answered = false;
  *channels = 0;
  CSockHelper http(ExchangeSockets());
  char host[128];
  std::snprintf(host, sizeof host, "%s", address ? address : "");
  if (!http.Connect(host, port, user ? user : "", password ? password : "") ||
      !http.SendHttpRequest("GET /config.cgi?mode=desc HTTP/1.1", 1))
    return E_FAIL;
  std::vector<char> reply(kIdentifyReplySize);
  unsigned received = 0;
  int status = 0;
  http.GetHttpResponse(&received, &status, reply.data(), static_cast<unsigned>(reply.size()), kIdentifyWaitMs);
  *answered = received > 0;
  // The answer flag is already set here, so a refusal such as 401 fails the identification but
  // still counts as an answer.
  if (status != 200) return E_FAIL;
  const auto code = icantek::ParseProductCode(ReplyText(reply, received));
  const auto entry = code ? icantek::ModelOfProductCode(*code) : std::nullopt;
  if (!entry) return E_FAIL;
  // Only codes with 2 or 3 in bits 8 to 11 report a channel count: 0x1234 masks to 0x200 and does,
  // 0x1134 masks to 0x100 and leaves 0. CheckIPCamModel ignores a count of 0.
  if ((*code & 0xF00) == 0x200 || (*code & 0xF00) == 0x300) *channels = entry->channels;
  // The caller's model buffer must hold 64 bytes; a longer text is cut.
  if (model) std::snprintf(model, 64, "%s", entry->text.c_str());
  return S_OK;
}

HRESULT CICanTekDevice::QueryStreamMode(int, int* driverMode) {
  if (!driverMode) return E_POINTER;
  *driverMode = 1;
  return S_OK;
}

HRESULT CICanTekDevice::AfterConnect() {
  if (!CameraAnswered()) return E_FAIL;
  platform::AutoLock lock(m_csDevice);
  // Channel 1 applies unless the text after the first parenthesis says otherwise: a model text
  // ending in (Channel3) selects 3, and one without a parenthesis keeps 1.
  m_channel = 1;
  const std::string model = HostModelText();
  if (const char* open = std::strchr(model.c_str(), '(')) {
    int channel = 0;
    if (std::sscanf(open + 1, "Channel%d", &channel) == 1) m_channel = channel;
  }
  return S_OK;
}

// Returns true only when a new page was fetched and stored. A call inside the gap, a failed
// request and an empty reply all return false and leave m_settings as it was. The caller must hold
// m_csDevice.
bool CICanTekDevice::RefreshSettings() {
  const int64_t now = SteadySeconds();
  // With m_lastQuery at 100, a call at 102 does not ask and one at 103 does.
  const bool ask = m_lastQuery == 0 || now - m_lastQuery >= kSettingsMinGapS;
  std::vector<char> reply;
  unsigned received = 0;
  if (ask) {
    reply.resize(kSettingsReplySize);
    char* buffer = reply.data();
    unsigned status = 0;
    char request[] = "GET /config.cgi?mode=get&cfgcur&fmt=xml HTTP/1.1";
    AdvHttpOperation(1, request, static_cast<unsigned>(reply.size()), &received, &status, &buffer, kSettingsWaitMs);
    // Returns before m_lastQuery is set, so a failed request starts no gap and the next call may
    // ask again.
    if (status != 200) return false;
  }
  m_lastQuery = now;
  if (!ask || received == 0) return false;
  // The page text is kept because GetStreamProps parses it again for the stream formats.
  m_settings.assign(ReplyText(reply, received));
  const auto values = icantek::ParseSettings(m_settings);
  // Image values the page does not carry keep what was stored before.
  for (int i = 0; i < 4; ++i)
    if (values.image[i]) SetProcAmp(i, *values.image[i]);
  return true;
}

HRESULT CICanTekDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video || !audio) return E_POINTER;
  platform::AutoLock lock(m_csDevice);
  if (m_channelCount) video->reserved0 = m_channelCount;
  CODEC_TYPE defCodec = CODEC_UNKNOWN;
  int defWidth = 0, defHeight = 0;
  GetDefaultVideoProps(&defCodec, &defWidth, &defHeight);
  // Without a new page the caller's video and audio parameters stay as they are, and that still
  // counts as success.
  if (!RefreshSettings()) return S_OK;
  const auto values = icantek::ParseSettings(m_settings);
  // MPEG-4 stands when the page names no encoding, or one that contains neither MJPEG nor H264.
  CODEC_TYPE codec = CODEC_MPEG4;
  if (values.hasEncoding) {
    if (values.encoding.find("MJPEG") != std::string::npos) {
      codec = CODEC_MJPEG;
    } else if (values.encoding.find("H264") != std::string::npos) {
      codec = CODEC_H264;
    }
  }
  StoreVideoCodec(*video, codec);
  // A readable size is stored, a size that is named but unreadable gives way to the default, and a
  // page without a size leaves the caller's size alone.
  if (values.size) {
    StoreVideoSize(*video, values.size->first, values.size->second);
  } else if (values.hasSize) {
    StoreVideoSize(*video, defWidth, defHeight);
  }
  if (values.frameRate) {
    // The interval is in units of 100 ns, so 25 frames per second gives 400000.
    const double interval = 10000000.0 / *values.frameRate;
    // Keeps the cast within range: a rate of 0 gives infinity and a negative rate a negative
    // interval, and both are skipped.
    if (interval >= 1 && interval < 1e12)
      netdev_detail::StoreRelaxed(video->vih.AvgTimePerFrame, static_cast<REFERENCE_TIME>(interval));
  }
  // The rate in kbit/s selects the codec: 8000 samples of 4 bits make 32, and 8000 samples of 8
  // bits make 64. Any other rate leaves the audio parameters unchanged.
  if (values.audioRateK == 32) {
    netdev::SetAudioFormat(audio, CODEC_AUDIO_G726, kG726);
  } else if (values.audioRateK == 64) {
    netdev::SetAudioFormat(audio, CODEC_AUDIO_G711U_ALT, netdev::kMuLaw8kHz);
  }
  // RefreshSettings took its time before the request went out, so after a slow reply the gap could
  // already be over. Setting the mark again counts it from here.
  m_lastQuery = SteadySeconds();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Stream

int CICanTekDevice::BeforeVideoStreaming(SOCKET& video) {
  platform::AutoLock lock(m_csDevice);
  char request[512];
  // This text goes straight to the socket, so it has to carry its own login and the blank line
  // that ends the head.
  std::snprintf(request, sizeof request, "GET /Ch%d/stream.cgi?mode=static HTTP/1.1\r\nAuthorization: Basic %s\r\n\r\n",
                m_channel, m_szBase64Auth);
  return SockSend(video, request, 0) > 0 ? NETDEV_STATUS_OK : NETDEV_STATUS_CONNECT_FAILED;
}

int CICanTekDevice::StreamingVideoData(SOCKET& video) { return ReadFrames(video); }

// Each pass finds an announcement, reads the payload it declares, works out codec, frame kind and
// picture size, and delivers the frame. The picture size lives in members, so a frame that carries
// none goes out with the size of the last key frame. A requested stop returns OK, while lost or
// malformed data returns an error status.
int CICanTekDevice::ReadFrames(int video) {
  const auto& bmi = m_VideoParams.vih.bmiHeader;
  const int paramWidth = bmi.biWidth, paramHeight = bmi.biHeight;
  if (m_width == 0 || m_height == 0) m_width = paramWidth, m_height = paramHeight;
  const REFERENCE_TIME interval = netdev_detail::LoadRelaxed(m_VideoParams.vih.AvgTimePerFrame);
  // An interval of 400000 gives 25 frames per second; an unset interval gives 0 instead of
  // dividing by zero.
  const int rate = interval > 0 ? static_cast<int>(10000000 / interval) : 0;
  // Reserves one and a half bytes per pixel, 115200 for 320x240, and only if no buffer is left
  // from an earlier run. The 64-bit product cannot overflow on large dimensions, and negative ones
  // count as 0.
  if (!m_frame.Allocated() && !m_frame.Reserve(int64_t{paramWidth > 0 ? paramWidth : 0} * (paramHeight > 0 ? paramHeight : 0) * 3 / 2))
    return NETDEV_STATUS_NO_DATA;

  CStreamInput in(video);
  if (const int code = stream_readers::ReadReplyHead(in, kStreamWaitMs)) return code;
  const platform::SilenceWatch& watch = PictureWatch();
  while (!m_bTerminate) {
    if (watch.Passed()) return NETDEV_STATUS_NO_DATA;
    // The announcement: "MediaInfo: 0x" found in what arrives, then its lines, all within one wait.
    platform::PartDeadline part(kStreamWaitMs);
    part.Within(watch);
    stream_readers::IcantekAnnouncement a;
    bool marked = false;
    for (;;) {
      // Fetched anew on every pass, because consuming and receiving both change what is pending.
      const auto pending = in.Pending();
      if (!marked) {
        if (auto at = stream_readers::FindMarker(pending, stream_readers::kMediaInfoMarker)) {
          in.Consume(*at + stream_readers::kMediaInfoMarker.size());
          marked = true;
          continue;
        }
        // Drops what cannot belong to the marker but keeps a tail that may be its beginning. If
        // the data ends in "Media", those five bytes stay so that the rest can complete them after
        // the next receive.
        in.Consume(pending.size() - stream_readers::MarkerTailToKeep(pending, stream_readers::kMediaInfoMarker));
      } else {
        a = stream_readers::ParseIcantekAnnouncement(pending);
        if (a.state != stream_readers::IcantekAnnouncement::State::kNeedMore) break;
      }
      // Checked before waiting for more data, so a stop does not have to sit out the receive wait.
      if (m_bTerminate) return NETDEV_STATUS_OK;
      if (in.More(part.Wait(kStreamWaitMs)) != platform::RecvStatus::kData)
        return m_bTerminate ? NETDEV_STATUS_OK : NETDEV_STATUS_CONNECT_FAILED;
    }
    if (a.state == stream_readers::IcantekAnnouncement::State::kBad) return NETDEV_STATUS_CONNECT_FAILED;
    in.Consume(a.consumed);
    // A size from the camera sizes nothing before it is checked against the frame cap.
    if (!m_frame.Fit(a.dataSize)) return NETDEV_STATUS_NO_DATA;
    const size_t want = static_cast<size_t>(a.dataSize);
    const size_t got = in.ReadInto(m_frame.Data(), want, watch.Wait(kPayloadWaitMs));
    // A payload cut short is no picture: handed on, it would reach the host as one the camera
    // never sent.
    if (got < want) return m_bTerminate ? NETDEV_STATUS_OK : NETDEV_STATUS_NO_DATA;
    // A short read has already returned, so this is an announced size of 0: there is nothing to
    // classify, and the next announcement follows.
    if (got == 0) continue;
    const std::span<const uint8_t> frame(m_frame.Data(), got);

    const auto k = stream_readers::ClassifyIcantekHeader(a.header);
    if (k.error) return NETDEV_STATUS_CONNECT_FAILED;
    CODEC_TYPE codec = k.codec;
    ULONG kind = k.kind;
    // Takes the picture size from the first 100 bytes at most, and falls back to the configured
    // size when the probe finds none.
    auto probeMpeg4 = [&] {
      int r = 0, bits = 0, w = 0, h = 0;
      if (netdev::GetMpeg4VideoInfo(frame.first(std::min(frame.size(), kMpeg4ProbeBytes)), &r, &bits, &w, &h) == 1 &&
          w > 0 && h > 0) {
        m_width = w, m_height = h;
      } else {
        m_width = paramWidth, m_height = paramHeight;
      }
    };
    if (k.audioSecondForm) {
      // This header form does not name the audio codec, so the one in the audio parameters is
      // used.
      codec = LoadAudioCodec(m_AudioParams);
    } else if (k.mpeg4SecondForm) {
      // The bytes 00 00 01 B0 open an MPEG-4 visual object sequence, so a fourth byte of B0 marks
      // a key frame whose size can be probed. Anything else is a P frame.
      if (frame.size() > 3 && frame[3] == 0xB0) {
        kind = FRAME_I;
        probeMpeg4();
      } else {
        kind = FRAME_P;
      }
    } else if (k.fromFlags && !k.audio) {
      if (kind != FRAME_I) NETDEV_LOGD("UNKNOWN Type");
      if (codec == CODEC_H264) {
        const bool longStart = frame.size() >= 5 && frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 1;
        // The low five bits are the NAL unit type. After a four-byte start code, 0x67 gives 7 (a
        // sequence parameter set) and 0x65 gives 5 (an IDR slice), both treated as key frames;
        // 0x41 gives 1 and becomes a P frame. This replaces the kind taken from the header flags.
        const int type = (longStart ? frame[4] : frame[0]) & 0x1F;
        kind = (type == 7 || type == 5) ? FRAME_I : FRAME_P;
        if (kind == FRAME_I) {
          int w = 0, h = 0;
          if (netdev::ParseH264NalUnitsForSize(frame, &w, &h) == 0 && w > 0 && h > 0) {
            m_width = w, m_height = h;
          } else {
            m_width = paramWidth, m_height = paramHeight;
          }
        }
      } else if (kind == FRAME_I && codec == CODEC_MPEG4) {
        probeMpeg4();
      } else if (kind == FRAME_I && codec == CODEC_MJPEG) {
        // A key frame whose picture size cannot be read is no JPEG picture the host can take (its
        // bytes are not one, or its size is beyond any): not handed on.
        int segment = 0, w = 0, h = 0;
        if (netdev::GetJpegImageSize(frame, &segment, &w, &h) != 0) continue;
        m_width = w, m_height = h;
      }
    }
    // Unwanted audio is dropped only after its payload has been read, otherwise the search for the
    // next marker would run through audio bytes.
    if (k.audio && !m_bUseAudio) continue;
    // The pointer is into m_frame, which the next pass overwrites.
    DeliverData(codec, kind, static_cast<LONG>(got), rate, m_width, m_height, reinterpret_cast<char*>(m_frame.Data()));
  }
  return NETDEV_STATUS_OK;
}

// ---------------------------------------------------------------------------------------------
// Image values

HRESULT CICanTekDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  return stream_readers::PercentImageRange(property, min, max, step, def);
}

HRESULT CICanTekDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  {
    platform::AutoLock lock(m_csDevice);
    // The result is ignored on purpose of fallback: if no new page arrives, the value stored
    // earlier is returned.
    RefreshSettings();
  }
  *value = (property >= 0 && property <= 4) ? GetProcAmp(property) : 0;
  return S_OK;
}

HRESULT CICanTekDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  static constexpr const char* kKeys[4] = {"Contrast", "Brightness", "Saturation", "Hue"};
  // Also protects the lookup in kKeys, which has exactly four entries in the order of the property
  // numbers.
  if (value < 0 || value > 100 || property < 0 || property > 3) return E_INVALIDARG;
  char prefix[16] = "";
  // Cameras that reported a channel count take the key with a channel prefix: with stream index 2,
  // contrast 50 is sent as Ch2_Contrast=50. Others get the plain key.
  if (m_channelCount) std::snprintf(prefix, sizeof prefix, "Ch%d_", m_VideoParams.streamIndex);
  char request[128];
  std::snprintf(request, sizeof request, "GET /config.cgi?mode=set&%s%s=%d HTTP/1.1", prefix, kKeys[property],
                static_cast<int>(value));
  platform::AutoLock lock(m_csDevice);
  std::vector<char> reply(256);
  char* buffer = reply.data();
  unsigned received = 0, status = 0;
  AdvHttpOperation(1, request, static_cast<unsigned>(reply.size()), &received, &status, &buffer, kSetWaitMs);
  return status == 200 ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// PTZ

HRESULT CICanTekDevice::InitPTZCtrl(int, char* address, int port, char* user, char* password, _tagPTZINFO* info) {
  // A connected device must not go through Connect again, so the login is only tested with
  // Identify on the side. Without a connection, a full Connect is made.
  if (m_bConnected) {
    // Streaming already: identify with the login given; the stream's context and login stay.
    char ip[64] = {};
    // Without an address, the one the stream is connected to is used.
    SockResolveHost(address ? address : m_szIPAddr, ip);
    char model[64] = {};
    bool answered = false;
    int channels = 0;
    if (FAILED(Identify(ip, port, user, password, model, &answered, &channels))) return E_FAIL;
  } else if (FAILED(Connect(this, address, m_nCameraID, port, user, password, 1, CODEC_MPEG4, nullptr))) {
    return E_FAIL;
  }
  netdev::WritePtzInfo(kPtz, ModelName().c_str(), info);
  return S_OK;
}

// Builds the query for one numbered action and succeeds only on status 200. A start looks up the
// command and key in a table; a stop has a fixed query, and the value is ignored.
HRESULT CICanTekDevice::SendPtzCommand(int action, int value, bool start) {
  char query[96];
  if (start) {
    static constexpr struct {
      const char* cmd;
      const char* key;
    } kStart[10] = {{"movecont", "spd"},  {"movecont", "spd"},  {"zoomcont", "dir"},   {"focuscont", "dir"},
                    {"autofocus", "setvalue"}, {"iriscont", "dir"}, {"autoiris", "setvalue"}, {"presetgoto", "id"},
                    {"presetsave", "id"}, {"presetgoto", "id"}};
    if (action < 0 || action > 9) return E_FAIL;
    char text[32];
    // Pan and tilt share one command with a pair of speeds: a value of 5 is sent as "5,0" for
    // action 0 and as "0,5" for action 1.
    if (action == 0) {
      std::snprintf(text, sizeof text, "%d,0", value);
    } else if (action == 1) {
      std::snprintf(text, sizeof text, "0,%d", value);
    } else {
      // Action 7 always goes to preset 95 whatever the value, while action 9 uses the same command
      // with the caller's preset.
      std::snprintf(text, sizeof text, "%d", action == 7 ? 95 : value);
    }
    std::snprintf(query, sizeof query, "cmd=%s&%s=%s", kStart[action].cmd, kStart[action].key, text);
  } else {
    switch (action) {
      // Both axes share this stop, so ending a pan also ends a tilt in progress.
      case 0: case 1: std::snprintf(query, sizeof query, "cmd=movecont&spd=0,0"); break;
      case 2: std::snprintf(query, sizeof query, "cmd=zoomcont&dir=0"); break;
      case 3: std::snprintf(query, sizeof query, "cmd=focuscont&dir=0"); break;
      case 5: std::snprintf(query, sizeof query, "cmd=iriscont&dir=0"); break;
      // Actions 4, 6, 7, 8 and 9 have no stop, so the call fails without sending anything.
      default: return E_FAIL;
    }
  }
  char request[512];
  std::snprintf(request, sizeof request, "GET /ptz.cgi?%s HTTP/1.1\r\nUser-Agent: %s\r\nHost: %s\r\nConnection: Close",
                query, kUserAgent, m_szIPAddr);
  std::vector<char> reply(64);
  char* buffer = reply.data();
  unsigned received = 0, status = 0;
  AdvHttpOperation(1, request, static_cast<unsigned>(reply.size()), &received, &status, &buffer, kPtzWaitMs);
  return status == 200 ? S_OK : E_FAIL;
}

// Blocks the caller for the 300 ms between the two requests plus the time they take. The stop is
// sent even if the start failed, so a movement whose reply was lost still ends. Neither result is
// reported.
void CICanTekDevice::Move(int action, int value, bool start) {
  SendPtzCommand(action, value, start);
  platform::SleepMs(kMoveStopMs);
  SendPtzCommand(action, value, false);
}

// The enter key is sent as a pan to the right that is stopped after 100 ms, and the call blocks
// for that time.
void CICanTekDevice::OSDEnter() {
  PanRight(true);
  platform::SleepMs(100);
  PanRight(false);
}
