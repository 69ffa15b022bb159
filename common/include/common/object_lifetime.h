// How a driver object ends, for every driver library, including those that link no device base:
// a last release made on one of the object's own threads is finished on the joiner. Header only.
#pragma once

#include <atomic>

#include "devbase/netdev_types.h"
#include "platform/socket_io.h"
#include "platform/thread.h"
#include "platform/unknown.h"

namespace netdev {

// The last release of a device object: made on one of the object's threads (a host releasing
// inside a callback), the object is asked to stop and its destruction goes to the joiner, since
// its destructor would wait for the calling thread; elsewhere it is destroyed at once. refs is the
// object's reference count.
template <class Object>
ULONG ReleaseDeviceObject(Object* object, std::atomic<LONG>& refs) {
  const LONG n = --refs;
  if (n != 0) return static_cast<ULONG>(n);
  // Guard against a re-entrant Release from the destructor.
  refs = 1;
  // The threads end before the first destructor runs: each destructor rewrites the object's
  // vtable pointer, which a thread still calling a virtual member (a digital-input poll) reads.
  auto destroy = [object] {
    if constexpr (requires { object->EndObjectThreads(); }) object->EndObjectThreads();
    delete object;
  };
  if (object->OnObjectThread()) {
    object->RequestObjectStop();
    platform::HandToJoiner(destroy);
  } else {
    destroy();
  }
  return 0;
}

// The most-derived class of a driver object, so it owns the object's lifetime: its destructor
// stops the object's threads while every member of the driver still exists, and a last Release
// made on one of those threads (a host releasing inside a callback) hands the destruction to the
// joiner instead of waiting for the calling thread. A device class whose brand and driver
// information are its own (the INI-driven classes answer them from their description files) is
// wrapped in this alone; the others in CDriverModule.
template <class Device>
class CObjectLifetime : public Device {
 public:
  using Device::Device;

  ~CObjectLifetime() override { EndObjectThreads(); }

  // Ends and joins the object's threads, once; the last release calls it while the object is
  // still whole, the destructor for an object deleted otherwise.
  void EndObjectThreads() {
    if (m_threadsEnded) return;
    m_threadsEnded = true;
    // Every thread is asked to end before any is waited for, so a thread of the driver's own
    // (a PTZ worker) is not waited for while its exchange runs out its time.
    if constexpr (requires(Device& d) { d.RequestObjectStop(); }) this->RequestObjectStop();
    if constexpr (requires(Device& d) { d.StopObjectThreads(); }) this->StopObjectThreads();
  }

  // An object no host has connected refuses to stream, whatever its driver would start before the
  // base (an RTSP client, an SDK session, an event thread): none of it has a host context to
  // report to. A class without the base's host context decides for itself.
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override {
    if constexpr (requires(const Device& d) { d.HostConnected(); }) {
      if (!this->HostConnected()) return E_FAIL;
    }
    return Device::StartRecieve(data, status);
  }

  ULONG NonDelegatingRelease() override {
    if constexpr (requires(Device& d) { d.OnObjectThread(); d.RequestObjectStop(); }) {
      return ReleaseDeviceObject(this, this->m_cRef);
    } else {
      return Device::NonDelegatingRelease();
    }
  }

 private:
  bool m_threadsEnded = false;  // touched only by the thread that destroys the object
  // The driver's library counts the connections its code begins in a copy of the platform layer
  // of its own: the base adds that count to its library's (CNetDevice::ConnectsBegunHere).
  bool m_countsConnects = [this] {
    if constexpr (requires(Device& d) { d.CountDriverConnects(&platform::ConnectsBegun); })
      this->CountDriverConnects(&platform::ConnectsBegun);
    return true;
  }();
};

}  // namespace netdev
