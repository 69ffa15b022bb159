/*
 * Answers the port page with the current RTSP port, read at each request, so SetRtspPort also
 * works later.
 */
#include "fake_fine_camera.h"

#include <string>

namespace fakes {

FakeFineCamera::FakeFineCamera(int rtspPort) : m_rtspPort(rtspPort) {
  m_server.On("GET", "/cgi-bin/rtsp_port.cgi", [this](const netdev_test::HttpRequestRecord&) {
    return netdev_test::TextReply("RTSPPort=" + std::to_string(m_rtspPort.load()) + "\r\n");
  });
}

}  // namespace fakes
