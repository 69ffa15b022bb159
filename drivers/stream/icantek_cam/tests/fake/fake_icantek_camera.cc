/*
 * Plays the camera's HTTP side for tests, one request per connection. Serve reads the request
 * head, records it, checks the login and picks a reply by the target. Ordinary replies are
 * complete, while the stream reply stays open and carries the configured opening bytes, then the
 * repeated ones. The request list is shared between Serve and the test, so both reach it under
 * m_mutex.
 */
#include "fake_icantek_camera.h"

#include <thread>

#include "common/base64.h"

namespace fakes {

namespace {

// With close false the length is left out, because a stream's body has no known end.
std::string Reply(int status, const std::string& body, bool close = true) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Refused") + "\r\n";
  if (close) head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  return head + "\r\n" + body;
}

}  // namespace

// The size is passed as text so a test can announce one that does not match the payload.
std::string IcantekFrameWithSize(const std::string& header, const std::string& sizeText, const std::string& payload) {
  return "MediaInfo: 0x" + header + "\r\nDataSize:" + sizeText + "\r\n\r\n" + payload;
}

std::string IcantekFrame(const std::string& header, const std::string& payload) {
  return IcantekFrameWithSize(header, std::to_string(payload.size()), payload);
}

// m_server is declared last, so the members Serve uses exist before it is constructed and outlive
// it on destruction.
IcantekCamera::IcantekCamera(IcantekConfig config, std::string user, std::string password)
    : m_config(std::move(config)),
      m_auth("Authorization: Basic " + Base64Credentials(user.c_str(), password.c_str())),
      m_server([this](netdev_test::TcpConnection& c) { Serve(c); }) {}

std::vector<IcantekRequest> IcantekCamera::Requests() {
  std::lock_guard<std::mutex> g(m_mutex);
  // Returns a copy made under the lock, so RequestsTo can filter it without holding the mutex.
  return m_requests;
}

std::vector<IcantekRequest> IcantekCamera::RequestsTo(const std::string& prefix) {
  std::vector<IcantekRequest> out;
  for (auto& r : Requests())
    if (r.target.rfind(prefix, 0) == 0) out.push_back(r);
  return out;
}

void IcantekCamera::Serve(netdev_test::TcpConnection& c) {
  std::string head;
  if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
  // The target lies between the first two spaces of the request line, as in "GET /ptz.cgi?...
  // HTTP/1.1".
  const size_t start = head.find(' ') + 1;
  const std::string target = head.substr(start, head.find(' ', start) - start);
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Recorded before the login check, so tests also see requests that get a 401.
    m_requests.push_back({head, target, std::chrono::steady_clock::now()});
  }
  if (head.find(m_auth + "\r\n") == std::string::npos) {
    c.Send(Reply(401, ""));
    return;
  }
  if (target == "/config.cgi?mode=desc") {
    // The code is sent in decimal: the default 0x105 goes out as "p261".
    c.Send(Reply(200, "a=iCanTek p" + std::to_string(m_config.productCode) + " \r\n"));
  } else if (target == "/config.cgi?mode=get&cfgcur&fmt=xml") {
    c.Send(Reply(200, m_config.settingsPage));
  } else if (target.rfind("/config.cgi?mode=set&", 0) == 0) {
    c.Send(Reply(200, "OK"));
  } else if (target.rfind("/ptz.cgi?", 0) == 0) {
    c.Send(Reply(m_config.ptzStatus, "OK"));
  } else if (target.rfind("/Ch", 0) == 0 && target.find("/stream.cgi?mode=static") != std::string::npos) {
    // A status other than 200 sends the head alone and ends the exchange.
    if (!c.Send(Reply(m_config.streamStatus, "", false)) || m_config.streamStatus != 200) return;
    if (!c.Send(m_config.opening)) return;
    if (m_config.repeated.empty()) {
      c.WaitForDrop();
      return;
    }
    // Counted per connection, since each stream has its own local variable.
    int faults = 0;
    while (!c.Dropped() && c.Send(m_fault.Next(m_config.repeated, &faults)))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } else {
    c.Send(Reply(404, ""));
  }
}

}  // namespace fakes
