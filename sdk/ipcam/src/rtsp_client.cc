/*
 * Opens an RTSP session with a camera, receives its RTP packets over UDP or interleaved in the
 * RTSP connection, and turns them into frame records and audio blocks. OpenRtsp comes first, then
 * repeated ReadRtspVideo and ReadRtspAudio calls, then CloseRtspStreams. Video payloads gather in
 * one assembly buffer per camera, from which the extract functions cut finished pictures.
 * m_bFirstFrame ties the paths together: while it is set, predicted MPEG-4 units and audio are
 * held back, and a gap in the video packets sets it again until a key picture clears it.
 */
#include "rtsp_client.h"

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cam_http_client.h"
#include "cam_manager.h"
#include "cam_socket.h"
#include "common/stream_probes.h"
#include "http_stream.h"
#include "platform/datagram.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/udp_loopback.h"
#include "platform/win_time.h"
#include "rtp_jpeg.h"
#include "rtsp_parse.h"
#include "sdk_settings.h"

namespace {

// Upper limit of the assembly, 400 KiB; a picture larger than this cannot be put together.
constexpr size_t kStreamBufferSize = 409600;

int ReceiveTimeout() { return CurrentSdkSettings().receiveTimeoutMs; }
int SendTimeout() { return CurrentSdkSettings().sendTimeoutMs; }

// A partly sent request counts as a failure, because the camera would wait for the rest of it.
bool SendText(SOCKET s, const std::string& text) {
  return SendAll(s, text.data(), static_cast<int>(text.size()), SendTimeout()) == static_cast<int>(text.size());
}

struct Target {
  std::string host, path;
};
// Copies host and path under m_lock, so that the slow network calls run without holding it. The
// stream number is forced into the 16 entries of the path table: -1 reads entry 0 and 20 reads
// entry 15.
Target TargetOf(CCamRecord* c) {
  std::lock_guard<std::mutex> g(c->m_lock);
  const int stream = std::clamp(c->m_nVideoStream.load(), 0, 15);
  return {c->m_szHostIp, c->m_szStreamPath[stream]};
}

// Sends a request and reads its reply header; the header, or empty on failure.
std::string Exchange(CCamRecord* c, const std::string& request, int room = 2048) {
  if (!SendText(c->m_sockRtsp, request)) return {};
  std::string header(static_cast<size_t>(room) + 1, '\0');
  const int n = RecvHeader(c->m_sockRtsp, header.data(), room, ReceiveTimeout());
  // Callers need no separate test for this: RtspReplyOk finds no 200 in an empty header and
  // answers false.
  if (n <= 0) return {};
  header.resize(static_cast<size_t>(n));
  return header;
}

// Each request counts on; the TEARDOWN reuses the last number (the cameras expect it so).
int CSeq(CCamRecord* c) { return ++c->m_wCSeq; }

// A UDP socket bound on the address toward the camera (loopback for a loopback camera).
bool BindUdp(SOCKET* slot, const std::string& host, int port) {
  // Whatever the slot held is closed first, so a repeated open or attempt leaks no socket. The new
  // one is stored only once it is bound; with port 0 the system picks a free port, which LocalPort
  // then tells.
  CloseTcp(slot);
  const SOCKET s = platform::OpenDatagramSocket();
  if (s < 0) return false;
  const in_addr local{host.rfind("127.", 0) == 0 ? htonl(INADDR_LOOPBACK) : htonl(INADDR_ANY)};
  if (!platform::BindIpv4(s, local, static_cast<uint16_t>(port))) {
    close(s);
    return false;
  }
  *slot = s;
  return true;
}

int LocalPort(SOCKET s) { return platform::LocalPort(s); }

// Connecting a datagram socket only fixes its peer: later sends need no address, and datagrams
// from other senders are no longer received.
bool ConnectUdp(SOCKET s, const std::string& host, int port) {
  sockaddr_in a{};
  if (!platform::Ipv4Address(host.c_str(), static_cast<uint16_t>(port), &a)) return false;
  return platform::ConnectDatagram(s, a);
}

// The four local ports of a UDP session: RTP and RTCP for video, then for audio. With no port
// asked, a run of four free ones is found.
bool BindRtpPorts(CCamRecord* c, const std::string& host, int* base) {
  // OpenRtsp stores the base it gets in this same field, so a later open of the camera asks for
  // the same ports again.
  const int asked = c->m_nClientRtpPort;
  for (int attempt = 0; attempt < 32; ++attempt) {
    if (!BindUdp(&c->m_sockVideo, host, asked)) return false;
    const int port = LocalPort(c->m_sockVideo);
    // The run needs three more ports above this one, and 65532 + 3 = 65535 is the last that
    // exists.
    if (port > 0 && port <= 65532) {
      SOCKET probe[3] = {INVALID_SOCKET, INVALID_SOCKET, INVALID_SOCKET};
      bool free = true;
      for (int i = 0; i < 3 && free; ++i) free = BindUdp(&probe[i], host, port + 1 + i);
      // The probes only test the neighbours. They are closed again because OpenRtsp binds base + 1
      // to base + 3 itself later, and a port taken in between makes the open fail there.
      for (SOCKET& p : probe) CloseTcp(&p);
      if (free || asked) {
        *base = port;
        return true;
      }
    }
    if (asked) return true;
    CloseTcp(&c->m_sockVideo);
  }
  return false;
}

// Closes just the one socket named; the others opened so far stay for CloseRtspStreams.
int Fail(CCamRecord* c, SOCKET* slot, int code) {
  CloseTcp(slot);
  (void)c;
  return code;
}

void SetStreamWords(CCamRecord* c, const SdpSummary& sdp) {
  std::lock_guard<std::mutex> g(c->m_infoLock);
  _tagCamStreamInfo& s = c->m_StreamInfo;
  // sdp.video must be set, which ParseSdp ensures. A track without a codec word leaves the earlier
  // one in place.
  if (sdp.video->codec) s.videoCodec = *sdp.video->codec;
  if (sdp.audio) {
    if (sdp.audio->codec) s.audioCodec = *sdp.audio->codec;
    s.sampleRate = sdp.audio->clockRate;
    s.channelCode = sdp.audio->channelCode;
  }
  // A placeholder size until the first picture tells; JPEG pictures carry theirs in the rebuilt
  // frame header, so they report it from the start.
  if (s.videoCodec != 0) {
    std::atomic_ref<int32_t>(s.width).store(722);
    std::atomic_ref<int32_t>(s.height).store(482);
  }
}

// Sequence check of one channel: false when the packet reveals a gap.
bool SequenceOk(CCamRecord* c, int channel, const RtpHeader& h) {
  // Channel numbers are those of the interleaved transport, and the UDP readers use the same ones:
  // 0 for video, 2 for audio.
  RtpChannelState& st = c->m_RtpChannels[channel & 0xFF];
  bool ok = true;
  if (!st.seen) {
    st.seen = true;
    st.ssrc = h.ssrc;
    st.nextSeq = h.sequence;
  } else if (h.sequence != st.nextSeq) {
    // Counting restarts from the packet that arrived, so one loss is reported once: with 101
    // expected, packet 103 gives false and 104 is expected next. A late packet counts as a gap
    // too.
    st.nextSeq = h.sequence;
    ok = false;
  }
  ++st.nextSeq;
  return ok;
}

// Per-thread receive buffer: a datagram or an interleaved packet.
std::vector<uint8_t>& PacketBuffer() {
  // One buffer per thread keeps the video and audio readers apart. Its content lasts only until
  // the next receive on the same thread, and 65536 bytes hold the longest interleaved packet,
  // 65535.
  thread_local std::vector<uint8_t> buffer(65536);
  return buffer;
}

// The assembled video payload of a camera (video thread only).
std::vector<uint8_t>& Assembly(CCamRecord* c) { return c->m_RtpAssembly; }

void Append(CCamRecord* c, const uint8_t* data, size_t n) {
  auto& a = Assembly(c);
  if (a.size() + n > kStreamBufferSize) a.clear();  // never grown past its room: emptied instead
  // After the buffer was emptied the new payload still goes in: 409000 bytes held and 1400 more
  // exceed the limit, so only the 1400 remain. A payload larger than the whole limit is left out.
  if (n <= kStreamBufferSize) a.insert(a.end(), data, data + n);
}

bool IsJpegStream(CCamRecord* c) {
  std::lock_guard<std::mutex> g(c->m_infoLock);
  // Word 4 is what CodecOf gives for MP4V-ES; every other word, 0 and -1 included, takes the JPEG
  // path.
  return c->m_StreamInfo.videoCodec != 4;
}

// Adds a JPEG payload: the rebuilt header on a picture's first fragment, then the scan data; the
// end-of-image marker when the marker packet's picture lacks one. False when refused.
bool AddJpegPayload(CCamRecord* c, const uint8_t* payload, size_t n, bool marker) {
  uint8_t header[kRtpJpegHeaderRoom];
  unsigned length = sizeof header, headerLength = 0;
  if (!ParseRtpJpegHeader(payload, n, header, &length, &headerLength)) return false;
  // A header is rebuilt only for a first fragment, so what is left of an unfinished picture goes
  // before the new one starts.
  if (length) Assembly(c).clear();
  Append(c, header, length);
  Append(c, payload + headerLength, n - headerLength);
  auto& a = Assembly(c);
  // CutJpegPicture accepts a picture only when the buffer ends in FF D9, so without the marker it
  // would wait forever. The test looks at the assembled end, which also finds a marker split over
  // two fragments.
  if (marker && !(a.size() >= 2 && a[a.size() - 2] == 0xFF && a.back() == 0xD9)) {
    const uint8_t eoi[2] = {0xFF, 0xD9};
    Append(c, eoi, 2);
  }
  return true;
}

int ExtractMpeg4(CCamRecord* c) {
  auto& a = Assembly(c);
  for (;;) {
    const Mpeg4Cut cut = CutMpeg4Unit(a);
    // Must come before the unit is taken, since cut.length counts from the first start code: with
    // dropBefore 5 and length 1000, the unit is bytes 0 to 999 after this erase.
    if (cut.dropBefore) a.erase(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut.dropBefore));
    if (cut.kind != Mpeg4Cut::Unit) return 0;
    std::vector<uint8_t> unit(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut.length));
    a.erase(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut.length));
    // A predicted picture builds on earlier ones, so after a start or a loss it is useless until a
    // key unit has come. It is already out of the assembly, and the loop goes on behind it.
    if (cut.frameKind == kFramePredicted && c->m_bFirstFrame) continue;
    const uint64_t ft = platform::NowFileTimeLocal();
    if (cut.frameKind == kFrameKey) {
      c->m_bFirstFrame = false;
      _tagCamStreamInfo info;
      {
        std::lock_guard<std::mutex> g(c->m_infoLock);
        info = c->m_StreamInfo;
      }
      int rate = 0, bits = 0, width = 0, height = 0;
      // Without a usable size in the unit, the size known so far is reported, at first the 722 x
      // 482 placeholder.
      if (netdev::GetMpeg4VideoInfo(unit, &rate, &bits, &width, &height) == 1 && width > 0 && height > 0) {
        info.width = width;
        info.height = height;
      }
      const bool newLine = CheckFrameTime(c, ft);
      if (EmitStreamInfo(c, info, newLine, ft) && cut.hasConfig) {
        const std::vector<uint8_t> config = Mpeg4ConfigOf(unit);
        // Mpeg4ConfigOf returns at most 128 bytes; m_byMpeg4Config must have room for that many.
        std::memcpy(c->m_byMpeg4Config, config.data(), config.size());
        c->m_nMpeg4ConfigLen = static_cast<int>(config.size());
      }
    }
    CamFrameRecord* r = AllocFrameRecord(cut.frameKind, static_cast<uint32_t>(unit.size()), static_cast<uint32_t>(ft),
                                         static_cast<uint32_t>(ft >> 32), unit.data());
    if (!r) continue;
    // The pointer is loaded once, so ClearFrameHooks on another thread cannot make it null between
    // the test and the call. The hook sees the record before it is delivered.
    if (const CamFrameHookFn hook = c->m_pfnOnVideoFrame.load()) hook(c, r);
    DeliverFrameRecord(c, r);
  }
}

