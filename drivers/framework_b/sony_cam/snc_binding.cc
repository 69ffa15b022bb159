// The process-wide bindings of the SDK libraries and their forwarders.
#include "snc_binding.h"

#include <atomic>
#include <mutex>
#include <span>

#include "platform/log.h"
#include "platform/module.h"

namespace snc {
namespace {

// One library: its module and one entry per name of its list, in the list's order.
template <size_t N>
struct Library {
  const char* file;
  // The fixed extent N ties the list to entries at compile time: the name at index i belongs to
  // the pointer at index i. The span only refers to the list, which has to outlive the library.
  std::span<const char* const, N> names;
  // Null means not bound. Owned here: Bind sets it and Forget deletes it.
  platform::DynLib* module = nullptr;
  // Read by the forwarders without a lock: written only while no device object lives.
  std::atomic<void*> entries[N] = {};

  // Compares the text of the names one by one on every forwarder call. A name that is not in the
  // list gives null just as an unbound library does, so a forwarder whose name is left out of its
  // list quietly answers its fixed result.
  void* Entry(const char* name) const {
    for (size_t i = 0; i < N; ++i)
      if (std::string_view(names[i]) == name) return entries[i].load(std::memory_order_acquire);
    return nullptr;
  }
};

Library<std::size(kSncStreamNames)> g_stream{"sncstrm.so", kSncStreamNames};
Library<std::size(kSncDiscoveryNames)> g_discovery{"sncatdcv.so", kSncDiscoveryNames};
Library<std::size(kSncCoreNames)> g_core{"snccore.so", kSncCoreNames};
Library<std::size(kSncCgiNames)> g_cgi{"snccgiw.so", kSncCgiNames};

// Guards g_objects and the binding done through AcquireLibraries and ReleaseLibraries. The single
// Bind and Release functions do not take it themselves.
std::mutex g_lock;
int g_objects = 0;

// The entries are cleared before the module goes, so a later lookup finds null and not an address
// inside an unloaded library. A pointer fetched earlier is not covered, so calls into the library
// must be over by then. Works on a partly filled or unbound library too.
template <size_t N>
void Forget(Library<N>& lib) {
  for (auto& e : lib.entries) e.store(nullptr, std::memory_order_release);
  delete lib.module;
  lib.module = nullptr;
}

// All or nothing: 1 with every name found, 0 with the library left as if never loaded. Error only
// needs a name member, and it never leaves this function.
template <class Error, size_t N>
int Bind(Library<N>& lib, const std::string& folder) {
  // The folder is not compared: a second call with another folder keeps the library already
  // loaded.
  if (lib.module) return 1;
  auto* module = new platform::DynLib(folder + lib.file);
  if (!module->IsOpen()) {
    NETDEV_LOGW("sony: %s not loaded", lib.file);
    delete module;
    return 0;
  }
  // Stored before the lookups so that Forget can delete it when a name is missing.
  lib.module = module;
  try {
    for (size_t i = 0; i < N; ++i) {
      void* entry = module->Symbol(lib.names[i]);
      if (!entry) {
        Error e;
        e.name = lib.names[i];
        throw e;
      }
      // Published one at a time: if the name at index 4 is missing, entries 0 to 3 are already set
      // and Forget has to clear them.
      lib.entries[i].store(entry, std::memory_order_release);
    }
  } catch (const Error& e) {
    NETDEV_LOGW("sony: %s lacks %s", lib.file, e.name.c_str());
    Forget(lib);
    return 0;
  }
  return 1;
}

// Fn comes from the SDK header's declaration through decltype, which needs no linking to the
// library. Nothing checks at run time that the loaded function has that signature.
template <class Fn, size_t N>
Fn EntryOf(const Library<N>& lib, const char* name) {
  return reinterpret_cast<Fn>(lib.Entry(name));
}

}  // namespace

int BindSncStream(const std::string& folder) { return Bind<BadProcAddress>(g_stream, folder); }
int BindSncDiscovery(const std::string& folder) { return Bind<ATD::BadProcAddress>(g_discovery, folder); }
int BindSncCore(const std::string& folder) { return Bind<CORE::BadProcAddress>(g_core, folder); }
int BindSncCgi(const std::string& folder) { return Bind<BadProcAddress>(g_cgi, folder); }

void ReleaseSncStream() {
  // Has to run while the library is still loaded; an unbound library gives null and the call is
  // skipped.
  if (auto closeAll = EntryOf<decltype(&sncCloseAllHandle)>(g_stream, "sncCloseAllHandle")) closeAll();
  Forget(g_stream);
}
void ReleaseSncDiscovery() { Forget(g_discovery); }
void ReleaseSncCore() {
  if (auto closeAll = EntryOf<decltype(&sncCloseAllCameraHandle)>(g_core, "sncCloseAllCameraHandle")) closeAll();
  Forget(g_core);
}
void ReleaseSncCgi() { Forget(g_cgi); }

void AcquireLibraries(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_lock);
  // Counted before binding and whatever its outcome: the first object takes the count from 0 to 1
  // and binds, the second sees 1 and returns. A library that failed to load is therefore not tried
  // again here until the count is back at 0.
  if (g_objects++ > 0) return;
  BindSncCore(folder);
  BindSncDiscovery(folder);
  BindSncStream(folder);
  BindSncCgi(folder);
}

void ReleaseLibraries() {
  std::lock_guard<std::mutex> g(g_lock);
  // The zero test keeps an unpaired release from taking the count negative. From 2 the count drops
  // to 1 and the libraries stay; from 1 it drops to 0 and they are released.
  if (g_objects == 0 || --g_objects > 0) return;
  ReleaseSncStream();
  ReleaseSncDiscovery();
  ReleaseSncCore();
  ReleaseSncCgi();
}

