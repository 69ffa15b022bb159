// onvif-sim: the simulated ONVIF camera as a program, for the demo and for people: the fake ONVIF
// device (device, media, imaging and event services) with GStreamer's RTSP server behind its stream URI.
//   onvif-sim [--user U --password P] [--digest] [--udp-lost]
// With a login the device asks for a WS-Security UsernameToken (or HTTP Basic; with --digest, HTTP
// Digest alone, answering 401 without it) and the RTSP server for the same login. With --udp-lost the stream URI leads through a relay that sends the server
// every RTP-over-UDP client port as ports nobody reads: a camera behind a firewall that drops its
// datagrams (SETUP and PLAY succeed, nothing arrives; RTP over TCP streams). Prints
// "ready <http port> <rtsp port>" once both listen on 127.0.0.1 (the relay's port with
// --udp-lost); runs until SIGINT or SIGTERM.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "fake_onvif_device.h"
#include "rtsp_peer.h"
#include "udp_losing_relay.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string user, password;
  bool udpLost = false, digest = false;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (k == "--user" && i + 1 < argc) user = argv[++i];
    else if (k == "--password" && i + 1 < argc) password = argv[++i];
    else if (k == "--udp-lost") udpLost = true;
    else if (k == "--digest") digest = true;
    else {
      const bool asked = k == "--help";
      std::fprintf(asked ? stdout : stderr, "usage: onvif-sim [--user U --password P] [--digest] [--udp-lost]\n");
      return asked ? 0 : 2;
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
  std::unique_ptr<netdev_test::UdpLosingRelay> relay;
  int rtspPort = rtsp.Port();
  if (udpLost) {
    relay = std::make_unique<netdev_test::UdpLosingRelay>(rtspPort);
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
  if (!user.empty() && digest) device.RequireDigest(user, password);
  else if (!user.empty()) device.RequireWsSecurity(user, password, /*alsoBasic=*/true);
  std::printf("ready %d %d\n", device.Port(), rtspPort);
  std::fflush(stdout);
  while (!g_stop) pause();
  return 0;
}
