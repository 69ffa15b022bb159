// A recorder of the SDVR family on 127.0.0.1 for the event control's tests: its control port
// (login, keep-alive, logout, device information, messages the test pushes) and, on the next port,
// its live port, which only counts connections.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "netdev_test/scripted_tcp_server.h"

namespace fakes {

// A message as the control sent it.
struct SdvrSeen {
  int connection = 0;  // 0-based order of the control connection
  uint8_t channelByte = 0;
  uint8_t flags = 0;
  uint8_t command = 0;
  uint8_t session = 0;
  std::string payload;
};

// A message as the recorder sends it: the header and, unless withLength is false, the length
// field (payload length + 2, or lengthField when given) and the payload.
std::string SdvrRecorderMessage(uint8_t command, const std::string& payload, bool withLength = true,
                                std::optional<uint16_t> lengthField = std::nullopt);
// 220 bytes of device information with the device type and the MAC address in place.
std::string SdvrDeviceInfo(uint16_t deviceType, const uint8_t mac[6]);

class FakeSdvrRecorder {
 public:
  FakeSdvrRecorder();
  ~FakeSdvrRecorder();
  FakeSdvrRecorder(const FakeSdvrRecorder&) = delete;
  FakeSdvrRecorder& operator=(const FakeSdvrRecorder&) = delete;

  int Port() const { return m_port; }  // the live port is Port() + 1

  // The login reply payload (default 00 25); and the device information sent after command 115
  // (default: SdvrDeviceInfo(0x0102, 00:11:22:33:44:55)); nullopt sends none.
  void SetLoginReply(std::string payload);
  void SetDeviceInfo(std::optional<std::string> info);
  // Whether keep-alives (125) are answered (126); on by default.
  void SetAnswerKeepAlive(bool on);
  // Bytes for the current control connection, sent after waiting delayMs (in order).
  void Push(std::string bytes, int delayMs = 0);

  std::vector<SdvrSeen> Received();
  size_t Count(uint8_t command);
  bool WaitForCount(uint8_t command, size_t count, int timeoutMs);
  int ControlConnections() const { return m_server->ConnectionCount(); }
  bool WaitForControlConnections(int count, int timeoutMs) { return m_server->WaitForConnections(count, timeoutMs); }
  // Control connections the client has closed.
  int ControlClosed();
  bool WaitForControlClosed(int count, int timeoutMs);
  int LiveConnections() const { return m_liveCount.load(); }
  bool WaitForLiveConnections(int count, int timeoutMs);

 private:
  void Serve(netdev_test::TcpConnection& c);
  void LiveAccept();

  std::mutex m_lock;
  std::condition_variable m_cv;
  std::string m_loginReply{"\x00\x25", 2};
  std::optional<std::string> m_deviceInfo;
  bool m_answerKeepAlive = true;
  struct Out {
    std::string bytes;
    int delayMs;
  };
  std::vector<Out> m_out;
  int m_current = -1;  // the connection Push sends on
  std::vector<SdvrSeen> m_seen;
  int m_closed = 0;

  std::unique_ptr<netdev_test::ScriptedTcpServer> m_server;
  int m_port = 0;
  int m_liveFd = -1;
  int m_wake[2] = {-1, -1};
  std::atomic<int> m_liveCount{0};
  std::vector<int> m_liveAccepted;
  std::thread m_liveThread;
};

}  // namespace fakes
