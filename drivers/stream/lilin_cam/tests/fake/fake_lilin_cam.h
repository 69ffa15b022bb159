// A LILIN camera on 127.0.0.1 for the lilin_cam tests, behind Basic authorization: "/server" with
// its model number, "/getstreaming", "/http.asp" naming the streaming port, "/getaudio", the image
// values of "/camctrl", the inputs of "/io", the relay of "/setio" and the step pages "/control",
// "/camera", "/ptzpreset". Every page's text can be replaced; every request is recorded.
#pragma once

#include <string>

#include "fake_ini_camera.h"

namespace fakes {

struct LilinCamConfig {
  std::string user = "root";
  std::string password = "kive";
  int model = 13;
  // The streaming port "/http.asp" names (0: a page without the spook_port element).
  int rtspPort = 554;
  std::string streaming = "outrate=25&video_std=1&videoinresolution=0";
  std::string audio = "audio_coding_type=1&audio_sample_rate=8";
  std::string image = "bright=3&contrast=-2&hue=5&Saturation=9";
  std::string inputs = "input1=1&input2=0&input3=1&input4=0&input5=0&input6=1";
};

class FakeLilinCam {
 public:
  explicit FakeLilinCam(LilinCamConfig config = {});

  int Port() const { return m_cam.Port(); }
  FakeIniCamera& Pages() { return m_cam; }
  // The text of "/http.asp" that names port (or has no spook_port element for 0).
  static std::string HttpAspPage(int port);

 private:
  LilinCamConfig m_config;
  FakeIniCamera m_cam;
};

}  // namespace fakes
