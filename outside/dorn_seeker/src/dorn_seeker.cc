// Stand-in for the maker group's device seeker: "finds" the devices listed in a script file, so
// tests can make dorn_cam's search find some, none, or fail. Lines are "address port" or "fail";
// text after '#' is a comment. Without a script the search runs and finds nothing.
#include "dorn_seeker/dorn_seeker.h"
#include "script_file/script_lines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Device {
  std::string address;
  int32_t port = 0;
};

std::mutex g_lock;
std::vector<Device> g_found;

// False when the script asks the search to fail.
bool ReadScript(std::vector<Device>* devices) {
  return standin::ForEachScriptLine(kDornSeekerConfigEnv, [&](const std::string& address, std::istringstream& fields) {
    if (address == "fail") return false;
    Device d;
    d.address = address;
    if (!(fields >> d.port)) d.port = 80;
    devices->push_back(std::move(d));
    return true;
  });
}

}  // namespace

extern "C" int32_t DOEM_Seeker_Init() {
  std::lock_guard<std::mutex> g(g_lock);
  g_found.clear();
  return 1;
}

extern "C" int32_t DOEM_Seeker_Search(int32_t) {
  std::vector<Device> devices;
  const bool ran = ReadScript(&devices);
  std::lock_guard<std::mutex> g(g_lock);
  g_found = ran ? std::move(devices) : std::vector<Device>{};
  return ran ? 1 : 0;
}

extern "C" int32_t DOEM_Seeker_GetCounts() {
  std::lock_guard<std::mutex> g(g_lock);
  return static_cast<int32_t>(g_found.size());
}

extern "C" int32_t DOEM_Seeker_GetPort(int32_t index) {
  std::lock_guard<std::mutex> g(g_lock);
  if (index < 0 || static_cast<size_t>(index) >= g_found.size()) return -1;
  return g_found[static_cast<size_t>(index)].port;
}

extern "C" int32_t DOEM_Seeker_GetIPString(int32_t index, char* text) {
  if (!text) return 0;
  std::lock_guard<std::mutex> g(g_lock);
  text[0] = '\0';
  if (index < 0 || static_cast<size_t>(index) >= g_found.size()) return 0;
  const std::string& a = g_found[static_cast<size_t>(index)].address;
  const size_t n = std::min(a.size(), static_cast<size_t>(kDornSeekerAddressBytes - 1));
  std::memcpy(text, a.data(), n);
  text[n] = '\0';
  return 1;
}

extern "C" int32_t DOEM_Seeker_Deinit() {
  std::lock_guard<std::mutex> g(g_lock);
  g_found.clear();
  return 1;
}
