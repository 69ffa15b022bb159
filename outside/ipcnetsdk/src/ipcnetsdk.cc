// Stand-in for the maker's SDK: logs in, reads and writes one parameter block as its script says,
// and records every call, so tests can make the driver's image values succeed, be refused and fail.
#include "ipcnetsdk/ipcnetsdk.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace {

// Held through the whole of each exported call, so the handle counter and the block stay
// consistent and the log lines keep the order of the calls.
std::mutex g_lock;
// Starts at 1 because 0 is the answer to a refused login.
int32_t g_nextHandle = 1;
// One block for all handles, zero until the first accepted SetParam; GetParam then returns what
// was last set, whichever handle set it.
uint8_t g_block[kIpcParamSize] = {};

// Reads the script again at each call, so a test can change it between calls. Whole words are
// matched; with no script nothing is refused.
bool Scripted(const char* word) {
  const char* path = std::getenv(kIpcNetSdkScriptEnv);
  if (!path || !*path) return false;
  std::ifstream in(path);
  for (std::string w; in >> w;)
    if (w == word) return true;
  return false;
}

void Log(const std::string& line) {
  const char* path = std::getenv(kIpcNetSdkLogEnv);
  if (path && *path) std::ofstream(path, std::ios::app) << line << "\n";
}

// Copies the bytes out because an offset in a byte array need not be aligned for an int32_t.
int32_t Field(int offset) {
  int32_t v = 0;
  std::memcpy(&v, g_block + offset, sizeof v);
  return v;
}

}  // namespace

extern "C" {

int NETSDK_Init() {
  std::lock_guard<std::mutex> g(g_lock);
  Log("Init");
  return 1;
}

int NETSDK_Cleanup() {
  std::lock_guard<std::mutex> g(g_lock);
  Log("Cleanup");
  return 1;
}

int32_t NETSDK_LoginIPC(const char* address, int32_t port, const char* user, const char*, int32_t, int32_t) {
  std::lock_guard<std::mutex> g(g_lock);
  // A refused login uses up no number: the next accepted one gets the handle this one would have
  // had.
  const int32_t handle = Scripted("refuse-login") ? 0 : g_nextHandle++;
  Log("Login " + std::string(address ? address : "") + " " + std::to_string(port) + " " + (user ? user : "") +
      " -> " + std::to_string(handle));
  return handle;
}

int NETSDK_LogoutIPC(int32_t handle) {
  std::lock_guard<std::mutex> g(g_lock);
  Log("Logout " + std::to_string(handle));
  return 1;
}

int NETSDK_GetParam(int32_t handle, int32_t command, int32_t, int32_t, int32_t, void* block, int32_t* size,
                    int32_t) {
  std::lock_guard<std::mutex> g(g_lock);
  // The caller states its buffer size in *size, and it must equal the block size exactly; the copy
  // below writes that many bytes.
  const bool ok = handle != 0 && command == 10 && block && size && *size == kIpcParamSize && !Scripted("refuse-get");
  if (ok) std::memcpy(block, g_block, kIpcParamSize);
  Log("GetParam " + std::to_string(handle) + " " + std::to_string(command) + (ok ? " -> 1" : " -> 0"));
  return ok ? 1 : 0;
}

int NETSDK_SetParam(int32_t handle, int32_t command, int32_t, int32_t, const void* block, int32_t size, int32_t) {
  std::lock_guard<std::mutex> g(g_lock);
  const bool ok = handle != 0 && command == 11 && block && size == kIpcParamSize && !Scripted("refuse-set");
  if (ok) std::memcpy(g_block, block, kIpcParamSize);
  // The values are read from g_block after the copy, so a refused call logs the values still in
  // force, not the ones it was offered.
  Log("SetParam " + std::to_string(handle) + " " + std::to_string(command) + " saturation=" +
      std::to_string(Field(kIpcSaturationOffset)) + " brightness=" + std::to_string(Field(kIpcBrightnessOffset)) +
      " contrast=" + std::to_string(Field(kIpcContrastOffset)) + (ok ? " -> 1" : " -> 0"));
  return ok ? 1 : 0;
}

}  // extern "C"