int ExtractJpeg(CCamRecord* c) {
  auto& a = Assembly(c);
  for (;;) {
    const JpegCut cut = CutJpegPicture(a);
    // Drop removes stray bytes in front of a picture and looks again; each round shortens the
    // buffer, so the loop ends.
    if (cut.kind == JpegCut::Drop) {
      a.erase(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut.bytes));
      continue;
    }
    if (cut.kind == JpegCut::NeedMore) return 0;
    const uint64_t ft = platform::NowFileTimeLocal();
    int segment = 0, width = 0, height = 0;
    const bool sized = netdev::GetJpegImageSize(std::span<const uint8_t>(a.data(), cut.bytes), &segment, &width, &height) == 0;
    _tagCamStreamInfo info;
    {
      std::lock_guard<std::mutex> g(c->m_infoLock);
      info = c->m_StreamInfo;
    }
    if (sized) {
      info.width = width;
      info.height = height;
    }
    // Every JPEG picture stands alone, so any complete one ends the wait that holds back audio.
    const bool first = c->m_bFirstFrame;
    if (first) c->m_bFirstFrame = false;
    EmitStreamInfo(c, info, first, ft);
    // The last picture's size plus 512 bytes, within the buffer limit: 30000 gives 30512.
    c->m_nJpegReadSize = static_cast<int>(std::min<size_t>(cut.bytes + 512, kStreamBufferSize));
    CamFrameRecord* r = AllocFrameRecord(kFrameKey, static_cast<uint32_t>(cut.bytes), static_cast<uint32_t>(ft),
                                         static_cast<uint32_t>(ft >> 32), a.data());
    // Taken out after the record is made from these bytes, but before the null check: if it stayed
    // after a failed allocation, the same picture would be cut again without end.
    a.erase(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut.bytes));
    if (!r) continue;
    if (const CamFrameHookFn hook = c->m_pfnOnJpegFrame.load()) hook(c, r);
    DeliverFrameRecord(c, r);
  }
}

