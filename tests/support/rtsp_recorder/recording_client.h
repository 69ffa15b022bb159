// The recording RTSP client as the framework tests load it into a device, and readers of its
// journal.
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/stand_in_host.h"
#include "rtsp_recorder.h"

namespace netdev_test {

// The file of each generation's recording client, by the generation number of
// rtsp_client::ClientGeneration (1 IRTSPClient, 2 IRTSPClientEx, 3 IRTSPClientEx2).
inline std::string RecorderFile(int generation) {
  return generation == 1 ? "rtsp_recorder.so" : generation == 2 ? "rtsp_recorderEx.so" : "rtsp_recorderEx2.so";
}

// One generation's recording library held open by the test, so its journal can be set up before a
// device loads it (a refused client, chosen formats): the device's load finds the same copy.
class RecorderLibrary {
 public:
  explicit RecorderLibrary(int generation)
      : m_lib(::dlopen((host::BinFolder() + RecorderFile(generation)).c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!m_lib) return;
    auto get = reinterpret_cast<PFN_RtspRecorderGetApi>(::dlsym(m_lib, "RtspRecorderGetApi"));
    m_api = get ? get() : nullptr;
    if (m_api) m_api->reset();
  }
  ~RecorderLibrary() {
    if (m_lib) ::dlclose(m_lib);
  }
  RecorderLibrary(const RecorderLibrary&) = delete;
  RecorderLibrary& operator=(const RecorderLibrary&) = delete;
  // The journal; nullptr when the library did not load.
  const RtspRecorderApi* Api() const { return m_api; }
  // The path a host gives to LoadRTSPClient for every generation.
  static std::string HostPath() { return host::BinFolder() + "rtsp_recorder.so"; }

 private:
  void* m_lib;
  const RtspRecorderApi* m_api = nullptr;
};

// The host paths that give a driver no client object: no library, a library without the
// factory, and the recording library while it refuses clients (refuse set).
struct MissingClientCase {
  const char* name;
  std::string path;
  bool refuse;
};
inline std::vector<MissingClientCase> MissingClientCases() {
  return {
      {"no library", host::BinFolder() + "no_such_client.so", false},
      {"no factory", host::BinFolder() + "rtsp_noexport.so", false},
      {"no object", RecorderLibrary::HostPath(), true},
  };
}

// Loads the recording client of the generation (the third by default) into device
// (LoadRTSPClient) and returns its journal, emptied; nullptr when the library did not load. Each
// device that loads it takes its own reference, so the journal is asked anew after a device is
// replaced.
template <class Device>
const RtspRecorderApi* LoadRecordingClient(Device* device, int generation = 3) {
  std::string path = host::BinFolder() + "rtsp_recorder.so";
  if (device->LoadRTSPClient(path.data()) != S_OK) return nullptr;
  void* lib = ::dlopen((host::BinFolder() + RecorderFile(generation)).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return nullptr;
  auto get = reinterpret_cast<PFN_RtspRecorderGetApi>(::dlsym(lib, "RtspRecorderGetApi"));
  ::dlclose(lib);
  if (!get) return nullptr;
  const RtspRecorderApi* api = get();
  api->reset();
  return api;
}

// The journal's last Open event ("" before the first).
inline std::string LastOpenEvent(const RtspRecorderApi* api) {
  std::string last;
  char text[4096];
  for (int i = 0; api->event_at(i, text, sizeof text); ++i)
    if (std::string(text).find(" Open ") != std::string::npos) last = text;
  return last;
}

// The URL of the journal's last Open ("" before the first).
inline std::string LastOpenedUrl(const RtspRecorderApi* api) {
  const std::string open = LastOpenEvent(api);
  const size_t at = open.find(" url=");
  if (at == std::string::npos) return "";
  return open.substr(at + 5, open.find(' ', at + 5) - at - 5);
}

// The URLs a device (its recording client loaded, journal api) opens at a host's Connect to
// 127.0.0.1:port with the login and model text, then at the video thread's reconnect (as after a
// failed round); each "" when that step opened nothing. The device stays connected.
template <class Device>
std::vector<std::string> UrlsOfConnectAndReconnect(Device& d, host::CallbackRecorder& rec, const RtspRecorderApi* api,
                                                   int port, std::string user, std::string password,
                                                   std::string model) {
  std::string address = "127.0.0.1";
  api->reset();
  d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, CODEC_H264, model.data());
  std::vector<std::string> urls{LastOpenedUrl(api)};
  api->reset();
  d.m_bConnected = 0;
  d.CheckDeviceAlive();
  urls.push_back(LastOpenedUrl(api));
  return urls;
}

// For each model text a fresh device on the settings file ini, its recording client of the
// generation loaded: the URLs of UrlsOfConnectAndReconnect with the login, then check(device) while
// it is still connected; {} for a device whose client did not load.
template <class Device>
std::vector<std::vector<std::string>> UrlsOnFreshDevices(const std::string& ini, int generation, int port,
                                                         const std::string& user, const std::string& password,
                                                         const std::vector<std::string>& texts,
                                                         const std::function<void(Device&)>& check = {}) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& text : texts) {
    Device d;
    d.SetIniPath(ini);
    const RtspRecorderApi* api = LoadRecordingClient(&d, generation);
    host::CallbackRecorder rec;
    out.push_back(api ? UrlsOfConnectAndReconnect(d, rec, api, port, user, password, text)
                      : std::vector<std::string>{});
    if (check) check(d);
    d.Disconnect();
  }
  return out;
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
