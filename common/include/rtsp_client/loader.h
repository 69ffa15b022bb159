// Finds, loads and unloads the host's RTSP client library of one client generation, for the
// drivers' LoadRTSPClient.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// The client libraries this module (the driver, or the program the header is built into) has
// loaded: one per path, opened by the first Load of that path and kept until the module itself is
// unloaded, so every device object of the driver shares one. Loading FFmpeg anew for each device
// and unloading it again leaks what FFmpeg does not give back (the host grew by 21 MB over 1,000
// connect and disconnect cycles). Each ClientLibrary holds a reference as well: the library is
// closed when the module and the last ClientLibrary using it have let go of it.
class LoadedClientLibraries {
 public:
  struct Entry {
    std::shared_ptr<platform::DynLib> lib;
    PFN_CreateRTSPClientFunc create = nullptr;
  };

  // The module's one instance (each driver keeps its symbols to itself, so each has its own).
  static LoadedClientLibraries& Instance() {
    static LoadedClientLibraries instance;
    return instance;
  }

  // The library at `path` with its factory, loaded now when no earlier Load did; no library, and
  // dlopen's message in `error`, when it cannot be loaded or lacks CreateRTSPClientFunc.
  Entry Acquire(const std::string& path, std::string& error) {
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& [loaded, entry] : m_entries)
      if (loaded == path) return entry;
    Entry entry{std::make_shared<platform::DynLib>(), nullptr};
    if (!entry.lib->Open(path)) {
      error = entry.lib->Error();
      return {};
    }
    entry.create = entry.lib->Function<PFN_CreateRTSPClientFunc>("CreateRTSPClientFunc");
    if (!entry.create) {
      error = path + ": no CreateRTSPClientFunc";
      return {};
    }
    m_entries.emplace_back(path, entry);
    return entry;
  }

 private:
  LoadedClientLibraries() = default;
  std::mutex m_lock;
  std::vector<std::pair<std::string, Entry>> m_entries;
};

// One client library of the generation (dlopen RTLD_NOW | RTLD_LOCAL, shared with the module's
// other ClientLibrary objects of the same path) and its factory. Clients made by Create must all
// be destroyed (Destroy(1)) before Unload or the destructor.
template <typename Client>
class ClientLibrary {
 public:
  ClientLibrary() = default;
  ClientLibrary(const ClientLibrary&) = delete;
  ClientLibrary& operator=(const ClientLibrary&) = delete;

  // Takes the generation's library derived from hostPath (loading it when the module has not yet)
  // and its CreateRTSPClientFunc. False, with nothing taken, when the library or the export is
  // missing.
  bool Load(const std::string& hostPath) {
    Unload();
    m_error.clear();
    m_path = LibraryPathFor(hostPath, ClientGeneration<Client>::kValue);
    if (m_path.empty()) return false;
    m_entry = LoadedClientLibraries::Instance().Acquire(m_path, m_error);
    return IsLoaded();
  }

  // A new client, or nullptr (no library taken, or the factory gave none).
  Client* Create() const { return m_entry.create ? static_cast<Client*>(m_entry.create()) : nullptr; }

  // A driver's LoadRTSPClient: Load, then one client from the factory; nullptr, with the library
  // let go again, when the library, its factory or the client is missing.
  Client* LoadClient(const std::string& hostPath) {
    if (!Load(hostPath)) return nullptr;
    Client* client = Create();
    if (!client) Unload();
    return client;
  }

  // Lets go of the library; it stays loaded for the module's other users and later Loads.
  void Unload() { m_entry = {}; }

  bool IsLoaded() const { return m_entry.create != nullptr; }
  // The library path of the last Load, loaded or not.
  const std::string& Path() const { return m_path; }
  // dlopen's message after a failed Load.
  const std::string& Error() const { return m_error; }

 private:
  LoadedClientLibraries::Entry m_entry;
  std::string m_path;
  std::string m_error;
};

}  // namespace rtsp_client
