// A scripted TCP server on 127.0.0.1 for wire tests: every accepted connection runs the test's
// script on a thread of its own (send exact bytes, wait to receive, wait for the cue, close).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sync.h"

namespace netdev_test {

inline constexpr int kWaitForever = -1;

// One accepted connection. Its methods are called by the script's thread; Drop may come from any
// thread.
class TcpConnection {
 public:
  TcpConnection(int fd, int index);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  int Index() const { return m_index; }  // 0-based order of acceptance
  // The accepted socket, for a script that reads its addresses or options (-1 once closed).
  int Descriptor() const { return m_fd; }
  // Sends all of bytes; false when the peer is gone or the connection was dropped.
  bool Send(std::string_view bytes);
  // Exactly n bytes within timeoutMs (kWaitForever: no limit); false on time-out, close or drop.
  bool Receive(size_t n, std::string* out, int timeoutMs = 5000);
  // The bytes up to and including delimiter.
  bool ReceiveUntil(std::string_view delimiter, std::string* out, int timeoutMs = 5000);
  // What has arrived (or arrives within timeoutMs) is appended to *out: the count, 0 on time-out,
  // -1 once the peer closed or the connection was dropped.
  int ReceiveSome(std::string* out, int timeoutMs);
  // True when the peer closed its side within timeoutMs (bytes still arriving are discarded).
  bool WaitForPeerClose(int timeoutMs = 5000);
  // The cue: true once the test dropped this connection (DropAll, StopListening or the server's
  // end), false after timeoutMs.
  bool WaitForDrop(int timeoutMs = kWaitForever);
  bool Dropped() const { return m_dropped.load(); }
  // True once a receive found the peer's side closed (or failed).
  bool PeerClosed() const { return m_peerClosed; }
  // Shuts the connection down at once; the peer sees it closed. Idempotent; any thread.
  void Drop();
  // Shuts down and closes the descriptor (data arriving later is answered with a reset). Run for
  // every connection when its script returns.
  void Close();

 private:
  // Fills m_pending with what arrives within the deadline; false on close, error or time-out.
  bool ReadMore(std::chrono::steady_clock::time_point deadline, bool forever);

  std::mutex m_fdLock;  // Drop and Close, so a shutdown never meets a reused descriptor
  int m_fd;
  int m_index;
  std::string m_pending;
  bool m_peerClosed = false;
  std::atomic<bool> m_dropped{false};
  platform::Event m_dropEvent{true, false};
};

class ScriptedTcpServer {
 public:
  using Script = std::function<void(TcpConnection&)>;

  // Listens on 127.0.0.1 at an ephemeral port and accepts until destroyed or StopListening.
  explicit ScriptedTcpServer(Script script);
  // The same at a given port of 127.0.0.1 (0: ephemeral); a fixed port only inside a network
  // namespace the test made, for cameras whose port cannot be chosen.
  ScriptedTcpServer(Script script, int port);
  // Drops every connection and joins every thread.
  ~ScriptedTcpServer();
  ScriptedTcpServer(const ScriptedTcpServer&) = delete;
  ScriptedTcpServer& operator=(const ScriptedTcpServer&) = delete;

  int Port() const { return m_port; }
  int ConnectionCount() const { return m_count.load(); }
  // The script threads not joined yet: those still running and those ended since the last
  // connection came (each accept joins the ended ones, so a camera that a driver connects to
  // hundreds of times a second keeps no stack of every connection it took).
  size_t ScriptThreads();
  bool WaitForConnections(int count, int timeoutMs);
  // Acceptance time of every connection so far, in order.
  std::vector<std::chrono::steady_clock::time_point> AcceptTimes();
  // Shuts every open connection down (the client sees a close) and cues their scripts.
  void DropAll();
  // Closes the listening socket: later connects are refused. Open connections stay. Any thread,
  // a script's included.
  void StopListening();
  // From now on no connect to the port completes, as for a host gone from the network: the
  // listening socket stays open and accepts nothing more, and its queue is kept full with
  // connections of the server's own, so the kernel leaves every later SYN unanswered. Open
  // connections stay. False when the queue could not be filled. Any thread but a script's.
  bool StopAnswering();

 private:
  void AcceptLoop();
  // Joins the script threads whose connections have ended; not under m_mutex.
  void JoinEnded();

  Script m_script;
  int m_listenFd = -1;
  int m_wakeFd = -1;
  int m_port = 0;
  std::atomic<int> m_count{0};
  std::thread m_acceptThread;
  std::mutex m_stopMutex;  // StopListening
  std::mutex m_mutex;
  std::condition_variable m_cv;
  // The open connections and their script threads, by acceptance index; a script's end moves its
  // thread to m_ended and drops its connection.
  std::map<int, std::shared_ptr<TcpConnection>> m_connections;
  std::map<int, std::thread> m_scriptThreads;
  std::vector<int> m_ended;
  std::vector<std::chrono::steady_clock::time_point> m_acceptTimes;
  std::vector<int> m_queueFillers;  // StopAnswering's connections, under m_stopMutex
};

// Scripts most tests need.
// Sends bytes, then holds the connection open until the cue.
ScriptedTcpServer::Script SendThenHold(std::string bytes);
// Reads the request up to the empty line, answers reply and closes.
ScriptedTcpServer::Script AnswerHttpOnce(std::string reply);

}  // namespace netdev_test
