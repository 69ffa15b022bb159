/*
 * Plays the camera for driver tests, handling one request per connection on the scripted server.
 * Serve reads the request head, records it, checks the login, and then either sends the live
 * stream or answers a single command from the configuration. Recording comes before the login
 * check, so tests also see requests that were refused with 401. The request list is shared between
 * the serving side and the test, so it is touched only under m_mutex and handed out as a copy.
 */
#include "fake_everfocus_camera.h"

#include <thread>

#include "common/base64.h"

namespace fakes {

namespace {

std::string Reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Refused") +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Writes the value high byte first, so 0xA74F80E6 is stored as A7 4F 80 E6. The string must
// already hold four bytes from the given offset.
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

}  // namespace

// Magic and length are taken as given, so a test can build a header that disagrees with its
// payload. Stream text beyond 24 characters is dropped, which keeps the header at 48 bytes.
std::string EverFocusHeader(uint32_t magic, uint32_t length, int type, const std::string& streamText) {
  std::string h(48, '\0');
  Put32(h, 0, magic);
  Put32(h, 4, length);
  h[15] = static_cast<char>(type);
  for (size_t i = 0; i < streamText.size() && i < 24; ++i) h[24 + i] = streamText[i];
  return h;
}

// The length field counts the payload alone, not the four trailing bytes. Height and width are
// stored high byte first: 320 becomes 01 40.
std::string EverFocusFrame(int type, const std::string& payload, int width, int height, int fps,
                           const std::string& streamText) {
  std::string h = EverFocusHeader(0xA74F80E6, static_cast<uint32_t>(payload.size()), type, streamText);
  h[8] = static_cast<char>(height >> 8), h[9] = static_cast<char>(height);
  h[10] = static_cast<char>(width >> 8), h[11] = static_cast<char>(width);
  h[12] = static_cast<char>(fps);
  return h + payload + std::string("\x01\x02\x03\x04", 4);
}

// The server is the last member, so all that Serve uses is built before a connection can arrive
// and outlives the server on destruction.
EverFocusCamera::EverFocusCamera(EverFocusConfig config, std::string user, std::string password)
    : m_config(std::move(config)),
      m_auth("Authorization: Basic " + Base64Credentials(user.c_str(), password.c_str())),
      m_server([this](netdev_test::TcpConnection& c) { Serve(c); }) {}

std::vector<EverFocusRequest> EverFocusCamera::Requests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests;
}

std::vector<EverFocusRequest> EverFocusCamera::Commands(const std::string& code) {
  std::vector<EverFocusRequest> out;
  for (auto& r : Requests())
    if (r.code == code) out.push_back(r);
  return out;
}

void EverFocusCamera::Serve(netdev_test::TcpConnection& c) {
  // Leaves before anything is recorded, so connections turned away do not show up in Requests.
  if (m_turnAway) return;
  std::string head;
  if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
  const size_t start = head.find(' ') + 1;
  const std::string target = head.substr(start, head.find(" HTTP/1.1", start) - start);
  std::string code;
  const std::string cmd = "/cgi-bin/cgiStream?video=2&xml=<CMD>";
  // A code is eight characters; any parameters after it can be seen only in the recorded target.
  if (target.rfind(cmd, 0) == 0) code = target.substr(cmd.size(), 8);
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_requests.push_back({target, code, std::chrono::steady_clock::now()});
  }
  // Matching through the line end keeps a longer credential with the same beginning from passing.
  if (head.find(m_auth + "\r\n") == std::string::npos) {
    c.Send(Reply(401, ""));
    return;
  }
  // The prefix match accepts any session id; a test can check the id in the recorded target.
  if (target.rfind("/cgi-bin/cgiStream?video=1&sessionid=", 0) == 0) {
    if (!c.Send(m_config.streamHead) || !c.Send(m_config.opening)) return;
    if (m_config.repeated.empty()) {
      c.WaitForDrop();
      return;
    }
    int faults = 0;
    while (!c.Dropped() && c.Send(m_fault.Next(m_config.repeated, &faults)))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return;
  }
  if (code == "00070101") {
    c.Send(Reply(200, "<MODELNAME>" + m_config.modelName + "</MODELNAME>"));
  } else if (code == "00030102") {
    c.Send(Reply(200, m_config.streamSettings));
  } else if (code == "00010101") {
    c.Send(Reply(200, "<CID>" + m_config.sessionId + "</CID>"));
  } else if (code == "00040502") {
    c.Send(Reply(200, m_config.imageValues));
  } else if (code == "00040504" || code == "00040505" || code == "00040509" || code == "00040510") {
    c.Send(Reply(m_config.imageSetStatus, ""));
  } else if (code == "00060402") {
    c.Send(Reply(200, m_config.relayType));
  } else if (code == "00060404") {
    c.Send(Reply(200, "<STATUS>SET</STATUS>"));
  } else if (!code.empty()) {
    // A command without a case of its own succeeds with an empty body; 404 is left for targets
    // that carry no command.
    c.Send(Reply(200, ""));
  } else {
    c.Send(Reply(404, ""));
  }
}

}  // namespace fakes
