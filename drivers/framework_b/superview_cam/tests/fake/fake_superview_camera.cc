/*
 * Serves a port page built anew for each GET from two stored strings, so SetPorts takes effect at
 * the next request. The strings go in verbatim, quotes and semicolon included, and one lock covers
 * both the handler and SetPorts.
 */
#include "fake_superview_camera.h"

namespace fakes {

FakeSuperviewCamera::FakeSuperviewCamera() {
  m_server.On("GET", "/cn/admin/port.asp", [this](const netdev_test::HttpRequestRecord&) {
    std::lock_guard<std::mutex> g(m_lock);
    std::string page = "<html><script>\r\n";
    if (!m_tcpServer.empty())
      page += "document.getElementsByName('root_Network_PORT_tcpServer')[0].value = " + m_tcpServer + "\r\n";
    if (!m_rtsp.empty()) page += "document.getElementsByName('root_Network_PORT_rtsp')[0].value = " + m_rtsp + "\r\n";
    page += "</script></html>";
    return netdev_test::HttpReply{200, page, "text/html", {}};
  });
}

void FakeSuperviewCamera::SetPorts(std::string tcpServer, std::string rtsp) {
  std::lock_guard<std::mutex> g(m_lock);
  m_tcpServer = std::move(tcpServer);
  m_rtsp = std::move(rtsp);
}

}  // namespace fakes
