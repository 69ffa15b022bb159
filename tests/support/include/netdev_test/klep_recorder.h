// A KLEP recorder on 127.0.0.1 for the videorecv SDK's wire tests: accepts or refuses command
// logins, answers each 276-byte command with what the test's responder returns, and hands media and
// alarm connections to the test's scripts. Every login and request is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "netdev_test/scripted_tcp_server.h"

namespace netdev_test {

inline constexpr size_t kKlepPacketSize = 276;
inline constexpr size_t kKlepVideoPacketSize = 1076;
inline constexpr size_t kKlepAudioPacketSize = 852;

void PutLe16(std::string& p, size_t offset, uint32_t v);
void PutLe32(std::string& p, size_t offset, uint32_t v);
uint32_t GetLe32(std::string_view p, size_t offset);
uint32_t GetLe16(std::string_view p, size_t offset);
// Magic "KLEP" and the four header words, zeros up to size.
std::string KlepPacket(uint32_t command, uint32_t param = 0, uint32_t length = 0, uint32_t status = 0,
                       size_t size = kKlepPacketSize);
// One 1,076-byte video packet carrying a slice.
std::string VideoSlice(uint32_t frame, uint32_t total, uint16_t slice, std::string_view data, uint32_t frameType,
                       uint32_t seconds = 0, uint32_t microseconds = 0);
// The slices (1,024 bytes each) of a whole frame.
std::vector<std::string> VideoFrameSlices(uint32_t frame, std::string_view data, uint32_t frameType,
                                          uint32_t seconds = 0, uint32_t microseconds = 0);
// One 852-byte audio packet declaring `declared` data bytes.
std::string AudioBlock(uint32_t sequence, std::string_view data, uint32_t declared);
// The same, stamped seconds + microseconds.
std::string AudioBlockAt(uint32_t sequence, std::string_view data, uint32_t seconds, uint32_t microseconds);

struct KlepLogin {
  int connection;  // index of the connection at the server
  uint32_t code;
  uint32_t param;
  uint32_t length;
  std::string user;
  std::string password;
  uint32_t timeStamp;
  uint32_t option;
  std::string raw;
};

class KlepRecorder {
 public:
  enum class LoginPolicy { Accept, Refuse, Silent };
  struct Answer {
    std::string bytes;        // sent back (nothing when empty)
    bool closeAfter = false;  // then the connection is closed
    bool split = false;       // sent in two pieces with a pause between
  };
  using Responder = std::function<Answer(const std::string& request)>;
  using MediaScript = std::function<void(TcpConnection&, const KlepLogin&)>;

  KlepRecorder();
  ~KlepRecorder();
  KlepRecorder(const KlepRecorder&) = delete;
  KlepRecorder& operator=(const KlepRecorder&) = delete;

  int Port() const { return m_serverView->Port(); }
  // Usable from the scripts too.
  ScriptedTcpServer& Server() { return *m_serverView; }

  // Set before the SDK connects.
  LoginPolicy loginPolicy = LoginPolicy::Accept;
  uint32_t loginParam = 0;
  bool splitLoginReply = false;
  // Command logins from this one on (0-based) are answered and then the connection is closed.
  int closeAfterLoginFrom = -1;
  Responder responder;     // default: the request's code plus one, Status 0
  MediaScript onVideo;     // default: hold the connection
  MediaScript onAudio;
  MediaScript onAlarm;
  // Connections whose login code is none of the above (downloads, firmware images, talk-back):
  // the script gets the first 276 bytes as the login. Default: hold the connection.
  MediaScript onTransfer;
  // Sees every request of a logged-in command connection before the responder; when it returns
  // true the connection is its own from then on (a file list, whose later requests are shorter).
  std::function<bool(TcpConnection&, const std::string& request)> takeOver;

  std::vector<KlepLogin> Logins();
  int LoginCount(uint32_t code);
  std::vector<std::string> Requests();
  // Waits until count requests arrived.
  bool WaitForRequests(size_t count, int timeoutMs = 10000);

 private:
  void Serve(TcpConnection& c);

  std::mutex m_lock;
  std::vector<KlepLogin> m_logins;
  std::vector<std::string> m_requests;
  int m_commandLogins = 0;
  std::unique_ptr<ScriptedTcpServer> m_server;
  ScriptedTcpServer* m_serverView;  // set once, so scripts read it while the destructor resets m_server
};

}  // namespace netdev_test
