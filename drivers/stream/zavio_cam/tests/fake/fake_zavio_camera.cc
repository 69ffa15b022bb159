/*
 * Plays the camera's side of the driver's traffic out of one ZavioConfig. Page handlers answer the
 * parameter requests, while a connection script on a separate port answers a push request with the
 * configured status line, body and repeated parts. Handlers and script share the config and the
 * named stream port or the request log under one mutex. The static builders make the bytes a test
 * puts into the config before it constructs the camera.
 */
#include "fake_zavio_camera.h"

#include <cstdint>

#include "netdev_test/fake_media.h"

namespace fakes {

FakeZavioCamera::FakeZavioCamera(ZavioConfig config) : m_config(std::move(config)) {
  m_push = std::make_unique<netdev_test::ScriptedTcpServer>([this](netdev_test::TcpConnection& c) {
    std::string request;
    // A request whose blank line does not arrive ends the script here, with nothing recorded and
    // nothing sent.
    if (!c.ReceiveUntil("\r\n\r\n", &request, 10000)) return;
    ZavioConfig cfg;
    {
      // The config is copied so that the sends and waits below run without the mutex, which the
      // page handlers need as well.
      std::lock_guard<std::mutex> g(m_mutex);
      m_streamRequests.push_back(request);
      cfg = m_config;
    }
    // Just the status line gets its line end here; streamBody has to bring the rest of the header,
    // as StreamHead() does, and its blank line.
    bool open = c.Send(cfg.streamStatus + "\r\n" + cfg.streamBody);
    int faultsSeen = 0;
    // The wait for a drop is also the gap between repeats, so a connection that goes away ends the
    // loop. faultsSeen is local, which gives each connection its own count.
    while (open && !cfg.repeated.empty() && !c.WaitForDrop(cfg.repeatGapMs))
      open = c.Send(m_fault.Next(cfg.repeated, &faultsSeen));
    if (open && !cfg.closeStream) c.WaitForDrop();
  });
  m_cam.Http().RequireBasic(m_config.user, m_config.password);
  m_cam.SetPage("/cgi-bin/view/param", [this](const netdev_test::HttpRequestRecord& r) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (r.query.find("group=General.Brand.ProdNbr") != std::string::npos)
      return netdev_test::TextReply("root.General.Brand.ProdNbr=" + m_config.product + "\r\n");
    if (r.query.find("group=Audio&group=Image&group=General.Network") != std::string::npos)
      return netdev_test::TextReply(Params());
    if (r.query.find("group=ImageSource.I0.Sensor") != std::string::npos) return netdev_test::TextReply(m_config.sensor);
    return netdev_test::HttpReply{404, "Not Found"};
  });
  m_cam.SetPage("/cgi-bin/operator/param", [this](const netdev_test::HttpRequestRecord& r) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (r.query == "action=list&group=PTZ.Speed")
      return netdev_test::TextReply("root.PTZ.Speed.PanSpeed=30\r\nroot.PTZ.Speed.TiltSpeed=40\r\n");
    if (r.query == "action=list&group=PTZ.PresetPos") return netdev_test::TextReply(m_config.presets);
    // An update is answered OK but changes nothing in m_config, so a later sensor listing still
    // returns the configured values.
    return netdev_test::TextReply("OK\r\n");
  });
  m_cam.SetPage("/cgi-bin/operator/ptzset", "OK\r\n");
  m_cam.SetPage("/cgi-bin/operator/ptzconfig", "OK\r\n");
}

FakeZavioCamera::~FakeZavioCamera() { m_push.reset(); }

void FakeZavioCamera::NameStreamPort(int port) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_namedStreamPort = port;
}

// Runs with m_mutex already held by the page handler; std::mutex is not recursive, so locking here
// as well would be an error. Both viewer ports carry the same number because one push server
// stands behind both.
std::string FakeZavioCamera::Params() {
  const std::string port = std::to_string(m_namedStreamPort ? m_namedStreamPort : m_push->Port());
  return "root.Audio.AudioSource.A0.AudioEncoding=" + m_config.audioEncoding +
         "\r\nroot.Image.I0.Appearance.Resolution=" + m_config.resolution +
         "\r\nroot.Image.I0.Stream.FPS=15\r\nroot.General.Network.UPnP.NATTraversal.HTTPViewerPort=" + port +
         "\r\nroot.General.Network.UPnP.NATTraversal.HTTPViewerPort2=" + port +
         "\r\nroot.General.Network.RTSP.Enabled=" + std::to_string(m_config.rtspEnabled) +
         "\r\nroot.General.Network.RTSP.R0.Port=" + std::to_string(m_config.rtspPort) + "\r\n";
}

std::vector<std::string> FakeZavioCamera::StreamRequests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_streamRequests;
}

std::string FakeZavioCamera::StreamHead() {
  return "Content-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n";
}

// Content-Length counts the body alone: a 700-byte body is announced as 700 and followed by two
// more bytes of line end.
std::string FakeZavioCamera::Part(const std::string& type, const std::string& body) {
  return "--myboundary\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body + "\r\n";
}

// Width and height go into 13-bit fields, so 8191 is the largest of either; the single one-bits
// around them are marker bits of the MPEG-4 syntax.
std::string FakeZavioCamera::Mpeg4Key(int width, int height, size_t size) {
  netdev_test::BitWriter vol;
  vol.Put(0x00000120, 32).Put(0, 1).Put(1, 8).Put(0, 1).Put(1, 4).Put(0, 1).Put(0, 2);
  vol.Put(1, 1).Put(25, 16).Put(1, 1).Put(0, 1);
  vol.Put(1, 1).Put(static_cast<uint32_t>(width), 13).Put(1, 1).Put(static_cast<uint32_t>(height), 13).Put(1, 1);
  vol.Put(0, 1).Put(1, 1).Put(0, 1).Put(0, 1).Put(0, 1).Put(1, 1).Put(1, 1).Put(0, 1).Put(0, 1);
  vol.Put(0, 1).Put(0x7F, 7);
  // The explicit lengths are needed because the literals contain zero bytes, where a plain C
  // string would end.
  std::string s = std::string("\x00\x00\x01\xB0\x01\x00\x00\x01\xB5\x09\x00\x00\x01\x00", 14) + vol.Bytes();
  s += std::string("\x00\x00\x01\xB6\x10", 5);  // an intra VOP
  // Pads to exactly size bytes; a size smaller than the headers would cut them off. The filler
  // cannot form a 00 00 01 start code.
  s.resize(size, '\x33');
  return s;
}

// The top two bits after the B6 start code give the picture type: 0x50 gives 01, predicted, where
// the key picture's 0x10 gives 00, intra. No layer header is written, so the picture's size must
// come from an earlier key picture.
std::string FakeZavioCamera::Mpeg4Delta(size_t size) {
  std::string s("\x00\x00\x01\xB6\x50", 5);  // a predicted VOP
  s.resize(size, '\x33');
  return s;
}

}  // namespace fakes
