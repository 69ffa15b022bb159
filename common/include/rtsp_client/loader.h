// Finds, loads and unloads the host's RTSP client library of one client generation, for the
// drivers' LoadRTSPClient.
#pragma once

#include <string>

#include "platform/module.h"
#include "rtsp_client/rtsp_client.h"

namespace rtsp_client {

// Generation number of each client interface: 1 IRTSPClient, 2 IRTSPClientEx, 3 IRTSPClientEx2.
template <typename Client>
struct ClientGeneration;
template <>
struct ClientGeneration<IRTSPClient> {
  static constexpr int kValue = 1;
};
template <>
struct ClientGeneration<IRTSPClientEx> {
  static constexpr int kValue = 2;
};
template <>
struct ClientGeneration<IRTSPClientEx2> {
  static constexpr int kValue = 3;
};

// The library of a generation, from the path the host gives to LoadRTSPClient: generation 1 the
// path unchanged; 2 and 3 the path with "Ex.so" or "Ex2.so" in place of its extension (appended
// when the file name has none): /x/rtsp_client.so -> /x/rtsp_clientEx.so, /x/rtsp_clientEx2.so.
// Empty for an empty path or an unknown generation.
inline std::string LibraryPathFor(const std::string& hostPath, int generation) {
  if (hostPath.empty()) return {};
  switch (generation) {
    case 1: return hostPath;
    case 2: return platform::ReplaceExtension(hostPath, "Ex.so");
    case 3: return platform::ReplaceExtension(hostPath, "Ex2.so");
    default: return {};
  }
}

// One loaded client library (dlopen RTLD_NOW | RTLD_LOCAL) and its factory. Clients made by
// Create must all be destroyed (Destroy(1)) before Unload or the destructor, which unloads.
template <typename Client>
class ClientLibrary {
 public:
  ClientLibrary() = default;
  ClientLibrary(const ClientLibrary&) = delete;
  ClientLibrary& operator=(const ClientLibrary&) = delete;

  // Loads the generation's library derived from hostPath and finds CreateRTSPClientFunc. False,
  // with nothing left loaded, when the library or the export is missing.
  bool Load(const std::string& hostPath) {
    Unload();
    m_path = LibraryPathFor(hostPath, ClientGeneration<Client>::kValue);
    if (m_path.empty() || !m_lib.Open(m_path)) return false;
    m_create = m_lib.Function<PFN_CreateRTSPClientFunc>("CreateRTSPClientFunc");
    if (!m_create) {
      m_lib.Close();
      return false;
    }
    return true;
  }

  // A new client, or nullptr (no library loaded, or the factory gave none).
  Client* Create() const { return m_create ? static_cast<Client*>(m_create()) : nullptr; }

  void Unload() {
    m_create = nullptr;
    m_lib.Close();
  }

  bool IsLoaded() const { return m_create != nullptr; }
  // The library path of the last Load, loaded or not.
  const std::string& Path() const { return m_path; }
  // dlopen's message after a failed Load.
  const std::string& Error() const { return m_lib.Error(); }

 private:
  platform::DynLib m_lib;
  PFN_CreateRTSPClientFunc m_create = nullptr;
  std::string m_path;
};

}  // namespace rtsp_client
