// The recorder's TCP clients, each on a message window thread of its own: the event client
// (CKorvelDVREvent), which keeps the event connection open and hands matching notifications to
// the device, and the web server information probe of the search (CWebServerInfoClient).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "korvel_text.h"
#include "msg_window_thread.h"
#include "platform/socket_set.h"
#include "platform/sync.h"

namespace dvr {

inline constexpr int kDefaultEventPort = 19117;
inline constexpr int kReceiveBufferSize = 4096;

// The device's sink of event texts; called on the event client's window thread.
class IDVREventSink {
 public:
  virtual int OnEventText(const char* text) = 0;

 protected:
  ~IDVREventSink() = default;
};

// Made, started and released by the device (shared_ptr: a notification being handled holds the
// client, so the device may release it from inside its own sink call).
class CKorvelDVREvent : public IMsgWindowTask, public std::enable_shared_from_this<CKorvelDVREvent> {
 public:
  static constexpr const char* kSubscribe = "SET NOTIFY_EVENT_END ON\r\n";

  // sockets: the device's socket set, which the event socket joins while it is open.
  CKorvelDVREvent(IDVREventSink* sink, platform::SocketSet* sockets, uint32_t retryMs = 5000);
  ~CKorvelDVREvent();

  // Starts the window (and its init task).
  void StartWindow();
  // Connects (on the window thread, waiting for it) and retries every retryMs while not connected.
  int Start(int cameraId, int channelIndex, const std::string& address, int port);
  // Ends the retries and closes the connection.
  int Stop();
  int Port() const { return m_port; }
  bool Connected() const { return m_connected; }

  // Window tasks: 0 init, 1 open, 2 close.
  HRESULT Slot0() override { return S_OK; }
  HRESULT Slot1() override { return OnOpen(); }
  HRESULT Slot2() override { return OnClose(); }

 private:
  int OnOpen();
  int OnClose();
  void OnSocket(long event, int error);
  void CloseSocket();
  bool SendText(const char* text, size_t length);

  IDVREventSink* m_sink;
  platform::SocketSet* m_sockets;
  uint32_t m_retryMs;
  CMsgWindowThread m_window;
  // Written by Start on the caller's thread before the window's tasks read them.
  std::string m_address = "127.0.0.1";
  std::atomic<int> m_port{kDefaultEventPort};
  int m_cameraId = -1;
  int m_channelIndex = 0;
  // The window thread's alone.
  int m_fd = -1;
  std::atomic<bool> m_connected{false};
  std::unique_ptr<char[]> m_buffer;
};

// Connects an address's event port, asks for the web server information and waits for the answer.
class CWebServerInfoClient : public IMsgWindowTask {
 public:
  static constexpr const char* kRequest = "GET WEB_SERVER_INFO\r\n";
  static constexpr uint32_t kConnectMs = 200;
  static constexpr uint32_t kAnswerMs = 2000;

  explicit CWebServerInfoClient(platform::SocketSet* sockets);
  ~CWebServerInfoClient();

  int Open(const std::string& address, int port);
  int Close();
  int Send(const char* data, size_t length);
  // The answer, after waiting up to ms for it.
  std::optional<WebServerInfo> WaitForAnswer(uint32_t ms);

  HRESULT Slot1() override { return OnOpen(); }
  HRESULT Slot2() override { return OnClose(); }
  HRESULT Slot3() override { return OnSend(); }

 private:
  int OnOpen();
  int OnClose();
  int OnSend();
  void OnSocket(long event, int error);

  platform::SocketSet* m_sockets;
  CMsgWindowThread m_window;
  std::string m_address;
  int m_port = 0;
  bool m_opened = false;
  int m_fd = -1;
  std::string m_pending;
  std::mutex m_lock;  // the answer
  std::optional<WebServerInfo> m_answer;
  platform::Event m_answered{false, false};
};

// The web server port an address names on its event port (0 when none came or it is below 1),
// and its smart-camera flag.
int ProbeWebServerInfo(const std::string& address, int port, int* webPort, bool* smartCam, platform::SocketSet* sockets);

}  // namespace dvr
