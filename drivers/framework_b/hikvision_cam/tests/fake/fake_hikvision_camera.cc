/*
 * Plays the camera's side of the HTTP XML interface for tests, answering from a few stored texts.
 * The setters replace those texts and the request handlers read them, all under m_lock, so a test
 * can change a reply between requests. An empty text makes its page answer 404, which is how a
 * test gets a camera that lacks a feature. PUTs are only recorded and acknowledged; they change
 * none of the stored texts.
 */
#include "fake_hikvision_camera.h"

#include <cstdio>

namespace fakes {

using netdev_test::HttpReply;
using netdev_test::HttpRequestRecord;

FakeHikvisionCamera::FakeHikvisionCamera(std::string user, std::string password) {
  // Gives the image page a body before its handler is registered; unlike the other pages it has no
  // 404 case.
  SetImage(50, 50, 50);
  m_server.RequireDigest(std::move(user), std::move(password));
  m_server.On("GET", "/Video/inputs/channels/1", [this](const HttpRequestRecord&) {
    std::lock_guard<std::mutex> g(m_lock);
    return HttpReply{200, m_image, "application/xml", {}};
  });
  m_server.On("GET", "/Security/adminAccess", [this](const HttpRequestRecord&) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_clientPort.empty()) return HttpReply{404, "no"};
    return HttpReply{200, "<AdminAccessProtocolList><AdminAccessProtocol><protocol>DEV_MANAGE</protocol>"
                          "<netClientPort>" + m_clientPort + "</netClientPort></AdminAccessProtocol>"
                          "</AdminAccessProtocolList>",
                     "application/xml", {}};
  });
  m_server.On("GET", "/IO/status", [this](const HttpRequestRecord&) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_ioStatus.empty()) return HttpReply{404, "no"};
    return HttpReply{200, m_ioStatus, "application/xml", {}};
  });
  m_server.OnAny([this](const HttpRequestRecord& r) {
    std::lock_guard<std::mutex> g(m_lock);
    if (r.method == "GET" && r.path == "/Streaming/channels" && !m_channels.empty())
      return HttpReply{200, m_channels, "application/xml", {}};
    // Prefix and suffix are matched and the channel id between them is ignored, so every channel
    // gets the same capabilities.
    if (r.method == "GET" && r.path.starts_with("/Streaming/channels/") && r.path.ends_with("/capabilities") &&
        !m_capabilities.empty())
      return HttpReply{200, m_capabilities, "application/xml", {}};
    // GETs of the streaming pages whose text is empty end up here too and answer 404.
    if (r.method != "PUT") return HttpReply{404, "no"};
    // Recorded before the reply goes out, so a client that has its answer finds the request in
    // Puts().
    m_puts.push_back(r.path + " " + r.body);
    return HttpReply{200, "<ResponseStatus><statusCode>1</statusCode></ResponseStatus>", "application/xml", {}};
  });
}

void FakeHikvisionCamera::SetClientPort(std::string port) {
  std::lock_guard<std::mutex> g(m_lock);
  m_clientPort = std::move(port);
}

void FakeHikvisionCamera::SetImage(int brightness, int contrast, int saturation) {
  char text[512];
  std::snprintf(text, sizeof text,
                "<VideoInputChannel><id>1</id><brightnessLevel>%d</brightnessLevel><contrastLevel>%d</contrastLevel>"
                "<saturationLevel>%d</saturationLevel></VideoInputChannel>",
                brightness, contrast, saturation);
  std::lock_guard<std::mutex> g(m_lock);
  m_image = text;
}

// Both texts change under one lock, so no request is answered from a half-changed pair.
void FakeHikvisionCamera::SetChannels(std::string list, std::string capabilities) {
  std::lock_guard<std::mutex> g(m_lock);
  m_channels = std::move(list);
  m_capabilities = std::move(capabilities);
}

void FakeHikvisionCamera::SetIoStatus(std::string body) {
  std::lock_guard<std::mutex> g(m_lock);
  m_ioStatus = std::move(body);
}

// Returns a copy made under the lock, so the caller can go through it while further PUTs are
// recorded.
std::vector<std::string> FakeHikvisionCamera::Puts() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_puts;
}

}  // namespace fakes