void MaybeReport(CCamRecord* c, SOCKET rtcp, uint32_t& last, bool& sent) {
  if (rtcp == INVALID_SOCKET) return;
  // The first report goes out at once, later ones no sooner than a receive timeout apart and only
  // when a packet arrives. With 5000 ms, packets at 0, 3000 and 5000 ms cause reports at 0 and
  // 5000. The sent flag is needed because last means nothing before the first report.
  if (sent && platform::TicksSince(last) < static_cast<uint32_t>(ReceiveTimeout())) return;
  const std::vector<uint8_t> rr = UdpReceiverReport();
  platform::SendDatagram(rtcp, rr.data(), rr.size());
  last = platform::GetTickCount();
  sent = true;
}

int ReadUdpVideo(CCamRecord* c) {
  auto& buf = PacketBuffer();
  const bool jpeg = IsJpegStream(c);
  for (;;) {
    const int n = RecvSome(c->m_sockVideo, buf.data(), static_cast<int>(buf.size()), ReceiveTimeout());
    // 12 bytes of fixed RTP header and at least one more; a timeout or socket error ends here as
    // well.
    if (n < 13) {
      Assembly(c).clear();
      return -8;
    }
    const std::span<const uint8_t> packet(buf.data(), static_cast<size_t>(n));
    const auto h = ParseRtpHeader(packet);
    if (!h) {
      // More CSRC words than the packet holds: dropped, and video waits for the next key frame.
      Assembly(c).clear();
      c->m_bFirstFrame = true;
      return 0;
    }
    if (!SequenceOk(c, 0, *h)) c->m_bFirstFrame = true;
    MaybeReport(c, c->m_sockVideoRtcp, c->m_tickLastRtcpVideo, c->m_bRtcpVideoSent);
    const uint8_t* payload = packet.data() + h->payloadOffset;
    const size_t length = packet.size() - h->payloadOffset;
    // A JPEG fragment is handed on singly, and ExtractJpeg asks for more until the picture is
    // whole. MPEG-4 packets are gathered below up to the marker.
    if (jpeg) {
      if (!AddJpegPayload(c, payload, length, h->marker)) {
        Assembly(c).clear();
        return -8;
      }
      return 0;
    }
    Append(c, payload, length);
    // The loop does not look for a stop request itself; ReadRtspVideo does so after the return.
    if (h->marker) return 0;
  }
}

