// A fake COMPRO camera on 127.0.0.1 behind Basic authorization: the start page (its ActiveX marker,
// the model line and the script naming the RTSP port), a video list per stream, the image values,
// the PTZ page and the I/O list and update, every request recorded.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "fake_ini_camera.h"

namespace fakes {

class FakeComproCamera {
 public:
  FakeComproCamera(const std::string& user, const std::string& password, int rtspPort);

  int Port() const { return m_cam.Port(); }
  FakeIniCamera& Pages() { return m_cam; }
  // The start page's model line: true "IP530, 540", false another camera's.
  void SetIp530(bool ip530);
  // The video list of stream n (S<n>); a stream without one answers 404.
  void SetVideoList(int stream, std::string text);
  void SetIoList(std::string text);
  void SetImage(std::string text);

 private:
  FakeIniCamera m_cam;
  std::mutex m_mutex;
  const int m_rtspPort;
  bool m_ip530 = true;
  std::map<std::string, std::string> m_videoLists;
  std::string m_io = "IO.InPort0=Disable\r\nIO.OutPort0=Disable\r\n";
  std::string m_image = "contrast=0&bright=0&Saturation=0&hue=0";
};

}  // namespace fakes
