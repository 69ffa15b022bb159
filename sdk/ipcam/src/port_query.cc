// Address resolution, the port query with its clock check, and the stream protocol choice of the
// HTTP-stream and RTSP camera types.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "cam_http_client.h"
#include "cam_socket.h"
#include "dorn_stream.h"
#include "http_stream.h"
#include "icmp_ping.h"
#include "platform/resolve.h"
#include "platform/text.h"
#include "rtsp_client.h"
#include "sdk_settings.h"
#include "talk_channel.h"

namespace {

int SendTimeout() { return CurrentSdkSettings().sendTimeoutMs; }

void SetTalkOperations(CCamRecord* c) {
  c->m_pfnOpenTalk = OpenTalkChannel;
  c->m_pfnSendTalk = SendTalkBlock;
}

bool SendText(SOCKET s, const std::string& text) {
  // A partial send counts as a failure.
  return SendAll(s, text.data(), static_cast<int>(text.size()), SendTimeout()) == static_cast<int>(text.size());
}

// The DDNS service's address, resolved from the configured host name the first time it is needed.
std::string DdnsServiceAddress() {
  // Only a successful lookup is stored, so after a failure the next call tries again. An empty
  // result tells ResolveCameraAddress to treat the host as an ordinary camera.
  std::string address = DdnsAddress();
  if (!address.empty()) return address;
  const std::string host = CurrentSdkSettings().ddnsHost;
  if (host.empty()) return "";
  char resolved[128];
  if (ResolveHostName(host.c_str(), resolved) != 0) return "";
  SetDdnsAddress(resolved);
  return resolved;
}

// Asks GetNetwork.cgi once and takes its ports and paths; the clock check follows. 0, or -7.
int QueryPorts(CCamRecord* c) {
  CCamHttpClient client;
  std::string host, auth;
  {
    // Copied out so that m_lock is not held during the network requests below.
    std::lock_guard<std::mutex> g(c->m_lock);
    host = c->m_szHostIp;
    auth = c->m_szAuth;
  }
  client.SetHost(host.c_str(), c->m_nHttpPort);
  if (client.HttpGet("GetNetwork.cgi") <= 0) return -7;
  const NetworkReply n = ParseNetworkReply(client.GetResponse());
  // A key that the reply lacks leaves the record's present value in place.
  if (n.videoPort) c->m_nVideoPort = *n.videoPort;
  if (n.audioPort) c->m_nAudioPort = *n.audioPort;
  if (n.rtspPort) c->m_nRtspPort = *n.rtspPort;
  if (n.talkPort) {
    // A talk port of its own: the camera talks back through it.
    c->m_nTalkPort = *n.talkPort;
    SetTalkOperations(c);
  }
  {
    std::lock_guard<std::mutex> g(c->m_lock);
    if (n.live1) platform::CopyText(c->m_szStreamPath[0], n.live1->c_str());
    if (n.live2) platform::CopyText(c->m_szStreamPath[1], n.live2->c_str());
    // Without a second live key, the second stream gets the 3GPP path plus an x: "live/gpp"
    // becomes "live/gppx". A path with no room for the x and the terminator leaves the second one
    // as it is.
    if (n.gpp) {
      platform::CopyText(c->m_szStreamPath[2], n.gpp->c_str());
      // A second live path of its own, or the 3GPP one marked for the second stream.
      if (!n.hasLive2Key && n.gpp->size() + 1 < sizeof c->m_szStreamPath[1])
        std::snprintf(c->m_szStreamPath[1], sizeof c->m_szStreamPath[1], "%sx", n.gpp->c_str());
    }
  }

  SOCKET s = INVALID_SOCKET;
  if (!OpenTcp(&s, host.c_str(), c->m_nHttpPort)) return -7;
  if (!SendText(s, "GET /GetTime.cgi HTTP/1.1\r\n\r\n")) {
    CloseTcp(&s);
    return -7;
  }
  // One byte more than is received, and zeroed, so the text is terminated even when all 1024 bytes
  // arrive.
  char reply[1025] = {};
  if (RecvExact(s, reply, 1024, CurrentSdkSettings().receiveTimeoutMs) <= 0) {
    CloseTcp(&s);
    return -7;
  }
  CloseTcp(&s);
  // A reply without a readable time skips the clock check and still counts as success.
  if (const auto camera = ParseLocaltime(reply)) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const int64_t diff = *camera > now ? *camera - now : now - *camera;
    // The difference is absolute and in seconds: a camera 86400 off, exactly a day, is left alone,
    // while one 86401 ahead or behind has its clock set.
    if (diff > 86400) {
      if (!OpenTcp(&s, host.c_str(), c->m_nHttpPort)) return -7;
      char request[256];
      std::snprintf(request, sizeof request, "GET /SetTime.cgi?Localtime=%d HTTP/1.1\r\nAuthorization:Basic %s\r\n\r\n",
                    static_cast<int>(now), auth.c_str());
      const bool sent = SendText(s, request);
      // The answer to SetTime.cgi is not read; only a failed connect or send makes the query fail.
      CloseTcp(&s);
      if (!sent) return -7;
    }
  }
  return 0;
}

