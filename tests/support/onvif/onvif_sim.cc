// onvif-sim: the simulated ONVIF camera as a program, for the demo and for people: the fake ONVIF
// device (device, media, imaging and event services) with GStreamer's RTSP server behind its stream URI.
//   onvif-sim [--user U --password P] [--udp-lost]
// With a login the device asks for a WS-Security UsernameToken (or HTTP Basic) and the RTSP server
// for the same login. With --udp-lost the stream URI leads through a relay that sends the server
// every RTP-over-UDP client port as ports nobody reads: a camera behind a firewall that drops its
// datagrams (SETUP and PLAY succeed, nothing arrives; RTP over TCP streams). Prints
// "ready <http port> <rtsp port>" once both listen on 127.0.0.1 (the relay's port with
// --udp-lost); runs until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "fake_onvif_device.h"
#include "netdev_test/scripted_tcp_server.h"
#include "rtsp_peer.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// A socket of 127.0.0.1 bound to a port the system picks; its port, or 0.
int BindLoopback(int fd) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
    return 0;
  return ntohs(a.sin_port);
}

// The RTSP relay of --udp-lost: every "client_port=a-b" a client sends becomes the two ports of
// sockets that are never read, so the server's datagrams never reach the client. Each connection
// runs on the scripted server's threads, which it joins when it goes.
class UdpLosingRelay {
 public:
  explicit UdpLosingRelay(int upstreamPort)
      : m_upstream(upstreamPort),
        m_lostPorts(BindSinks(m_sinks)),
        m_server([this](netdev_test::TcpConnection& c) { Relay(c); }) {}
  ~UdpLosingRelay() {
    for (int fd : m_sinks)
      if (fd >= 0) ::close(fd);
  }
  int Port() const { return m_server.Port(); }

 private:
  void Relay(netdev_test::TcpConnection& client) {
    const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(m_upstream));
    if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (up >= 0) ::close(up);
      return;
    }
    // The server's side goes back unchanged on a thread of its own; it ends when either side closes.
    std::thread back([&] {
      char buf[65536];
      for (;;) {
        const ssize_t n = ::recv(up, buf, sizeof buf, 0);
        if (n <= 0 || !client.Send(std::string_view(buf, static_cast<size_t>(n)))) break;
      }
      client.Drop();
    });
    for (;;) {
      std::string bytes;
      const int n = client.ReceiveSome(&bytes, 1000);
      if (n < 0) break;
      if (n == 0) continue;
      Rewrite(&bytes);
      if (::send(up, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) break;
    }
    ::shutdown(up, SHUT_RDWR);
    back.join();
    ::close(up);
  }
  static std::string BindSinks(int* sinks) {
    for (int i = 0; i < 2; ++i) sinks[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return std::to_string(BindLoopback(sinks[0])) + "-" + std::to_string(BindLoopback(sinks[1]));
  }
  // A request is written whole by the clients here, so the key never straddles two receives.
  void Rewrite(std::string* bytes) const {
    static const std::string kKey = "client_port=";
    for (size_t at = bytes->find(kKey); at != std::string::npos; at = bytes->find(kKey, at)) {
      at += kKey.size();
      size_t end = at;
      while (end < bytes->size() && ((*bytes)[end] == '-' || ((*bytes)[end] >= '0' && (*bytes)[end] <= '9'))) ++end;
      bytes->replace(at, end - at, m_lostPorts);
    }
  }

  int m_upstream;
  int m_sinks[2] = {-1, -1};
  std::string m_lostPorts;
  // Last: its threads run Relay, which reads the members above.
  netdev_test::ScriptedTcpServer m_server;
};
}  // namespace

int main(int argc, char** argv) {
  std::string user, password;
  bool udpLost = false;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (k == "--user" && i + 1 < argc) user = argv[++i];
    else if (k == "--password" && i + 1 < argc) password = argv[++i];
    else if (k == "--udp-lost") udpLost = true;
    else {
      std::fprintf(stderr, "usage: onvif-sim [--user U --password P] [--udp-lost]\n");
      return 2;
    }
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);

  netdev_test::RtspPeerOptions rtspOptions;
  rtspOptions.user = user;
  rtspOptions.password = password;
  netdev_test::RtspPeer rtsp(rtspOptions);
  std::string error;
  if (!rtsp.Start(&error)) {
    std::fprintf(stderr, "onvif-sim: the RTSP server did not start: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<UdpLosingRelay> relay;
  int rtspPort = rtsp.Port();
  if (udpLost) {
    relay = std::make_unique<UdpLosingRelay>(rtspPort);
    rtspPort = relay->Port();
    if (!rtspPort) {
      std::fprintf(stderr, "onvif-sim: the relay did not start\n");
      return 1;
    }
  }
  netdev_test::FakeOnvifDevice device;
  netdev_test::FakeOnvifIdentity id;
  id.manufacturer = "Simulated ONVIF";
  id.model = "SIM-1";
  // As many cameras do, the stream URI names an address of the camera's own network.
  id.streamUri = "rtsp://192.0.2.10:" + std::to_string(rtspPort) + "/h264";
  id.profiles = {{"MainStream", "Profile_1", "H264", 320, 240, 25, "5.0"},
                 {"SubStream", "Profile_2", "H264", 320, 240, 25, "3.0"}};
  device.SetIdentity(id);
  // The services the canned replies serve (media 1.0 only), so a driver that asks for them gets
  // an answer instead of a fault.
  device.On("GetServices", [&device](const netdev_test::SoapRequestRecord&) {
    const std::string base = "http://127.0.0.1:" + std::to_string(device.Port()) + "/onvif/";
    std::string body = "<tds:GetServicesResponse>";
    const std::pair<const char*, const char*> services[] = {
        {"http://www.onvif.org/ver10/device/wsdl", "device_service"},
        {"http://www.onvif.org/ver10/media/wsdl", "media_service"},
        {"http://www.onvif.org/ver20/imaging/wsdl", "imaging_service"},
        {"http://www.onvif.org/ver10/events/wsdl", "event_service"},
        {"http://www.onvif.org/ver20/ptz/wsdl", "ptz_service"}};
    for (const auto& [ns, path] : services)
      body += std::string("<tds:Service><tds:Namespace>") + ns + "</tds:Namespace><tds:XAddr>" + base + path +
              "</tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>0</tt:Minor></tds:Version></tds:Service>";
    return netdev_test::FakeOnvifDevice::Ok(body + "</tds:GetServicesResponse>");
  });
  // Pull-point events; a pull without news is held two seconds, as cameras hold it for a while.
  device.ServeEvents(2000);
  if (!user.empty()) device.RequireWsSecurity(user, password, /*alsoBasic=*/true);
  std::printf("ready %d %d\n", device.Port(), rtspPort);
  std::fflush(stdout);
  while (!g_stop) pause();
  return 0;
}
