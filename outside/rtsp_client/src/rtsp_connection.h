// The client's own RTSP connection for RTP over TCP: the requests (OPTIONS, DESCRIBE, SETUP, PLAY,
// keep-alive, TEARDOWN, with Basic or Digest logins) and the interleaved stream read in large
// receives and split into packets here. libavformat's SDP demuxer depacketises what it yields
// (custom I/O, one packet a read), where its RTSP demuxer would read each packet in three small
// reads, each a poll and a receive.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

#include "platform/fd.h"
#include "rtsp_wire.h"

namespace rtsp_client {

class RtspConnection {
 public:
  // Returned where the stream needs libavformat's own RTSP demuxer (a redirect, a server of a
  // kind that demuxer treats apart, media this connection cannot route).
  static constexpr int kUseDemuxer = 1;

  // `interrupt` ends every wait (its deadline, or the session stopping).
  explicit RtspConnection(AVIOInterruptCB interrupt);
  ~RtspConnection();  // closes the socket; no TEARDOWN
  RtspConnection(const RtspConnection&) = delete;
  RtspConnection& operator=(const RtspConnection&) = delete;

  // Connects to the URL's server (its login, if any, answers a 401) and sends OPTIONS and
  // DESCRIBE. 0 with the description in Sdp(), kUseDemuxer (also for a host with no IPv4
  // address), or an AVERROR.
  int Describe(const std::string& url, bool video, bool audio);
  const std::string& Sdp() const { return m_sdp; }
  const SdpSummary& Media() const { return m_media; }

  // SETUP of every described medium, media i on channels 2i and 2i+1 unless the server names
  // others. 0 or an AVERROR.
  int Setup();
  int Play();
  // For the demuxer's I/O: the description, then end of file until StartPackets, then one RTP or
  // RTCP packet per call (an AVERROR when the connection ends, fails or the interrupt fires).
  int Read(uint8_t* buf, int size);
  void StartPackets() { m_feed = 2; }
  // The RTP packet the last Read gave: its medium (index in Media().media), its marker bit and the
  // first bytes of its payload (enough for a fragment's header); medium -1 when that Read gave
  // none (an RTCP packet, an error).
  struct LastRtp {
    int medium = -1;
    bool marker = false;
    uint8_t payload[3] = {};
    size_t payloadSize = 0;  // of those bytes
  };
  const LastRtp& Last() const { return m_last; }
  // Whether RTP packets of the medium were lost since the last call: a packet of its payload type
  // whose sequence number is not the one after its predecessor's, or that comes from another
  // source. A burst of garbage in the interleaved stream makes such a gap, its bytes taken for a
  // frame that swallows the packets after it.
  bool TakeLoss(int medium);
  // TEARDOWN sent, no reply awaited (as far as the interrupt lets the request out).
  void Teardown();

 private:
  int Connect(const std::string& host, int port);
  int Send(const std::string& bytes);
  int Receive();
  int Request(const std::string& method, const std::string& uri, const std::string& extra, RtspMessage& reply);
  std::string RequestText(const std::string& method, const std::string& uri, const std::string& extra);
  void Answer(const RtspMessage& request);
  int KeepAliveIfDue();
  void NoteRtp(int medium, std::span<const uint8_t> packet);
  bool Interrupted() const;

  AVIOInterruptCB m_interrupt;
  platform::UniqueFd m_fd;
  InterleavedBuffer m_in;
  std::string m_uri;  // the URL without its login
  std::string m_user;
  std::string m_password;
  AuthChallenge m_challenge;
  unsigned m_nonceCount = 0;
  int m_cseq = 0;
  bool m_getParameter = false;  // the server lists GET_PARAMETER: the keep-alive request
  std::string m_session;
  int m_timeoutS = 60;
  int64_t m_lastRequestMs = 0;
  std::string m_sdp;
  SdpSummary m_media;
  struct Route {
    int rtp = -1;
    int rtcp = -1;
    int payloadType = -1;
    bool seenRtp = false;
    uint8_t ssrc[4] = {};
    // The sequence of the medium's RTP packets.
    bool sequenced = false;
    uint16_t nextSequence = 0;
    uint32_t sequenceSource = 0;
    bool lost = false;
  };
  std::vector<Route> m_routes;
  int m_feed = 0;  // Read: 0 the description, 1 its end, 2 packets
  LastRtp m_last;
};

}  // namespace rtsp_client
