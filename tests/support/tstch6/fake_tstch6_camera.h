// A fake camera behind the tstch6 library on loopback: its login, channel, device and PTZ
// requests (each recorded), the media connection of a session (the opening records once, then the
// repeated ones every 10 ms until the test drops it), the camera's web page for identification,
// and the device directory EnumDevices asks. Every setting may change while it serves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/push_fault.h"
#include "netdev_test/scripted_tcp_server.h"

namespace fakes {

// One media record: its type byte (1 video, 2 audio), its length and the data.
std::string TstRecord(int type, const std::string& data);
// An H.264 NAL unit (without start code) as a video record with the start code 00 00 00 01.
std::string TstNalRecord(const std::string& unit);

struct TstDevice {
  std::string name, address;
  int port = 0;
};

struct TstPtz {
  int channel, command, value1, value2;
  std::chrono::steady_clock::time_point at;
};

struct TstMediaRequest {
  std::string user;
  int transport = 0, streamType = 0;
};

struct TstConfig {
  std::string user = "admin", password = "vorte";
  bool refuseLogin = false;
  int lostAnswers = 0;  // this many channel queries answer LOST (-1: every one)
  bool ptzFails = false;
  int ptzReplyDelayMs = 0;  // a PTZ command is answered this much later (or when dropped)
  int infoValue = 0;
  // The web page: the whole reply to any GET (by default the camera's own, with its player tag
  // and version call).
  std::string page =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><span id=\"span_newocx\" "
      "style=\"display:none\"></span><script>vx.GetNvxVersion();</script></html>";
  bool pageHolds = false;  // a GET is answered with nothing: the connection holds until dropped
  std::string opening;   // media records sent once on each media connection
  std::string repeated;  // then every 10 ms; empty: the connection holds
  std::vector<TstDevice> devices;
};

class TstCamera {
 public:
  explicit TstCamera(TstConfig config = {});
  int Port() const { return m_server.Port(); }
  // "127.0.0.1:<port>" for the directory variable.
  std::string Directory() const;
  void DropAll() { m_server.DropAll(); }
  void StopListening() { m_server.StopListening(); }

  template <class F>
  void Change(F&& f) {
    std::lock_guard<std::mutex> g(m_mutex);
    f(m_config);
  }
  int Logins();
  int ChannelQueries();
  int MediaConnections();
  // Media connections the camera has stopped serving (the session closed or stopped reading).
  int MediaConnectionsEnded();
  std::vector<TstPtz> Ptz();
  std::vector<TstMediaRequest> MediaRequests();
  std::vector<std::string> Lines();  // every request line, logins with their hex fields
  bool WaitFor(const std::function<bool()>& done, int timeoutMs);
  // What the media connections send in place of the repeated records while it plays.
  netdev_test::PushFault& Fault() { return m_fault; }

 private:
  void Serve(netdev_test::TcpConnection& c);
  void ServeControl(netdev_test::TcpConnection& c, std::string line);
  void ServeMedia(netdev_test::TcpConnection& c, const std::string& line);
  TstConfig Config();

  std::mutex m_mutex;
  TstConfig m_config;
  int m_logins = 0, m_channelQueries = 0, m_media = 0, m_mediaEnded = 0;
  std::vector<TstPtz> m_ptz;
  std::vector<TstMediaRequest> m_mediaRequests;
  std::vector<std::string> m_lines;
  netdev_test::PushFault m_fault;
  netdev_test::ScriptedTcpServer m_server;
};

}  // namespace fakes
