// A host's Connect while it runs, so that a Disconnect from another thread cuts it.
#pragma once

#include <memory>

#include "platform/unknown.h"

class CNetDevice;

namespace netdev {

struct ConnectCutState;

// Made first by every Connect of a driver (one made inside it on the same thread is part of it):
// a Disconnect or release from another thread meanwhile cuts the Connect. Its exchanges fail at
// once, since the object's socket sets stay shut until it has returned (WaitForCutConnects), and
// it fails.
class NETDEV_EXPORT ConnectInFlight {
 public:
  explicit ConnectInFlight(CNetDevice& device);
  ~ConnectInFlight();
  ConnectInFlight(const ConnectInFlight&) = delete;
  ConnectInFlight& operator=(const ConnectInFlight&) = delete;
  // True once the object was asked to stop after the (outermost) Connect began.
  bool Cut() const;

 private:
  std::shared_ptr<ConnectCutState> m_state;
  const CNetDevice* m_device;
  const ConnectInFlight* m_outer;  // the Connect this thread was in before, or nullptr
  bool m_nested;
  unsigned m_stops;  // the object's stop count when the outermost Connect began
};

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
