// Stand-in for the maker's SDK: logs in and opens voice-talk channels as its script says, and
// records every call, so tests can make the driver's talk-back succeed, be refused and fail.
#include "hcnetsdk/hcnetsdk.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

std::mutex g_lock;
int32_t g_nextLogin = 0;
int32_t g_nextHandle = 0;
int g_sends = 0;

struct Script {
  bool refuseLogin = false, refuseVoice = false;
  int failSend = 0;
};

Script ReadScript() {
  Script s;
  const char* path = std::getenv(kHcNetSdkScriptEnv);
  if (!path || !*path) return s;
  std::ifstream in(path);
  std::string word;
  while (in >> word) {
    if (word == "refuse-login") s.refuseLogin = true;
    if (word == "refuse-voice") s.refuseVoice = true;
    if (word == "fail-send") in >> s.failSend;
  }
  return s;
}

// One line per call; the password is never written.
void Log(const std::string& line) {
  const char* path = std::getenv(kHcNetSdkLogEnv);
  if (!path || !*path) return;
  std::ofstream(path, std::ios::app) << line << "\n";
}

}  // namespace

extern "C" {

int NET_DVR_Init() {
  std::lock_guard<std::mutex> g(g_lock);
  Log("Init");
  return 1;
}

int NET_DVR_Cleanup() {
  std::lock_guard<std::mutex> g(g_lock);
  Log("Cleanup");
  return 1;
}

int32_t NET_DVR_Login_V30(const char* address, uint16_t port, const char* user, const char*, HcDeviceInfo*) {
  std::lock_guard<std::mutex> g(g_lock);
  const bool refused = ReadScript().refuseLogin;
  const int32_t id = refused ? -1 : g_nextLogin++;
  Log("Login " + std::string(address ? address : "") + " " + std::to_string(port) + " " + (user ? user : "") +
      " -> " + std::to_string(id));
  return id;
}

int32_t NET_DVR_StartVoiceCom_MR_V30(int32_t login, uint32_t channel, HcVoiceDataCallback, uint32_t) {
  std::lock_guard<std::mutex> g(g_lock);
  const int32_t handle = ReadScript().refuseVoice || login < 0 ? -1 : g_nextHandle++;
  Log("StartVoice " + std::to_string(login) + " " + std::to_string(channel) + " -> " + std::to_string(handle));
  return handle;
}

int NET_DVR_VoiceComSendData(int32_t handle, const char* data, uint32_t size) {
  std::lock_guard<std::mutex> g(g_lock);
  const bool failed = handle < 0 || !data || ReadScript().failSend == ++g_sends;
  // The first and last byte tell the test which part of its audio went out.
  char ends[32] = "";
  if (data && size) std::snprintf(ends, sizeof ends, " %u..%u", static_cast<uint8_t>(data[0]), static_cast<uint8_t>(data[size - 1]));
  Log("Send " + std::to_string(handle) + " " + std::to_string(size) + ends + (failed ? " -> 0" : " -> 1"));
  return failed ? 0 : 1;
}

int NET_DVR_StopVoiceCom(int32_t handle) {
  std::lock_guard<std::mutex> g(g_lock);
  Log("StopVoice " + std::to_string(handle));
  return 1;
}

int NET_DVR_Logout_V30(int32_t login) {
  std::lock_guard<std::mutex> g(g_lock);
  Log("Logout " + std::to_string(login));
  return 1;
}

}  // extern "C"
