// Stand-in for the maker's camera lookup: "finds" the cameras of a configuration file, so tests
// can make the driver's search find some, none, or get no lookup object at all.
#include "pslookup/pslookup.h"
#include "script_file/script_lines.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads cameras from a script file and plays them to a listener as a search. GetIPSLookup builds a
// Config and moves its cameras into a Lookup, which keeps the registered listeners and the one
// active listener under a mutex. A listener must register before Search accepts it, and the search
// stays active after the cameras are reported, until Search(nullptr) or the destructor ends it.
struct Camera {
  std::string address;
  int port = 80;
  std::string model;
};

struct Config {
  bool noObject = false;
  std::vector<Camera> cameras;
};

Config ReadConfig() {
  Config config;
  standin::ForEachScriptLine(kPSLookupConfigEnv, [&](const std::string& address, std::istringstream& fields) {
    if (address == "no-object") {
      config.noObject = true;
      return true;
    }
    Camera camera;
    camera.address = address;
    // A line whose port does not parse adds no camera.
    if (!(fields >> camera.port)) return true;
    camera.model = standin::RestOfLine(fields);
    config.cameras.push_back(std::move(camera));
    return true;
  });
  return config;
}

class Lookup final : public IPSLookup {
 public:
  explicit Lookup(std::vector<Camera> cameras) : m_cameras(std::move(cameras)) {}
  // Ending a running search calls its listener with state 0, so that listener must still exist
  // here.
  ~Lookup() { Search(nullptr); }

  int GetSearchState() override {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_active != nullptr;
  }

  int Search(IPSLookupListener* listener) override {
    IPSLookupListener* ended = nullptr;
    {
      // The lock covers only the state change. Callbacks run after its release, so a listener can
      // call GetSearchState or Search without blocking on this mutex.
      std::lock_guard<std::mutex> g(m_mutex);
      if (!listener) {
        ended = m_active;
        m_active = nullptr;
      } else {
        if (m_active || !IsRegistered(listener)) return 0;
        m_active = listener;
      }
    }
    if (ended) {
      ended->OnSearchState(0);
      return 1;
    }
    if (!listener) return 1;
    listener->OnSearchState(1);
    // The cameras answer at once; a real lookup would keep reporting until the search ends.
    for (const Camera& c : m_cameras)
      listener->OnDeviceFound("00:00:00:00:00:00", c.address.c_str(), "255.255.255.0", c.port, c.model.c_str(), 0);
    return 1;
  }

  int RegisterListener(IPSLookupListener* listener) override {
    if (!listener) return 0;
    std::lock_guard<std::mutex> g(m_mutex);
    if (!IsRegistered(listener)) m_listeners.push_back(listener);
    return 1;
  }

 private:
  // The caller holds m_mutex, which is not recursive, so this must not lock it again.
  bool IsRegistered(IPSLookupListener* l) const {
    for (IPSLookupListener* x : m_listeners)
      if (x == l) return true;
    return false;
  }

  std::mutex m_mutex;
  std::vector<Camera> m_cameras;
  std::vector<IPSLookupListener*> m_listeners;
  IPSLookupListener* m_active = nullptr;
};

}  // namespace

extern "C" IPSLookup* GetIPSLookup() {
  Config config = ReadConfig();
  if (config.noObject) return nullptr;
  return new (std::nothrow) Lookup(std::move(config.cameras));
}

extern "C" void DeleteIPSLookup(IPSLookup* lookup) { delete static_cast<Lookup*>(lookup); }