// Reads one interleaved packet: 0 handled, -8 on a broken connection.
int ReadInterleaved(CCamRecord* c, bool* videoData) {
  *videoData = false;
  uint8_t prefix[4];
  const int timeout = ReceiveTimeout();
  // Each packet is preceded by '$', the channel and a big-endian length: 24 00 05 78 announces
  // 1400 bytes on channel 0. Any other first byte means the position in the stream is lost, which
  // only a new connection mends.
  if (RecvExact(c->m_sockRtsp, prefix, 4, timeout) != 4 || prefix[0] != '$') {
    Assembly(c).clear();
    return -8;
  }
  const int channel = prefix[1];
  const size_t length = static_cast<size_t>(prefix[2] << 8 | prefix[3]);
  auto& buf = PacketBuffer();
  if (length && RecvExact(c->m_sockRtsp, buf.data(), static_cast<int>(length), timeout) != static_cast<int>(length)) {
    Assembly(c).clear();
    return -8;
  }
  const std::span<const uint8_t> packet(buf.data(), length);
  if (channel == 1) {
    // The camera's report on the video track: answered with one of ours.
    RtpChannelState& st = c->m_RtpChannels[1];
    if (!st.seen && length >= 12) {
      st.seen = true;
      st.ssrc = uint32_t{packet[8]} << 24 | uint32_t{packet[9]} << 16 | uint32_t{packet[10]} << 8 | packet[11];
    }
    char host[276] = {};
    // One byte less than the array, so the name stays terminated even when it is cut.
    gethostname(host, sizeof host - 1);
    const std::vector<uint8_t> rr = InterleavedReceiverReport(st.ssrc, c->m_RtpChannels[0].ssrc, host);
    SendAll(c->m_sockRtsp, rr.data(), static_cast<int>(rr.size()), SendTimeout());
    return 0;
  }
  if (channel != 0 && channel != 2) return 0;  // other channels carry nothing we use
  const auto h = ParseRtpHeader(packet);
  if (!h) {
    // A length too short for the packet's own CSRC words: dropped; video waits for a key frame.
    if (channel == 0) {
      Assembly(c).clear();
      c->m_bFirstFrame = true;
    }
    return 0;
  }
  // SequenceOk stands first so that the audio channel's count moves on too; an audio gap has no
  // further effect here, and the packet is still delivered.
  if (!SequenceOk(c, channel, *h) && channel == 0) c->m_bFirstFrame = true;
  const uint8_t* payload = packet.data() + h->payloadOffset;
  const size_t n = packet.size() - h->payloadOffset;
  if (channel == 2) {
    // Sound starts only once a key picture has been seen.
    if (!c->m_bFirstFrame) DeliverData(c, kFrameAudio, payload, static_cast<uint32_t>(n), platform::NowFileTimeLocal());
    return 0;
  }
  *videoData = true;
  if (IsJpegStream(c)) {
    if (!AddJpegPayload(c, payload, n, h->marker)) {
      Assembly(c).clear();
      return -8;
    }
  } else {
    Append(c, payload, n);
  }
  return 0;
}

}  // namespace