int OpenRtspPath(CCamRecord* c, int which) {
  // Replaces any talk port QueryPorts has stored. The operations are installed before the open, so
  // they stay even if it fails, and a later open through m_pfnOpenStream goes to OpenRtsp without
  // another port query.
  c->m_nTalkPort = c->m_nHttpPort;
  SetTalkOperations(c);
  c->m_pfnOpenStream = OpenRtsp;
  c->m_pfnReadVideo = ReadRtspVideo;
  c->m_pfnReadAudio = ReadRtspAudio;
  return OpenRtsp(c, which);
}

}  // namespace

// Text that is already a numeric IPv4 address is copied without a lookup. A null or empty name
// fails with out set to an empty string.
int ResolveHostName(const char* name, char (&out)[128]) {
  out[0] = 0;
  if (!name || !*name) return kCamConnectFailed;
  in_addr ip{};
  if (inet_pton(AF_INET, name, &ip) == 1) {
    platform::CopyText(out, name);
    return 0;
  }
  // The lookup ends within the connect's own limit, whatever the system's resolver would wait.
  const std::optional<in_addr> found =
      platform::ResolveIPv4(name, static_cast<uint32_t>(std::max(CurrentSdkSettings().sendTimeoutMs, 0)));
  if (!found) return kCamConnectFailed;
  return inet_ntop(AF_INET, &*found, out, sizeof out) != nullptr ? 0 : kCamConnectFailed;
}

void BuildCameraAuth(CCamRecord* c) {
  std::lock_guard<std::mutex> g(c->m_lock);
  BuildBasicCredentials(c->m_szUser, c->m_szPassword, c->m_szAuth);
}

int ResolveCameraAddress(CCamRecord* c) {
  // The address is worked out only while m_bFirstFrame is set; otherwise the stored m_szHostIp is
  // just pinged again.
  if (c->m_bFirstFrame) {
    BuildCameraAuth(c);
    std::string address;
    {
      std::lock_guard<std::mutex> g(c->m_lock);
      address = c->m_szAddress;
    }
    char resolved[128];
    if (ResolveHostName(address.c_str(), resolved) != 0) return kCamConnectFailed;
    // A numeric address resolves to its own text and cannot be the service's name, so the service
    // is not looked up for it.
    const std::string ddns = address == resolved ? std::string() : DdnsServiceAddress();
    if (ddns.empty() || ddns != resolved) {
      std::lock_guard<std::mutex> g(c->m_lock);
      platform::CopyText(c->m_szHostIp, resolved);
    } else {
      // The name resolves to the redirect service itself: it tells where the camera is.
      CCamHttpClient client;
      client.SetHost(ddns.c_str(), c->m_nHttpPort);
      char host[kCamHostTextSize];
      {
        std::lock_guard<std::mutex> g(c->m_lock);
        platform::CopyText(host, c->m_szAddress);
      }
      int port = c->m_nHttpPort;
      // host goes in as the configured address and comes back as the redirect's target, which may
      // be a name and is therefore resolved in turn. Address and port are stored only after both
      // steps succeed, so a failed redirect changes neither.
      if (client.ProbeRedirect(host, &port) <= 0) return kCamConnectFailed;
      char target[128];
      if (ResolveHostName(host, target) != 0) return kCamConnectFailed;
      std::lock_guard<std::mutex> g(c->m_lock);
      platform::CopyText(c->m_szHostIp, target);
      c->m_nHttpPort = port;
    }
  }
  if (c->StopCheck()) return kCamStopped;
  const SdkSettingsValues settings = CurrentSdkSettings();
  std::string host;
  {
    std::lock_guard<std::mutex> g(c->m_lock);
    host = c->m_szHostIp;
  }
  return PingCamera(host.c_str(), settings.pingEnabled, static_cast<uint32_t>(settings.pingTimeoutMs));
}

