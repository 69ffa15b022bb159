// A fake EverFocus camera on loopback: the XML command interface (each command answered by its
// code and recorded) and the live stream of a session: its reply head, opening frames with 48-byte
// headers, then one frame every 10 ms until the test drops it. It can turn away every connection
// for a while (closed unanswered) to play a camera that is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/push_fault.h"
#include "netdev_test/scripted_tcp_server.h"

namespace fakes {

struct EverFocusConfig {
  std::string modelName = "EQN2101";
  std::string sessionId = "S0123";
  // The reply of 00030102.
  std::string streamSettings =
      "<STREAMID>1<ENABLE>TRUE</ENABLE><FORMAT>H264</FORMAT><FRAMERATE>15</FRAMERATE><RESOLUTION>320x240</RESOLUTION>"
      "<STREAMID>2<ENABLE>FALSE</ENABLE><FORMAT>MJPEG</FORMAT><FRAMERATE>5</FRAMERATE><RESOLUTION>176x144</RESOLUTION>";
  std::string imageValues = "<BRIGHTNESS>=40</BRIGHTNESS><SATURATION>=50</SATURATION><CONTRAST>=60</CONTRAST><HUE>=7</HUE>";
  std::string relayType = "<TYPE>NC</TYPE>";
  int imageSetStatus = 200;
  std::string streamHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
  std::string opening;   // the stream's first frames
  std::string repeated;  // then this, every 10 ms; empty: the stream holds after the opening
};

struct EverFocusRequest {
  std::string target;
  std::string code;  // the command code of an XML command, "" for the stream
  std::chrono::steady_clock::time_point at;
};

// One frame: the 48-byte header (magic, length, height, width, rate, type, stream text), the
// payload and four trailing bytes.
std::string EverFocusFrame(int type, const std::string& payload, int width, int height, int fps,
                           const std::string& streamText);
std::string EverFocusHeader(uint32_t magic, uint32_t length, int type, const std::string& streamText);

class EverFocusCamera {
 public:
  EverFocusCamera(EverFocusConfig config, std::string user, std::string password);
  int Port() const { return m_server.Port(); }
  void DropAll() { m_server.DropAll(); }
  // While on, every connection is closed unanswered.
  void TurnAway(bool on) { m_turnAway = on; }
  std::vector<EverFocusRequest> Requests();
  std::vector<EverFocusRequest> Commands(const std::string& code);
  // What the live streams send in place of the repeated frames while it plays.
  netdev_test::PushFault& Fault() { return m_fault; }

 private:
  void Serve(netdev_test::TcpConnection& c);
  EverFocusConfig m_config;
  std::string m_auth;
  std::atomic<bool> m_turnAway{false};
  std::mutex m_mutex;
  std::vector<EverFocusRequest> m_requests;
  netdev_test::PushFault m_fault;
  netdev_test::ScriptedTcpServer m_server;
};

}  // namespace fakes