int OpenRtsp(CCamRecord* c, int which) {
  if (which == 1) return 0;
  {
    std::lock_guard<std::mutex> g(c->m_infoLock);
    c->m_StreamInfo.frameRate = 30.0;
  }
  if (c->StopCheck()) return kCamStopped;
  const Target t = TargetOf(c);
  if (!OpenTcp(&c->m_sockRtsp, t.host.c_str(), c->m_nRtspPort)) return -8;
  // Bytes left from an earlier connection would otherwise be joined to the first picture of this
  // one.
  Assembly(c).clear();
  char request[1024];
  std::snprintf(request, sizeof request, "DESCRIBE rtsp://%s/%s RTSP/1.0\r\nCSeq: %d\r\n\r\n", t.host.c_str(),
                t.path.c_str(), CSeq(c));
  std::string header = Exchange(c, request);
  if (!RtspReplyOk(header)) return Fail(c, &c->m_sockRtsp, -8);
  const auto length = ContentLengthOf(header);
  if (length) {
    // Bounds the allocation before the length the camera gave is used.
    if (*length > 65536) return Fail(c, &c->m_sockRtsp, -8);
    std::string body(static_cast<size_t>(*length), '\0');
    if (*length && RecvExact(c->m_sockRtsp, body.data(), static_cast<int>(*length), ReceiveTimeout()) !=
                       static_cast<int>(*length))
      return Fail(c, &c->m_sockRtsp, -8);
    const auto sdp = ParseSdp(body);
    if (!sdp) return Fail(c, &c->m_sockRtsp, -8);
    platform::CopyText(c->m_szVideoControl, sdp->video->control.c_str());
    // An empty name stands for no audio: the steps below test its first character before setting
    // up or connecting the audio track.
    platform::CopyText(c->m_szAudioControl, sdp->audio ? sdp->audio->control.c_str() : "");
    SetStreamWords(c, *sdp);
  }
  const bool udp = c->m_bRtpOverUdp;
  int base = 0;
  if (udp) {
    if (!BindRtpPorts(c, t.host, &base)) return Fail(c, &c->m_sockRtsp, -8);
    c->m_nClientRtpPort = base;
    std::snprintf(request, sizeof request,
                  "SETUP rtsp://%s/%s/%s RTSP/1.0\r\nCSeq: %d\r\nTransport: RTP/AVP/UDP;unicast;client_port=%d\r\n\r\n",
                  t.host.c_str(), t.path.c_str(), c->m_szVideoControl, CSeq(c), base);
  } else {
    std::snprintf(request, sizeof request,
                  "SETUP rtsp://%s/%s/%s RTSP/1.0\r\nCSeq: %d\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0\r\n\r\n",
                  t.host.c_str(), t.path.c_str(), c->m_szVideoControl, CSeq(c));
  }
  header = Exchange(c, request);
  const auto session = RtspSessionOf(header);
  // The session id is as necessary as the 200, since the later SETUP, PLAY and TEARDOWN requests
  // carry it.
  if (!RtspReplyOk(header) || !session) return Fail(c, &c->m_sockRtsp, -8);
  platform::CopyText(c->m_szRtspSession, session->c_str());
  int videoServerPort = 0, audioServerPort = 0;
  if (udp) {
    const auto port = RtspServerPortOf(header);
    if (!port) return Fail(c, &c->m_sockRtsp, -8);
    videoServerPort = *port;
    c->m_nVideoPort = videoServerPort;
    // RTCP runs one port above RTP on both sides, here from base + 1 to the camera's port + 1.
    if (!BindUdp(&c->m_sockVideoRtcp, t.host, base + 1) || !ConnectUdp(c->m_sockVideoRtcp, t.host, videoServerPort + 1))
      return Fail(c, &c->m_sockVideoRtcp, -8);
  }
  if (c->StopCheck()) return kCamStopped;
  if (c->m_szAudioControl[0]) {
    if (udp) {
      if (!BindUdp(&c->m_sockAudio, t.host, base + 2)) return Fail(c, &c->m_sockAudio, -9);
      std::snprintf(request, sizeof request,
                    "SETUP rtsp://%s/%s/%s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\nTransport: "
                    "RTP/AVP/UDP;unicast;client_port=%d-%d\r\n\r\n",
                    t.host.c_str(), t.path.c_str(), c->m_szAudioControl, CSeq(c), c->m_szRtspSession, base + 2,
                    base + 3);
    } else {
      // Channel 2 is the number ReadInterleaved takes for audio, as it takes 0 for video.
      std::snprintf(request, sizeof request,
                    "SETUP rtsp://%s/%s/%s RTSP/1.0\r\nSession: %s\r\nCSeq: %d\r\nTransport: "
                    "RTP/AVP/TCP;unicast;interleaved=2\r\n\r\n",
                    t.host.c_str(), t.path.c_str(), c->m_szAudioControl, c->m_szRtspSession, CSeq(c));
    }
    header = Exchange(c, request);
    if (!RtspReplyOk(header)) return Fail(c, &c->m_sockRtsp, -8);
    if (udp) {
      const auto port = RtspServerPortOf(header);
      if (!port) return Fail(c, &c->m_sockRtsp, -8);
      audioServerPort = *port;
      c->m_nAudioPort = audioServerPort;
      if (!BindUdp(&c->m_sockAudioRtcp, t.host, base + 3) ||
          !ConnectUdp(c->m_sockAudioRtcp, t.host, audioServerPort + 1))
        return Fail(c, &c->m_sockAudioRtcp, -9);
    }
    if (c->StopCheck()) return kCamStopped;
  }
  std::snprintf(request, sizeof request, "PLAY rtsp://%s/%s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\n\r\n",
                t.host.c_str(), t.path.c_str(), CSeq(c), c->m_szRtspSession);
  header = Exchange(c, request);
  if (!RtspReplyOk(header)) return Fail(c, &c->m_sockRtsp, -8);
  if (udp) {
    // The RTP sockets have been bound since before their SETUP, so packets the camera sends right
    // after PLAY already queue in them while the peer is being set.
    if (!ConnectUdp(c->m_sockVideo, t.host, videoServerPort)) return Fail(c, &c->m_sockVideo, -8);
    if (c->m_szAudioControl[0] && !ConnectUdp(c->m_sockAudio, t.host, audioServerPort))
      return Fail(c, &c->m_sockAudio, -8);
  }
  // Lets the first packet of each track trigger a receiver report at once.
  c->m_bRtcpVideoSent = c->m_bRtcpAudioSent = false;
  return 0;
}

