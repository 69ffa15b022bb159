// How a driver object ends, for every driver library, including those that link no device base:
// a last release made on one of the object's own threads is finished on the joiner. Header only.
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <type_traits>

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

template <class Device>
class CObjectLifetime;

// A host identifies any address through any of its objects (CheckIPCamModel), also one that
// streams. What a driver's identification learns (a model family, a model code, a stream kind,
// the I/O counts) is what its own Connect, stream and Disconnect go by, so once a host has
// connected the object, an identification that is not the object's own runs on a scratch object
// of the same driver, made for the call and gone after it: the host has its answer and the object
// is left as its own Connect set it. The object's own identifications are those of its Connect
// (the host's, or the stream thread's reconnect) and those its PTZ and digital-I/O set-up make of
// their camera; a driver's search checking what it found, and a model query by address, go to the
// scratch object too. Before any Connect the object streams by nothing yet, and what the host's
// identification learns stays with it, as the Connect that follows may take it.
template <class Device>
class CSideIdentification : public Device {
 public:
  using Device::Device;

  HRESULT CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) override {
    if constexpr (std::is_default_constructible_v<CObjectLifetime<Device>>) {
      if (OwnIdentification()) return Device::CheckIPCamModel(ip, port, user, password, model);
      std::unique_ptr<CObjectLifetime<Device>> scratch(new (std::nothrow) CObjectLifetime<Device>());
      if (!scratch) return E_OUTOFMEMORY;
      static_cast<CSideIdentification&>(*scratch).m_scratch = true;
      return scratch->CheckIPCamModel(ip, port, user, password, model);
    } else {
      // A class made with arguments (a test's device over a given configuration) has no scratch.
      return Device::CheckIPCamModel(ip, port, user, password, model);
    }
  }
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                      _tagPTZINFO* info) override {
    ControlSetUp mark(this);
    return Device::InitPTZCtrl(cameraId, address, port, user, password, info);
  }
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override {
    ControlSetUp mark(this);
    return Device::InitDioCtrl(address, port, user, password, model);
  }

 private:
  // Marks the thread inside a control set-up of this object while it lives.
  struct ControlSetUp {
    explicit ControlSetUp(const void* object) : outer(t_setUp) { t_setUp = object; }
    ~ControlSetUp() { t_setUp = outer; }
    const void* outer;
  };
  bool OwnIdentification() const {
    return m_scratch || !this->HostConnected() || t_setUp == this || this->InOwnConnect();
  }

  bool m_scratch = false;  // set before the scratch object is shared with any thread
  static inline thread_local const void* t_setUp = nullptr;
};

// The device base's classes identify on a scratch object; a class without it is its own.
template <class Device>
using SideIdentified =
    std::conditional_t<requires(const Device& d) { d.InOwnConnect(); }, CSideIdentification<Device>, Device>;

// The most-derived class of a driver object, so it owns the object's lifetime: its destructor
// stops the object's threads while every member of the driver still exists, and a last Release
// made on one of those threads (a host releasing inside a callback) hands the destruction to the
// joiner instead of waiting for the calling thread. A device class whose brand and driver
// information are its own (the INI-driven classes answer them from their description files) is
// wrapped in this alone; the others in CDriverModule.
template <class Device>
class CObjectLifetime : public SideIdentified<Device> {
 public:
  using SideIdentified<Device>::SideIdentified;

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
