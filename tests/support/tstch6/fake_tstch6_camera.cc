/*
 * Plays a camera for tests over a loopback TCP server, where the first line of a connection
 * decides its role: a web page, the device directory, a media stream or a control session. Serve
 * reads and records that line, then answers itself or hands over to ServeMedia or ServeControl,
 * which hold the connection until it ends. Settings, counters and recordings share one mutex with
 * the test. Handlers mostly work on a copy of the settings, so a change shows when the next copy
 * is taken.
 */
#include "fake_tstch6_camera.h"

#include <cstdio>
#include <sstream>
#include <thread>

namespace fakes {
namespace {

// Two digits make one byte, so "6162" gives "ab" and a last odd digit is dropped. A lone "-"
// stands for an empty field, which could not be told apart between spaces. Digits that are not hex
// make std::stoi throw.
std::string Unhex(const std::string& hex) {
  if (hex == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

std::string TstRecord(int type, const std::string& data) {
  std::string r(5, '\0');
  r[0] = static_cast<char>(type);
  const auto n = static_cast<uint32_t>(data.size());
  // The length goes most significant byte first and does not count the five header bytes: 300
  // bytes of data give 00 00 01 2C.
  r[1] = static_cast<char>(n >> 24);
  r[2] = static_cast<char>(n >> 16);
  r[3] = static_cast<char>(n >> 8);
  r[4] = static_cast<char>(n);
  return r + data;
}

// The explicit length 4 is needed because the literal begins with a zero byte and would otherwise
// make an empty string. The start code counts as data, so a 10-byte unit gives a record length of
// 14.
std::string TstNalRecord(const std::string& unit) { return TstRecord(1, std::string("\0\0\0\1", 4) + unit); }

// The server is the last member declared, so the mutex, settings and counters exist before a
// connection can reach Serve, and it is destroyed before them.
TstCamera::TstCamera(TstConfig config)
    : m_config(std::move(config)), m_server([this](netdev_test::TcpConnection& c) { Serve(c); }) {}

std::string TstCamera::Directory() const { return "127.0.0.1:" + std::to_string(Port()); }

// Returns a copy so that no lock is held while a handler sends or waits. Calling it with m_mutex
// already held would deadlock.
TstConfig TstCamera::Config() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_config;
}

int TstCamera::Logins() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_logins;
}
int TstCamera::ChannelQueries() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_channelQueries;
}
int TstCamera::MediaConnections() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_media;
}
int TstCamera::MediaConnectionsEnded() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_mediaEnded;
}
std::vector<TstPtz> TstCamera::Ptz() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_ptz;
}
std::vector<TstMediaRequest> TstCamera::MediaRequests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_mediaRequests;
}
std::vector<std::string> TstCamera::Lines() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_lines;
}

// Runs the condition without holding the mutex, so it may call the counting methods. It is tested
// before the deadline, so a condition that already holds succeeds even with a timeout of 0.
bool TstCamera::WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void TstCamera::Serve(netdev_test::TcpConnection& c) {
  std::string line;
  if (!c.ReceiveUntil("\n", &line, netdev_test::kWaitForever)) return;
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  {
    // Recorded before the role is chosen, so requests that are refused, held or unknown show in
    // Lines() too.
    std::lock_guard<std::mutex> g(m_mutex);
    m_lines.push_back(line);
  }
  if (line.rfind("GET ", 0) == 0) {
    std::string rest;
    c.ReceiveUntil("\r\n\r\n", &rest, 2000);
    if (Config().pageHolds) {
      c.WaitForDrop();
      return;
    }
    c.Send(Config().page);
    return;
  }
  if (line == "ENUM") {
    std::string reply;
    for (const TstDevice& d : Config().devices)
      reply += "DEV\t" + d.name + "\t" + d.address + "\t" + std::to_string(d.port) + "\n";
    // END closes the list, so an empty directory still gets an answer.
    c.Send(reply + "END\n");
    return;
  }
  if (line.rfind("MEDIA ", 0) == 0) return ServeMedia(c, line);
  if (line.rfind("LOGIN ", 0) == 0) return ServeControl(c, line);
}

// The line is taken by value because the loop below reuses it as the buffer for later commands.
void TstCamera::ServeControl(netdev_test::TcpConnection& c, std::string line) {
  std::istringstream fields(line.substr(6));
  std::string user, password;
  fields >> user >> password;
  const TstConfig first = Config();
  const bool ok = !first.refuseLogin && Unhex(user) == first.user && Unhex(password) == first.password;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (ok) ++m_logins;
  }
  if (!c.Send(ok ? "OK\n" : "DENIED\n") || !ok) return;
  while (c.ReceiveUntil("\n", &line, netdev_test::kWaitForever)) {
    line.pop_back();
    const TstConfig config = Config();
    std::string reply;
    if (line.rfind("CHN ", 0) == 0) {
      std::lock_guard<std::mutex> g(m_mutex);
      ++m_channelQueries;
      // This works on the live settings, not the copy, because the count must last across queries
      // and sessions: 2 gives LOST twice and then OK, while -1 is never decremented and stays
      // LOST.
      reply = m_config.lostAnswers != 0 ? "LOST" : "OK";
      if (m_config.lostAnswers > 0) --m_config.lostAnswers;
    } else if (line == "INFO") {
      reply = "INFO " + std::to_string(config.infoValue);
    } else if (line.rfind("PTZ ", 0) == 0) {
      TstPtz p{};
      std::sscanf(line.c_str(), "PTZ %d %d %d %d", &p.channel, &p.command, &p.value1, &p.value2);
      // Time and command are stored before the delayed reply, so a test can see a command whose
      // answer is still pending.
      p.at = std::chrono::steady_clock::now();
      {
        std::lock_guard<std::mutex> g(m_mutex);
        m_ptz.push_back(p);
      }
      if (config.ptzReplyDelayMs > 0 && c.WaitForDrop(config.ptzReplyDelayMs)) return;
      reply = config.ptzFails ? "FAIL" : "OK";
    } else {
      reply = "ERR";
    }
    {
      // Stored before the reply goes out, so a client that has its answer finds the command in
      // Lines().
      std::lock_guard<std::mutex> g(m_mutex);
      m_lines.push_back(line);
    }
    if (!c.Send(reply + "\n")) return;
  }
}

void TstCamera::ServeMedia(netdev_test::TcpConnection& c, const std::string& line) {
  std::istringstream fields(line.substr(6));
  std::string user, password;
  TstMediaRequest request;
  fields >> user >> password >> request.transport >> request.streamType;
  request.user = Unhex(user);
  const TstConfig config = Config();
  // Only the credentials count here; refuseLogin acts on control sessions alone. A denied
  // connection is neither counted nor added to the media requests.
  if (Unhex(user) != config.user || Unhex(password) != config.password) {
    c.Send("DENIED\n");
    return;
  }
  {
    std::lock_guard<std::mutex> g(m_mutex);
    ++m_media;
    m_mediaRequests.push_back(request);
  }
  // The lambda lets each early return inside it still reach the count of ended connections below,
  // so every accepted connection is counted as ended once.
  [&] {
    if (!c.Send("OK\n") || !c.Send(config.opening)) return;
    if (config.repeated.empty()) {
      c.WaitForDrop();
      return;
    }
    int faults = 0;
    // The repeated records come from the copy taken at the start, so changing them affects later
    // connections only, while m_fault is shared and can act on a stream already playing.
    while (!c.Dropped() && c.Send(m_fault.Next(config.repeated, &faults)))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }();
  std::lock_guard<std::mutex> g(m_mutex);
  ++m_mediaEnded;
}

}  // namespace fakes
