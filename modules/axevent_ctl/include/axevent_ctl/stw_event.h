// The event control of axevent_ctl.so: one connection to a recorder whose alarm events (sensor
// inputs, motion, video loss, relays, system log) reach the caller through an event sink.
//
// Texts are 8-bit, NUL-terminated. Every call may come from any thread, also from inside a sink
// method; sink methods are called on the control's own thread, one at a time, and never after
// the control is destroyed. The control must not be destroyed from inside its sink.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

#define AXEVENT_API extern "C" __attribute__((visibility("default")))

namespace axevent {

// Identities the control was known by; kept so callers can name it.
inline constexpr CLSID CLSID_STWEvent = platform::Guid("{63C289E9-63DC-41B5-A0B5-F795918E1E43}");
inline constexpr IID IID_ISTWEvent = platform::Guid("{DF487CCD-FE3E-4088-B2C3-2454AEB5912D}");
inline constexpr IID DIID_ISTWEventEvents = platform::Guid("{7062F20F-5F05-4279-961E-D8AFF577F996}");
inline constexpr GUID LIBID_axevent_ctlLib = platform::Guid("{E1864203-9B5B-48B3-BE68-5DC327DCDFBB}");

enum EnumConnectType : int16_t {
  CONNECT_NONE = 0,
  CONNECT_LIVE = 1,
  CONNECT_SEARCH = 2,
  CONNECT_BACKUP = 3,
  CONNECT_SETUP = 4,
  CONNECT_GETINFO = 5,
  CONNECT_USB = 7,
  CONNECT_EVENT = 9,
};

// Method and event numbers (DISPIDs).
inline constexpr int kDispConnectMAC = 1;
inline constexpr int kDispConnectEx = 2;
inline constexpr int kDispGetMAC2IP = 3;
inline constexpr int kDispDisconnect = 4;
inline constexpr int kDispConnected = 1;
inline constexpr int kDispDisconnected = 2;
inline constexpr int kDispReceiveSensorOn = 3;
inline constexpr int kDispReceiveMDOn = 4;
inline constexpr int kDispReceiveVLoss = 5;
inline constexpr int kDispReceiveRelayOn = 6;
inline constexpr int kDispReceiveSystemLog = 7;

// Disconnected codes: 1 the recorder ended the connection; 2 to 7 it refused the login (codes
// 1, 2, 4, 8, 16 and any other).
class ISTWEventEvents {
 public:
  virtual void Connected() = 0;
  virtual void Disconnected(int16_t err) = 0;
  virtual void ReceiveSensorOn(int16_t ch, int16_t bStart) = 0;
  virtual void ReceiveMDOn(int16_t nEventCh, int16_t bStart) = 0;
  virtual void ReceiveVLoss(int16_t nEventCh, int16_t bStart) = 0;
  virtual void ReceiveRelayOn(int16_t nRelay, int16_t bStart) = 0;
  // 32 upper-case hexadecimal characters: the entry's first 16 bytes.
  virtual void ReceiveSystemLog(const char* bstrLog) = 0;

 protected:
  ~ISTWEventEvents() = default;
};

class ISTWEvent {
 public:
  // Connects through the address the lookup server gives for the MAC address text; 0 (also when
  // the lookup fails, and then nothing is connected).
  virtual int16_t ConnectMAC(const char* mac, int16_t port, const char* name, const char* pwd,
                             int16_t connecttype) = 0;
  // Replaces the connection by one to addr (a name or a dotted address): 0 once it is started,
  // -1 when it cannot start (the name is unknown; then no connection is left).
  virtual int16_t ConnectEx(const char* addr, int16_t port, const char* name, const char* pwd,
                            int16_t connecttype) = 0;
  // The dotted address the lookup server gives for mac, or "" when it fails. The text lives until
  // the next call of getMAC2IP.
  virtual const char* getMAC2IP(const char* mac) = 0;
  // Logs out and closes the connection's sockets: 0, or -1 without a connection.
  virtual int16_t Disconnect() = 0;
  // Ends the control: its sockets are shut down and its thread joined.
  virtual void Destroy() = 0;

 protected:
  ~ISTWEvent() = default;
};

}  // namespace axevent

// A new control reporting to sink (which may be NULL and must outlive the control); NULL when the
// control's thread cannot start.
AXEVENT_API axevent::ISTWEvent* CreateSTWEvent(axevent::ISTWEventEvents* sink);
