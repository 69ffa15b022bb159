// The recorder the serial PTZ SDK stand-in (KMpeg4.so) reports to, on 127.0.0.1: every call with
// its arguments and blocks is recorded, and each is answered with the result the test set for
// that function (a session handle for KOpenInterface, true or false for the others). The port is
// named to the stand-in through the environment for the recorder's lifetime.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/scripted_tcp_server.h"

namespace netdev_test {

struct KMpeg4Call {
  std::string name;
  std::vector<std::string> args;  // numbers as text; blocks as hexadecimal text
  std::chrono::steady_clock::time_point at;
  // "Name(a,b,c)" without the handle: the form the tests compare.
  std::string Brief() const;
  // The bytes of a block argument (by index into args).
  std::string Block(size_t index) const;
};

class KMpeg4Recorder {
 public:
  // KOpenInterface answers 7 and every other call 1 until the test says otherwise.
  KMpeg4Recorder();
  ~KMpeg4Recorder();
  KMpeg4Recorder(const KMpeg4Recorder&) = delete;
  KMpeg4Recorder& operator=(const KMpeg4Recorder&) = delete;

  int Port() const { return m_server.Port(); }
  // The result of every later call of name.
  void SetResult(const std::string& name, long long result);
  // The result of the next call of name only (queued in order), then the lasting one again.
  void SetResultOnce(const std::string& name, long long result);

  // Every later call of name is answered only after ms (a library call that takes its time).
  void SetDelay(const std::string& name, int ms);

  std::vector<KMpeg4Call> Calls();
  // The calls' Brief texts, those of the named functions only when names is not empty.
  std::vector<std::string> Briefs(const std::vector<std::string>& names = {});
  // Waits until count calls of name (any when empty) were recorded.
  bool WaitForCalls(const std::string& name, size_t count, int timeoutMs = 10000);
  void Clear();

 private:
  void Serve(TcpConnection& c);
  std::mutex m_mutex;
  std::map<std::string, long long> m_results;
  std::map<std::string, std::vector<long long>> m_once;
  std::map<std::string, int> m_delays;
  std::vector<KMpeg4Call> m_calls;
  ScriptedTcpServer m_server;
};

}  // namespace netdev_test
