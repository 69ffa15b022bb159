// The frame every driver library repeats around its device class: the Create export, the brand
// and driver information interfaces in front of CNetDevice's, and the shared capability answer.
//
// A device class states its constants as static members:
//   static constexpr const char* kBrandNames[] = {"MESSOA"};
//   static constexpr const char* kDriverName = "MESSOA";
//   static constexpr GUID kDriverId = platform::Guid("{...}");
//   static constexpr int kDriverVersion = 2012110101;
// and the library wraps it: NETDEV_DRIVER_ENTRY(CDriverModule<CMessoaCam>).
#pragma once

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "common/object_lifetime.h"
#include "devbase/connect_cut.h"
#include "devbase/net_device.h"
#include "devbase/netdev_interfaces.h"
#include "platform/ini_file.h"
#include "platform/module.h"
#include "platform/thread.h"

namespace netdev {

// Writes a driver's three constant capability flags; reads no device state.
inline HRESULT WriteSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps, int audio, int ptz, int dio) {
  if (!caps) return E_POINTER;
  caps->bAudio = audio;
  caps->bPTZ = ptz;
  caps->bDio = dio;
  return S_OK;
}
// The shared form that answers audio and PTZ, no digital I/O.
inline HRESULT GetSupportedCapsAudioPtz(_tagIPCAM_SUPPORTED_CAPS* caps) { return WriteSupportedCaps(caps, 1, 1, 0); }
// The shared form that answers audio only: no PTZ, no digital I/O.
inline HRESULT GetSupportedCapsAudioOnly(_tagIPCAM_SUPPORTED_CAPS* caps) { return WriteSupportedCaps(caps, 1, 0, 0); }

// CNetDevice with the answers a driver gives to the host calls it has no use for: no model query
// by address, no extended search entry, no RTSP commands or transport choice, and a client
// library that is accepted and left unused. A device class derives from it and overrides what it
// supports.
class CDriverDevice : public CNetDevice {
 public:
  using CNetDevice::CNetDevice;

  HRESULT GetIPCamModel(char*, int, char*, char*, char*, char*) override { return E_NOTIMPL; }
  HRESULT GetIPCamModelFromSearchEx(int, char*, char*, int*, char*) override { return E_NOTIMPL; }
  HRESULT LoadRTSPClient(char*) override { return S_OK; }
  HRESULT SetRTSPCommand(char*) override { return E_NOTIMPL; }
  HRESULT SetRTSPTransport(int) override { return E_NOTIMPL; }

 protected:
  // Whether the camera gave any reply to the identification of the object's own Connect (its
  // CheckIPCamModel notes it): a refusal or an unknown model is an answer, a silence or a cut
  // exchange is not. These drivers open no stream while connecting, so this is how their Connect
  // learns that nobody is there: their AfterConnect fails without an answer and the base's Connect
  // answers E_FAIL, as it does for the drivers whose stream fails to open. A host's CheckIPCamModel
  // of any address outside the object's Connect (another host thread while the stream reconnects,
  // a check between two Connects) leaves it as the Connect set it. Atomic: the host's Connect and
  // the video thread's reconnect both connect.
  void NoteCameraAnswer(bool answered) {
    if (InConnect(*this)) m_cameraAnswered = answered;
  }
  bool CameraAnswered() const { return m_cameraAnswered; }

 private:
  std::atomic<bool> m_cameraAnswered{false};
};

// Brand and driver information in front of the device class's own interfaces, over the lifetime
// above. Device derives from CNetDevice (or answers NonDelegatingQueryInterface the same way).
template <class Device>
class CDriverModule : public CObjectLifetime<Device>, public IQVNetDevBrandInfo, public IQVNetDevDriverInfo {
 public:
  using CObjectLifetime<Device>::CObjectLifetime;
  DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IQVNetDevBrandInfo) return CUnknown::GetInterface(static_cast<IQVNetDevBrandInfo*>(this), out);
    if (iid == IID_IQVNetDevDriverInfo) return CUnknown::GetInterface(static_cast<IQVNetDevDriverInfo*>(this), out);
    return Device::NonDelegatingQueryInterface(iid, out);
  }

  ULONG GetVersion() override { return kBrandInfoVersion; }
  int GetBrandCount() override { return static_cast<int>(std::extent_v<decltype(Device::kBrandNames)>); }
  HRESULT GetBrandNames(char** names) override {
    if (!names || !*names) return E_POINTER;
    char* out = *names;
    out[0] = '\0';
    for (int i = 0; i < GetBrandCount(); ++i) {
      if (i) std::strcat(out, ",");
      std::strcat(out, Device::kBrandNames[i]);
    }
    return S_OK;
  }

  GUID GetDriverClassID() override { return CATID_QVNetDevDriver; }
  GUID GetDriverID() override { return Device::kDriverId; }
  HRESULT GetDriverName(char* out) override {
    if (!out) return E_POINTER;
    std::strcpy(out, Device::kDriverName);
    return S_OK;
  }
  int GetDriverVersion() override { return Device::kDriverVersion; }
};

// Body of a library's Create: a new object answers the requested interface, which gives the host
// its one reference. An object that answers nothing is freed again.
template <class Object>
HRESULT CreateObject(REFIID iid, void** out) {
  Object* object = new (std::nothrow) Object();
  if (!object) return E_OUTOFMEMORY;
  HRESULT hr = object->NonDelegatingQueryInterface(iid, out);
  if (FAILED(hr)) delete object;
  return hr;
}

}  // namespace netdev

#define NETDEV_DRIVER_ENTRY(...)                                            \
  extern "C" NETDEV_EXPORT HRESULT Create(REFIID iid, void** out) {         \
    return ::netdev::CreateObject<__VA_ARGS__>(iid, out);                   \
  }
