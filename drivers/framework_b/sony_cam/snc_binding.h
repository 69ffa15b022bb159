// sony_cam's binding of the maker's SDK libraries: each library is loaded once per process from
// the driver's folder and every name of its list looked up, in order; a library that is missing
// or lacks a name stays unbound, and the forwarders then answer with fixed results instead of
// calling, so the driver stays loadable and usable without the SDK.
#pragma once

#include <string>

#include "sncsdk/sncsdk.h"

namespace snc {

// The result of every forwarder with a result while its library is not bound (-1 for the
// handle openers).
inline constexpr int32_t kUnbound = 423;

// The error each binder raises and catches inside itself when a name is missing.
struct BadProcAddress {
  std::string name;
};
namespace ATD {
struct BadProcAddress : snc::BadProcAddress {};
}  // namespace ATD
namespace CORE {
struct BadProcAddress : snc::BadProcAddress {};
}  // namespace CORE

// TRUE when the library is bound (also when it already was). folder ends with '/'.
int BindSncStream(const std::string& folder);
int BindSncDiscovery(const std::string& folder);
int BindSncCore(const std::string& folder);
int BindSncCgi(const std::string& folder);
// Unload (the stream and core libraries closing all their handles first) and forget every entry.
void ReleaseSncStream();
void ReleaseSncDiscovery();
void ReleaseSncCore();
void ReleaseSncCgi();

// One more live device object: the first binds the core, discovery, stream and CGI libraries
// (their results are not looked at). One fewer: the last releases stream, discovery, core and
// CGI. The count and the bindings share one lock, so no object sees a half-bound table.
void AcquireLibraries(const std::string& folder);
void ReleaseLibraries();

// The forwarders of the entries the driver calls.
int32_t OpenCameraHandle();
void CloseCameraHandle(int32_t handle);
int32_t SetNetwork(int32_t handle, const SncNetworkSetting* setting);
int32_t String2IpAddress(const char* text, SncIpAddress* out);
int32_t IpAddress2String(const SncIpAddress* address, char* out, int32_t size, int32_t* length);
int32_t Initialize(int32_t handle);
int32_t Finalize(int32_t handle);
int32_t SetVideoInstance(int32_t handle, int32_t instance);
int32_t EnableVideoStream(int32_t handle, int32_t on);
int32_t EnableAudioStream(int32_t handle, int32_t on);
int32_t EnableVideoDecode(int32_t handle, int32_t on);
int32_t EnableAudioDecode(int32_t handle, int32_t on);
int32_t SetCallBack(int32_t handle, int32_t kind, SncFrameCallback callback, void* user);
int32_t SetMessageEnd(int32_t handle, SncWindow window, uint32_t message, int64_t lParam);
int32_t Start(int32_t handle);
int32_t Stop(int32_t handle);
int32_t SyncDiscover(SncFoundCallback callback, void* user, const SncIpAddress* adapter, int32_t flags);
int32_t OpenCamera(int32_t handle);
int32_t CloseCamera(int32_t handle);
// Image settings by property (0 brightness, 1 contrast, 3 saturation; others kUnbound).
int32_t Options(int property, int32_t handle, SncRange* range);
int32_t GetValue(int property, int32_t handle, int32_t* value);
int32_t SetValue(int property, int32_t handle, int32_t value);

}  // namespace snc
