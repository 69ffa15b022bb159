/*
 * Serves the camera's CGI pages from the configuration, all set once in the constructor, so a test
 * changes the configuration before building the fake.
 */
#include "fake_lilin_cam.h"

namespace fakes {

FakeLilinCam::FakeLilinCam(LilinCamConfig config) : m_config(std::move(config)) {
  m_cam.Http().RequireBasic(m_config.user, m_config.password);
  m_cam.SetPage("/server", "Server=LILIN\r\nModel=" + std::to_string(m_config.model) + "\r\n");
  m_cam.SetPage("/getstreaming", m_config.streaming);
  m_cam.SetPage("/http.asp", HttpAspPage(m_config.rtspPort));
  m_cam.SetPage("/getaudio", m_config.audio);
  m_cam.SetPage("/camctrl", m_config.image);
  m_cam.SetPage("/io", m_config.inputs);
  for (const char* path : {"/setio", "/control", "/camera", "/ptzpreset"}) m_cam.SetPage(path, "OK");
}

std::string FakeLilinCam::HttpAspPage(int port) {
  std::string page = "<html><body><form><input type=\"text\" id=\"http_port\" value=\"80\">";
  // value follows the id directly, as SpookPort requires; with port 0 only http_port remains, and
  // SpookPort finds nothing.
  if (port) page += "<input type=\"text\" id=\"spook_port\" value=\"" + std::to_string(port) + "\">";
  return page + "</form></body></html>";
}

}  // namespace fakes
