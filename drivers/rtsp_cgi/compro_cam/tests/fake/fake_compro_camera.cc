/*
 * Plays the camera's web pages for tests: the constructor registers a handler per page, and the
 * setters change the text those handlers answer with. Handlers build their reply on each request,
 * so a change made by a test shows in the next answer. The changeable state is shared between the
 * test and the handlers and is touched only under m_mutex, while the PTZ page is a fixed text.
 */
#include "fake_compro_camera.h"

namespace fakes {

FakeComproCamera::FakeComproCamera(const std::string& user, const std::string& password, int rtspPort)
    : m_rtspPort(rtspPort) {
  m_cam.Http().RequireBasic(user, password);
  m_cam.SetPage("/cgi-bin/view/index.cgi", [this](const netdev_test::HttpRequestRecord&) {
    std::lock_guard<std::mutex> g(m_mutex);
    return netdev_test::TextReply(std::string("<html><object id=\"ComproActiveX\"></object><p>") +
                                  (m_ip530 ? "IP530, 540" : "IP60") +
                                  "</p><script>var str='rtsp://'+location.hostname;str+=':" +
                                  std::to_string(m_rtspPort) + "';</script></html>");
  });
  m_cam.SetPage("/cgi-bin/view/list_param.cgi", [this](const netdev_test::HttpRequestRecord& r) {
    std::lock_guard<std::mutex> g(m_mutex);
    // The query names the stream by its key, so Stream=S2 finds the text stored by SetVideoList(2,
    // ...).
    auto it = m_videoLists.find(netdev_test::QueryValue(r.query, "Stream"));
    if (it == m_videoLists.end()) return netdev_test::HttpReply{404, "Not Found"};
    return netdev_test::TextReply(it->second);
  });
  m_cam.SetPage("/camctrl", [this](const netdev_test::HttpRequestRecord&) {
    std::lock_guard<std::mutex> g(m_mutex);
    return netdev_test::TextReply(m_image);
  });
  m_cam.SetPage("/cgi-bin/view/cammove.cgi", "OK");
  m_cam.SetPage("/cgi-bin/admin/param2.cgi", [this](const netdev_test::HttpRequestRecord& r) {
    std::lock_guard<std::mutex> g(m_mutex);
    // Any Action other than List gets OK and leaves m_io as it was: an update does not show in a
    // later list.
    return netdev_test::TextReply(netdev_test::QueryValue(r.query, "Action") == "List" ? m_io : "OK");
  });
}

void FakeComproCamera::SetIp530(bool ip530) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_ip530 = ip530;
}

void FakeComproCamera::SetVideoList(int stream, std::string text) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_videoLists["S" + std::to_string(stream)] = std::move(text);
}

void FakeComproCamera::SetIoList(std::string text) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_io = std::move(text);
}

void FakeComproCamera::SetImage(std::string text) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_image = std::move(text);
}

}  // namespace fakes
