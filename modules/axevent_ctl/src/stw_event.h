// STWEvent: the event control. It owns a message target (its thread stands for the control's
// window thread), one CEventConnection at a time, and turns the connection's messages into calls
// of the event sink. The public methods may come from any thread: they run on the target's
// thread through SendMessage (at once when the caller is that thread, as a sink is).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "axevent_ctl/stw_event.h"
#include "event_connection.h"

namespace axevent {

// Where the control finds the MAC address lookup: the library and the lookup server's address.
struct LookupSetting {
  std::string library;  // path of DllWrsFtpCtrl.so
  std::string server;
};
// The lookup setting beside the module: DllWrsFtpCtrl.so in the module's folder, the server from
// [Lookup] Server= of the module's INI (axevent_ctl.ini).
LookupSetting DefaultLookupSetting();

struct STWEventOptions {
  UINT tickMs = kDefaultTickMs;
  LookupSetting lookup = DefaultLookupSetting();
  // How long ConnectEx waits for a name to resolve.
  uint32_t resolveLimitMs = 5000;
};

class STWEvent final : public ISTWEvent {
 public:
  explicit STWEvent(ISTWEventEvents* sink, STWEventOptions options = {});
  // Close().
  ~STWEvent();
  STWEvent(const STWEvent&) = delete;
  STWEvent& operator=(const STWEvent&) = delete;

  // False when the target's thread could not start (every method then fails).
  bool Started() const { return m_target != nullptr; }

  int16_t ConnectMAC(const char* mac, int16_t port, const char* name, const char* pwd, int16_t connecttype) override;
  int16_t ConnectEx(const char* addr, int16_t port, const char* name, const char* pwd, int16_t connecttype) override;
  const char* getMAC2IP(const char* mac) override;
  int16_t Disconnect() override;
  // Close(), then frees the object: only for a control made with new (CreateSTWEvent).
  void Destroy() override;
  // Releases the connection (its sockets shut down), ends the target and joins its thread; every
  // method fails afterwards. Idempotent; never from inside the sink.
  void Close();

  // The current connection's state, read on the target's thread (tests).
  struct Status {
    bool connection = false;
    bool loggedIn = false;
    uint8_t session = 0;
    std::string mac;
  };
  Status GetStatus();

 private:
  struct Connect {
    in_addr address;
    uint16_t port;
    std::string user, password;
    uint8_t type;
  };
  platform::LRESULT OnMessage(UINT message, platform::WPARAM wParam, LPARAM lParam);
  // The address the lookup gives for mac; nullopt when it fails.
  std::optional<std::string> Lookup(const char* mac);
  int16_t StartConnection(std::optional<in_addr> address, int16_t port, const char* name, const char* pwd,
                          int16_t type);
  bool IsCurrent(platform::WPARAM serial) const { return m_connection && m_connection->Serial() == serial; }

  ISTWEventEvents* m_sink;
  STWEventOptions m_options;
  std::unique_ptr<platform::MessageTarget> m_target;
  // Touched only on the target's thread.
  std::unique_ptr<CEventConnection> m_connection;
  uint64_t m_nextSerial = 1;
  std::mutex m_textLock;  // getMAC2IP's answer
  std::string m_macAddressText;
};

// Disconnected code for a refused login's code.
int16_t DisconnectCodeOfLoginRefusal(uint32_t code);
// The system-log text: the first 16 payload bytes as 32 upper-case hexadecimal characters,
// missing bytes counted as 0.
std::string SystemLogText(std::span<const uint8_t> payload);

}  // namespace axevent
