// A fake Apexx camera on loopback, every connection on its one port: the start pages, the control
// GET (its replies in turn, the last one repeated), the video GET (its head, then after PLAY the
// opening frames and one frame every 10 ms until the test drops it), the audio GET (a stream of
// bytes, counted as the driver takes them), and the control POSTs (PLAY, TEARDOWN), each recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/push_fault.h"
#include "netdev_test/scripted_tcp_server.h"

namespace fakes {

struct ApexxConfig {
  std::string indexPage = "<frame src=\"/main/cs_motion.asp\">";
  int indexStatus = 200;
  std::string homePage;  // "/HomeIndex.asp"
  int homeStatus = 404;
  std::vector<std::string> controlReplies = {
      "HTTP/1.0 200 OK\r\nSession: 4711\r\n\r\nVideo MP4V-ES/90000\r\nAudio PCMU/8000\r\n"};
  int playStatus = 200;
  std::string opening;   // the video connection's first frames after PLAY
  std::string repeated;  // then this, every 10 ms; empty: the connection holds after the opening
  size_t audioBytes = 0;  // sent on the audio connection (0: none, it holds)
  // The session plays already when the video is asked for (another client's PLAY, say): the reply
  // head and the opening frames leave in one write.
  bool playing = false;
};

struct ApexxRequest {
  std::string head;
  std::string body;
};

// One video frame: the 24-byte header (magic, length) and the payload.
std::string ApexxFrame(const std::string& payload, uint32_t magic = 0xA0505732);

class ApexxCamera {
 public:
  explicit ApexxCamera(ApexxConfig config);
  int Port() const { return m_server.Port(); }
  void DropAll() { m_server.DropAll(); }
  std::vector<ApexxRequest> Requests();
  // Requests whose head begins with prefix.
  std::vector<ApexxRequest> RequestsTo(const std::string& prefix);
  // Audio bytes the driver took.
  size_t AudioTaken() const { return m_audioTaken.load(); }
  // What the video connections send in place of the repeated frames while it plays.
  netdev_test::PushFault& Fault() { return m_fault; }

 private:
  void Serve(netdev_test::TcpConnection& c);
  ApexxConfig m_config;
  std::mutex m_mutex;
  std::vector<ApexxRequest> m_requests;
  size_t m_controls = 0;
  std::atomic<bool> m_played{false};
  std::atomic<size_t> m_audioTaken{0};
  netdev_test::PushFault m_fault;
  netdev_test::ScriptedTcpServer m_server;
};

}  // namespace fakes
