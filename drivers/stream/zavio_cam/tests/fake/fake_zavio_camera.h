// A ZAVIO camera on 127.0.0.1 for the zavio_cam tests: the param CGI (the product number, the
// Audio, Image and General.Network groups, the sensor group, the PTZ speeds and preset labels),
// the operator CGI (updates, moves, presets), all behind Basic authorization, and on a port of its
// own the HTTP push stream whose parts begin "--myboundary". Every request is recorded.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_ini_camera.h"
#include "netdev_test/push_fault.h"
#include "netdev_test/scripted_tcp_server.h"

namespace fakes {

struct ZavioConfig {
  std::string user = "admin";
  std::string password = "vorte";
  std::string product = "F3110-M";
  int rtspEnabled = 0;
  int rtspPort = 8554;
  std::string resolution = "640x480";
  std::string audioEncoding = "g711";
  std::string sensor = "root.ImageSource.I0.Sensor.Brightness=40\r\nroot.ImageSource.I0.Sensor.Contrast=45\r\n"
                       "root.ImageSource.I0.Sensor.Saturation=55\r\nroot.ImageSource.I0.Sensor.Hue=65\r\n";
  std::string presets = "root.PTZ.PresetPos.P0.Label=None\r\nroot.PTZ.PresetPos.P1.Label=Gate&Yard\r\n"
                        "root.PTZ.PresetPos.P2.Label=Door\r\n";
  // The push stream: the status line, then the bytes after it (the rest of the reply header and
  // the parts); the connection is closed after them when closeStream is set, else held.
  std::string streamStatus = "HTTP/1.0 200 OK";
  std::string streamBody;
  // Sent again and again after the body, every repeatGapMs, until the connection goes.
  std::string repeated;
  int repeatGapMs = 40;
  bool closeStream = true;
};

class FakeZavioCamera {
 public:
  explicit FakeZavioCamera(ZavioConfig config = {});
  ~FakeZavioCamera();

  int Port() const { return m_cam.Port(); }
  int StreamPort() const { return m_push->Port(); }
  FakeIniCamera& Pages() { return m_cam; }
  // The push stream's requests, whole, in order of arrival.
  std::vector<std::string> StreamRequests();
  void DropStreams() { m_push->DropAll(); }
  // The stream port the parameters name from now on (a proxy in front of StreamPort()).
  void NameStreamPort(int port);
  // What the push streams send in place of the repeated bytes while a test makes them go wrong.
  netdev_test::PushFault& Fault() { return m_fault; }

  // The reply header after the status line, up to the first part.
  static std::string StreamHead();
  // A part: boundary line, its two headers, the body and its line end.
  static std::string Part(const std::string& type, const std::string& body);
  // An MPEG-4 intra picture: a video object layer header of the size, then an I-VOP and filler.
  static std::string Mpeg4Key(int width, int height, size_t size);
  // A predicted picture (a P-VOP and filler).
  static std::string Mpeg4Delta(size_t size);

 private:
  std::string Params();

  std::mutex m_mutex;
  ZavioConfig m_config;
  std::vector<std::string> m_streamRequests;
  int m_namedStreamPort = 0;  // 0: StreamPort()
  netdev_test::PushFault m_fault;
  std::unique_ptr<netdev_test::ScriptedTcpServer> m_push;
  FakeIniCamera m_cam;
};

}  // namespace fakes
