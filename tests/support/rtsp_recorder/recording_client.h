// The recording RTSP client as the framework tests load it into a device, and readers of its
// journal.
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/stand_in_host.h"
#include "rtsp_recorder.h"

namespace netdev_test {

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

// The transport argument of every Open in the journal, in order.
inline std::vector<int> RecordedOpenTransports(const RtspRecorderApi* api) {
  std::vector<int> out;
  char text[4096];
  for (int i = 0; api->event_at(i, text, sizeof text); ++i) {
    const std::string e = text;
    const size_t at = e.find(" transport=");
    if (e.find(" Open ") != std::string::npos && at != std::string::npos)
      out.push_back(std::atoi(e.c_str() + at + 11));
  }
  return out;
}

// Injects a status code into the started clients and waits (up to timeoutMs) until the journal
// holds one more Open than before; false when none came.
inline bool InjectAndWaitForOpen(const RtspRecorderApi* api, int code, int timeoutMs = 20000) {
  const size_t before = RecordedOpenTransports(api).size();
  api->inject_code(code);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (RecordedOpenTransports(api).size() > before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return RecordedOpenTransports(api).size() > before;
}

}  // namespace netdev_test