// Chooses the protocol in a fixed order: a shared video and audio port, RTSP for a type 5 camera,
// then, only without capability bit 1, RTSP or separate sockets, and last the HTTP stream on the
// HTTP port. For example, capabilities 2 with an RTSP port and no video port turn any camera into
// type 5.
int QueryPortsAndOpen(CCamRecord* c, int which) {
  if (c->m_bFirstFrame) {
    if (c->StopCheck()) return kCamStopped;
    const int r = QueryPorts(c);
    if (r != 0) return r;
  }
  const uint8_t caps = c->Capabilities();
  const int type = c->m_nCameraType;
  // Only the type and the open operation change here; the read operations already in the record
  // stay.
  if (c->m_nVideoPort != 0 && c->m_nAudioPort == c->m_nVideoPort) {
    c->m_nCameraType = 4;
    c->m_pfnOpenStream = OpenHttpStream;
    return OpenHttpStream(c, which);
  }
  if (type == 5 && (caps & 2) && c->m_nRtspPort != 0) return OpenRtspPath(c, which);
  if (!(caps & 1)) {
    if ((caps & 2) && c->m_nRtspPort != 0) {
      c->m_nCameraType = 5;
      return OpenRtspPath(c, which);
    }
    if (c->m_nVideoPort != 0 || c->m_nAudioPort != 0) {
      const std::string host = [&] {
        std::lock_guard<std::mutex> g(c->m_lock);
        return std::string(c->m_szHostIp);
      }();
      // which 0 opens video and 1 opens audio; any other value succeeds without opening a socket.
      if (which == 0) {
        if (c->StopCheck()) return kCamStopped;
        if (!OpenTcp(&c->m_sockVideo, host.c_str(), c->m_nVideoPort)) return -8;
        // The login is sent as a fixed block of 64 bytes, the text followed by zeros, so the size
        // of this array is part of what goes over the wire.
        char login[64] = {};
        {
          std::lock_guard<std::mutex> g(c->m_lock);
          platform::CopyText(login, c->m_szAuth);
        }
        if (SendAll(c->m_sockVideo, login, sizeof login, SendTimeout()) != static_cast<int>(sizeof login)) {
          CloseTcp(&c->m_sockVideo);
          return -8;
        }
        return 0;
      }
      if (which == 1) {
        if (!c->m_bAudioRun) return kCamStopped;
        return OpenTcp(&c->m_sockAudio, host.c_str(), c->m_nAudioPort) ? 0 : -9;
      }
      return 0;
    }
  }
  // Video and audio now share the HTTP port, so a later call that does not query the ports again
  // takes the shared-port branch above.
  c->m_nCameraType = 4;
  c->m_nVideoPort = c->m_nAudioPort = c->m_nTalkPort = c->m_nHttpPort;
  c->m_pfnOpenStream = OpenHttpStream;
  c->m_pfnReadVideo = ReadVideoGen1;
  c->m_pfnReadAudio = ReadAudioGen1;
  SetTalkOperations(c);
  return OpenHttpStream(c, which);
}
