// A host's Connect while it runs, so that a Disconnect from another thread cuts it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/unknown.h"

class CNetDevice;

namespace netdev {

struct ConnectCutState;

// How long a driver's Connect may wait on its camera in all: each request it needs at the limit
// one request of it waits on the camera. A camera that answers at all answers within a fraction of
// it; one that stalls or trickles is cut there, as a Disconnect would cut it.
struct ConnectDeadline {
  uint32_t requestMs;  // the limit of one request of the Connect
  unsigned requests;   // the requests the Connect needs
  uint32_t Ms() const { return requestMs * requests; }
};

// Made first by every Connect of a driver (one made inside it on the same thread is part of it):
// a Disconnect or release from another thread meanwhile cuts the Connect. Its exchanges fail at
// once, since the object's socket sets stay shut until it has returned (WaitForCutConnects), and
// it fails.
// The outermost one also holds the Connect to its deadline (CNetDevice::ConnectLimit): once that
// passes, the object's Connect exchanges are shut down from a timer thread
// (CNetDevice::ShutConnectExchanges), the Connect finds itself cut and fails, and when it returns
// they are opened again (CNetDevice::OpenConnectExchanges) unless a Disconnect came meanwhile.
class NETDEV_EXPORT ConnectInFlight {
 public:
  explicit ConnectInFlight(CNetDevice& device);
  ~ConnectInFlight();
  ConnectInFlight(const ConnectInFlight&) = delete;
  ConnectInFlight& operator=(const ConnectInFlight&) = delete;
  // True once the object was asked to stop after the (outermost) Connect began, or once the
  // Connect's deadline has passed.
  bool Cut() const;
  // Only the first: a Disconnect or release since the Connect began.
  bool Disconnected() const;
  // The deadline runs again from now: the Connect waited for the object's stream threads to end,
  // which is Disconnect's time, not its own. Exchanges the deadline cut meanwhile open again.
  void RestartDeadline() const;

 private:
  struct Timer;
  void OpenExchangesAgain() const;
  std::shared_ptr<ConnectCutState> m_state;
  CNetDevice* m_device;
  const ConnectInFlight* m_outer;  // the Connect this thread was in before, or nullptr
  bool m_nested;
  unsigned m_stops;  // the object's stop count when the outermost Connect began
  const ConnectInFlight* m_root;  // the outermost Connect of this object on this thread
  std::unique_ptr<Timer> m_timer;  // the outermost one's deadline, when it has one
};

// True on a thread inside a Connect of device (the outermost one or one made inside it): what the
// Connect itself does there, such as its identification of the camera, as against the same call
// made by the host on another thread or outside any Connect.
NETDEV_EXPORT bool InConnect(const CNetDevice& device);
// Cuts every Connect of device in flight. The base's RequestObjectStop calls it; a driver's
// Disconnect that shuts requests of its own before the base's calls it first, so that a Connect
// whose request fails finds itself cut instead of going on.
NETDEV_EXPORT void CutConnects(CNetDevice& device);
// Waits, bounded, until every Connect of device cut so far has returned, so that the caller opens
// the object's socket sets again only after it. Returns at once on a thread of the object or
// inside a Connect of the object (a Connect there could be waiting for that very thread).
NETDEV_EXPORT void WaitForCutConnects(CNetDevice& device);
// Drops device's state; its destructor calls it.
void ForgetConnects(const CNetDevice* device);

}  // namespace netdev
