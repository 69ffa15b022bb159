// The recording RTSP client as framework B's tests load it into a device.
#pragma once

#include <dlfcn.h>

#include <string>

#include "host/stand_in_host.h"
#include "rtsp_recorder.h"

namespace fwb_test {

// Loads the recording client into device (LoadRTSPClient) and returns its journal, emptied;
// nullptr when the library did not load. Each device that loads it takes its own reference, so
// the journal is asked anew after a device is replaced.
template <class Device>
const RtspRecorderApi* LoadRecordingClient(Device* device) {
  std::string path = host::BinFolder() + "rtsp_recorder.so";
  if (device->LoadRTSPClient(path.data()) != S_OK) return nullptr;
  void* lib = ::dlopen((host::BinFolder() + "rtsp_recorderEx2.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return nullptr;
  auto get = reinterpret_cast<PFN_RtspRecorderGetApi>(::dlsym(lib, "RtspRecorderGetApi"));
  ::dlclose(lib);
  if (!get) return nullptr;
  const RtspRecorderApi* api = get();
  api->reset();
  return api;
}

}  // namespace fwb_test