int ReadRtspVideo(CCamRecord* c) {
  if (c->m_bRtpOverUdp) {
    const int r = ReadUdpVideo(c);
    if (r != 0) return r;
  } else {
    bool video = false;
    const int r = ReadInterleaved(c, &video);
    if (r != 0) return r;
    // Reports and audio add nothing to the assembly, so there is nothing to cut after them.
    if (!video) return c->StopCheck() ? kCamStopped : 0;
  }
  if (c->StopCheck()) return kCamStopped;
  return IsJpegStream(c) ? ExtractJpeg(c) : ExtractMpeg4(c);
}

int ReadRtspAudio(CCamRecord* c) {
  if (!c->m_bRtpOverUdp || c->m_sockAudio == INVALID_SOCKET) {
    // Interleaved audio is delivered by ReadInterleaved on the video path; the pause keeps a
    // caller that loops on this function from spinning.
    platform::SleepMs(20);
    return 0;
  }
  auto& buf = PacketBuffer();
  const int n = RecvSome(c->m_sockAudio, buf.data(), 65536, ReceiveTimeout());
  if (n < 13) return -9;
  const auto h = ParseRtpHeader(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
  if (!h) return 0;  // dropped
  // A gap does not hold video back here: only the packet that shows it is left out.
  if (!SequenceOk(c, 2, *h)) return 0;
  // Comes after the sequence check, so the expected number keeps up while audio is held back and
  // the first packet let through is not taken for a gap. The audio receiver reports wait as well.
  if (c->m_bFirstFrame) return 0;
  MaybeReport(c, c->m_sockAudioRtcp, c->m_tickLastRtcpAudio, c->m_bRtcpAudioSent);
  DeliverData(c, kFrameAudio, buf.data() + h->payloadOffset, static_cast<uint32_t>(n - h->payloadOffset),
              platform::NowFileTimeLocal());
  return 0;
}

void CloseRtspStreams(CCamRecord* c) {
  // Has to happen before the sockets are closed, as the request travels over the control
  // connection.
  if (c->m_nCameraType == 5 && c->m_sockRtsp != INVALID_SOCKET) {
    const Target t = TargetOf(c);
    char request[512];
    std::snprintf(request, sizeof request, "TEARDOWN rtsp://%s/%s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\n\r\n\r\n",
                  t.host.c_str(), t.path.c_str(), c->m_wCSeq, c->m_szRtspSession);
    // The answer is read but not waited for long: the camera is going away either way.
    if (SendText(c->m_sockRtsp, request)) {
      char reply[513] = {};
      // Waits 2000 ms at most: a timeout of 5000 becomes 2000, while 800 stays 800.
      RecvHeader(c->m_sockRtsp, reply, 512, std::min(ReceiveTimeout(), 2000));
    }
  }
  for (SOCKET* s : {&c->m_sockVideoRtcp, &c->m_sockAudioRtcp, &c->m_sockVideo, &c->m_sockAudio, &c->m_sockRtsp,
                    &c->m_sockCommand})
    CloseTcp(s);
  // The talk socket has a lock of its own, so it is not closed while another holder of that lock
  // is using it.
  std::lock_guard<std::mutex> talk(c->m_talkLock);
  CloseTcp(&c->m_sockTalk);
}

// To be called between sessions, since OpenRtsp does not do it: with old numbers kept, the first
// packet of a new session would look like a gap.
void ClearRtpChannels(CCamRecord* c) {
  for (RtpChannelState& st : c->m_RtpChannels) {
    st.seen = false;
    st.ssrc = 0;
    st.nextSeq = 0;
  }
}

// A reader that has already loaded a hook may still call it after this returns, so the hook's code
// must outlive that call.
void ClearFrameHooks(CCamRecord* c) {
  c->m_pfnOnVideoFrame = nullptr;
  c->m_pfnOnJpegFrame = nullptr;
}
