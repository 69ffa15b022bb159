// CEventConnection: one connection to a recorder over its SDVR control protocol, on the control's
// message target. Everything here runs on that target's thread: the connect calls, the socket
// notifications (kMsgCommandSocket), the timer (kTimerId) and Stop. Results go to the target as
// posted messages whose wParam is the connection's serial number, so a message of a connection
// that has been replaced is recognised without touching it.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/msg_target.h"
#include "sdvr_message.h"

namespace axevent {

using platform::HWND;
using platform::LPARAM;
using platform::UINT_PTR;

// Messages on the control's target.
inline constexpr UINT kMsgLiveSocket = 2124;
inline constexpr UINT kMsgCommandSocket = 2324;
inline constexpr UINT kMsgDisconnected = 2023;   // the recorder ended the connection
inline constexpr UINT kMsgRelay = 2388;          // lParam: the 16-bit value (relay << 8 | on)
inline constexpr UINT kMsgLoginRefused = 2396;   // lParam: the recorder's code
inline constexpr UINT kMsgSystemLog = 2403;      // payload: TakePayload()
inline constexpr UINT kMsgEvent = 2435;          // payload: TakePayload()
inline constexpr UINT kMsgConnected = 3026;
inline constexpr UINT_PTR kTimerId = 101;

inline constexpr UINT kDefaultTickMs = 3000;
// Ticks without a sign of life after which a logged-in connection is dropped (on the next one).
inline constexpr int kSilentTicks = 5;

class CEventConnection {
 public:
  // window: the control's target; tickMs: the period of timer kTimerId.
  CEventConnection(HWND window, uint64_t serial, UINT tickMs = kDefaultTickMs);
  // Stop().
  ~CEventConnection();
  CEventConnection(const CEventConnection&) = delete;
  CEventConnection& operator=(const CEventConnection&) = delete;

  // Stores the values (texts cut to 127 bytes; the channel is stored as channel - 1), resets the
  // tick count, starts the timer and opens the command connection. False when no socket can be
  // made.
  bool ConnectWithAddress(in_addr address, uint16_t port, const std::string& user, const std::string& password,
                          uint8_t connectType, uint8_t channel = 1);
  // Logged in: sends the logout; then, in every case, Stop().
  void Logout();
  // Kills the timer, not logged in, ticks 0, both sockets closed.
  void Stop();
  // kMsgCommandSocket with its wParam (the socket) and lParam (event and error).
  void OnSocketEvent(int fd, LPARAM select);
  void OnTimer();

  // The oldest payload copy a kMsgEvent or kMsgSystemLog message announced; nullopt when none.
  std::optional<std::vector<uint8_t>> TakePayload();

  uint64_t Serial() const { return m_serial; }
  int CommandSocket() const { return m_cmdSocket.fd; }
  bool LoggedIn() const { return m_bLoggedIn; }
  uint8_t Session() const { return m_bySession; }
  bool ReconnectPending() const { return m_bReconnect; }
  uint16_t DeviceType() const { return m_wDeviceType; }
  const std::string& MacText() const { return m_strMac; }

 private:
  struct Socket {
    int fd = -1;
    bool connected = false;
  };

  bool OpenCommandConnection();
  void OpenLiveConnection();
  void CloseSockets();
  void CloseSocket(Socket& s);
  void Send(uint8_t command, std::span<const uint8_t> payload, bool withLength);
  void OnReadable();
  void Handle(const SdvrMessage& m);
  void Post(UINT message, LPARAM value);
  void PostPayload(UINT message, const std::vector<uint8_t>& payload);

  HWND m_hWnd;
  uint64_t m_serial;
  UINT m_tickMs;

  std::string m_strUser, m_strPassword;
  in_addr m_address{};
  uint16_t m_wPort = 4000;
  uint8_t m_nConnectType = 1;  // CONNECT_LIVE until set
  uint8_t m_byChannel = 0;
  uint8_t m_bySession = 0;
  bool m_bLoggedIn = false;
  int m_nTicks = 0;
  bool m_bReconnect = false;
  bool m_bTimer = false;

  std::vector<uint8_t> m_deviceInfo;
  uint16_t m_wDeviceType = 0;
  std::string m_strMac;
  std::vector<uint8_t> m_block88, m_block90;

  Socket m_cmdSocket, m_liveSocket;
  SdvrReader m_reader;
  std::deque<std::vector<uint8_t>> m_payloads;
};

}  // namespace axevent