// ---- forwarders ----

#define SNC_FORWARD(lib, fn, unbound, ...)                                   \
  if (auto entry = EntryOf<decltype(&fn)>(lib, #fn)) return entry(__VA_ARGS__); \
  return unbound

int32_t OpenCameraHandle() { SNC_FORWARD(g_core, sncOpenCameraHandle, -1); }
// Written out because SNC_FORWARD ends in returning a value; unbound, it does nothing.
void CloseCameraHandle(int32_t handle) {
  if (auto entry = EntryOf<decltype(&sncCloseCameraHandle)>(g_core, "sncCloseCameraHandle")) entry(handle);
}
int32_t SetNetwork(int32_t handle, const SncNetworkSetting* s) { SNC_FORWARD(g_core, snccSetNetwork, kUnbound, handle, s); }
int32_t String2IpAddress(const char* text, SncIpAddress* out) {
  SNC_FORWARD(g_core, snccString2IpAddress, kUnbound, text, out);
}
// When unbound, out and length are left unwritten, so the caller must check the result before
// reading them.
int32_t IpAddress2String(const SncIpAddress* a, char* out, int32_t size, int32_t* length) {
  SNC_FORWARD(g_core, snccIpAddress2String, kUnbound, a, out, size, length);
}
int32_t Initialize(int32_t handle) { SNC_FORWARD(g_stream, sncInitialize, kUnbound, handle); }
int32_t Finalize(int32_t handle) { SNC_FORWARD(g_stream, sncFinalize, kUnbound, handle); }
int32_t SetVideoInstance(int32_t handle, int32_t instance) {
  SNC_FORWARD(g_stream, sncSetVideoInstance, kUnbound, handle, instance);
}
int32_t EnableVideoStream(int32_t handle, int32_t on) { SNC_FORWARD(g_stream, sncEnableVideoStream, kUnbound, handle, on); }
int32_t EnableAudioStream(int32_t handle, int32_t on) { SNC_FORWARD(g_stream, sncEnableAudioStream, kUnbound, handle, on); }
int32_t EnableVideoDecode(int32_t handle, int32_t on) { SNC_FORWARD(g_stream, sncEnableVideoDecode, kUnbound, handle, on); }
int32_t EnableAudioDecode(int32_t handle, int32_t on) { SNC_FORWARD(g_stream, sncEnableAudioDecode, kUnbound, handle, on); }
int32_t SetCallBack(int32_t handle, int32_t kind, SncFrameCallback callback, void* user) {
  SNC_FORWARD(g_stream, sncSetCallBack, kUnbound, handle, kind, callback, user);
}
int32_t SetMessageEnd(int32_t handle, SncWindow window, uint32_t message, int64_t lParam) {
  SNC_FORWARD(g_stream, sncSetMessageEnd, kUnbound, handle, window, message, lParam);
}
int32_t Start(int32_t handle) { SNC_FORWARD(g_stream, sncStart, kUnbound, handle); }
int32_t Stop(int32_t handle) { SNC_FORWARD(g_stream, sncStop, kUnbound, handle); }
// Takes no camera handle, so a search depends on the discovery library alone.
int32_t SyncDiscover(SncFoundCallback callback, void* user, const SncIpAddress* adapter, int32_t flags) {
  SNC_FORWARD(g_discovery, sncdSyncDiscover, kUnbound, callback, user, adapter, flags);
}
int32_t OpenCamera(int32_t handle) { SNC_FORWARD(g_cgi, sncwOpenCamera, kUnbound, handle); }
int32_t CloseCamera(int32_t handle) { SNC_FORWARD(g_cgi, sncwCloseCamera, kUnbound, handle); }

// Both paths of SNC_FORWARD return, so no case runs into the next. Property 2 gets kUnbound even
// with the library bound, and range then keeps what the caller put in it.
int32_t Options(int property, int32_t handle, SncRange* range) {
  switch (property) {
    case 0: { SNC_FORWARD(g_cgi, sncwOptionsBrightness, kUnbound, handle, range); }
    case 1: { SNC_FORWARD(g_cgi, sncwOptionsContrast, kUnbound, handle, range); }
    case 3: { SNC_FORWARD(g_cgi, sncwOptionsSaturation, kUnbound, handle, range); }
    default: return kUnbound;
  }
}
// On kUnbound value is not written; CSonyDevice starts it at 0 and so reports 0 along with its
// failure.
int32_t GetValue(int property, int32_t handle, int32_t* value) {
  switch (property) {
    case 0: { SNC_FORWARD(g_cgi, sncwGetBrightness, kUnbound, handle, value); }
    case 1: { SNC_FORWARD(g_cgi, sncwGetContrast, kUnbound, handle, value); }
    case 3: { SNC_FORWARD(g_cgi, sncwGetSaturation, kUnbound, handle, value); }
    default: return kUnbound;
  }
}
// The value is passed on as given, without comparing it to the range from Options.
int32_t SetValue(int property, int32_t handle, int32_t value) {
  switch (property) {
    case 0: { SNC_FORWARD(g_cgi, sncwSetBrightness, kUnbound, handle, value); }
    case 1: { SNC_FORWARD(g_cgi, sncwSetContrast, kUnbound, handle, value); }
    case 3: { SNC_FORWARD(g_cgi, sncwSetSaturation, kUnbound, handle, value); }
    default: return kUnbound;
  }
}

#undef SNC_FORWARD

}  // namespace snc
