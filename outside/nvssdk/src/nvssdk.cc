// Stand-in for the maker's SDK: logins, the video parameters of one channel, the voice channel,
// the serial-port and device-control calls, all as its script says and each call recorded.
#include "nvssdk/nvssdk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

// Each exported call holds this from start to end; it guards the counters and g_para and keeps the
// log in call order.
std::mutex g_lock;
// The first login is 0, a valid id. Failure is -1, which is why the calls below test login >= 0.
int32_t g_nextLogin = 0;
// Counts voice blocks over the life of the process; neither TalkStart nor TalkEnd sets it back.
int g_inputs = 0;
// One set of values for all logins and channels, with the four picture values at 128 until a
// SetVideoPara is accepted.
NvsVideoPara g_para{128, 128, 128, 128, {}};

// The value of a script item ("" when absent; "1" for a bare word).
std::string Item(const char* name) {
  // The script is opened again for each item, so a test can change the behaviour between two
  // calls.
  const char* path = std::getenv(kNvsSdkScriptEnv);
  if (!path || !*path) return {};
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string word, value;
    fields >> word;
    // The first line with this word wins; later ones are not looked at.
    if (word != name) continue;
    // Skips the blanks after the word and takes the rest of the line, inner spaces included:
    // "device-type A B" gives "A B".
    std::getline(fields >> std::ws, value);
    // A bare word has to give something, since callers test for a failure item with empty(). By
    // the same test "fail-send 0" also switches the failure on.
    return value.empty() ? "1" : value;
  }
  return {};
}

// Opens, appends and closes for each line, so the line is in the file by the time the call
// returns. If the file cannot be opened the call goes on without a record.
void Log(const std::string& line) {
  const char* path = std::getenv(kNvsSdkLogEnv);
  if (!path || !*path) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

std::string Hex(const uint8_t* data, int32_t size) {
  std::string out;
  // Room for two digits and the terminator that snprintf adds.
  char b[4];
  for (int32_t i = 0; i < size; ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    out += b;
  }
  return out;
}

// The order is brightness, hue, contrast, saturation; whoever reads the SetVideoPara line has to
// split it in that order.
std::string Para(const NvsVideoPara& p) {
  return std::to_string(p.brightness) + " " + std::to_string(p.hue) + " " + std::to_string(p.contrast) + " " +
         std::to_string(p.saturation);
}

}  // namespace

extern "C" {

NVSSDK_EXPORT int32_t NetClient_SetNotifyFunction_V4(NvsNotify a, NvsNotify b, NvsNotify c, NvsNotify d, NvsNotify e) {
  std::lock_guard<std::mutex> g(g_lock);
  // Says "5" only when all five callbacks are set; a single null one gives "missing". The call
  // succeeds either way.
  Log(std::string("SetNotifyFunction_V4 ") + (a && b && c && d && e ? "5" : "missing"));
  return 0;
}

NVSSDK_EXPORT int32_t NetClient_Startup_V4(int32_t serverPort, int32_t clientPort, int32_t flags) {
  std::lock_guard<std::mutex> g(g_lock);
  Log("Startup_V4 " + std::to_string(serverPort) + " " + std::to_string(clientPort) + " " + std::to_string(flags));
  return 0;
}

NVSSDK_EXPORT int32_t NetClient_LogonEx(const char* proxy, const char* address, const char* user, const char*,
                                        const char* productId, int32_t port, const char* charset) {
  std::lock_guard<std::mutex> g(g_lock);
  // A refused login leaves the counter alone, so the ids of accepted logins have no gaps.
  const int32_t id = Item("refuse-login").empty() ? g_nextLogin++ : -1;
  // The proxy and the product id stand in quotes so that an empty one still shows in the line. The
  // password is not logged.
  Log(std::string("LogonEx '") + (proxy ? proxy : "") + "' " + (address ? address : "") + " " + (user ? user : "") +
      " '" + (productId ? productId : "") + "' " + std::to_string(port) + " " + (charset ? charset : "") + " -> " +
      std::to_string(id));
  return id;
}

NVSSDK_EXPORT int32_t NetClient_Logoff(int32_t login) {
  std::lock_guard<std::mutex> g(g_lock);
  Log("Logoff " + std::to_string(login));
  return 0;
}

NVSSDK_EXPORT int32_t NetClient_GetVideoPara(int32_t login, int32_t channel, NvsVideoPara* para) {
  std::lock_guard<std::mutex> g(g_lock);
  const bool ok = login >= 0 && para && Item("fail-get-video").empty();
  // On failure the caller's structure is left as it was.
  if (ok) *para = g_para;
  Log("GetVideoPara " + std::to_string(login) + " " + std::to_string(channel) + (ok ? " -> 0" : " -> -1"));
  return ok ? 0 : -1;
}

NVSSDK_EXPORT int32_t NetClient_SetVideoPara(int32_t login, int32_t channel, const NvsVideoPara* para) {
  std::lock_guard<std::mutex> g(g_lock);
  const bool ok = login >= 0 && para && Item("fail-set-video").empty();
  if (ok) g_para = *para;
  // Logs the values offered, even when they are refused and g_para keeps the old ones.
  Log("SetVideoPara " + std::to_string(login) + " " + std::to_string(channel) + " " + (para ? Para(*para) : "") +
      (ok ? " -> 0" : " -> -1"));
  return ok ? 0 : -1;
}

NVSSDK_EXPORT int32_t NetClient_TalkStart(int32_t login, int32_t mode) {
  std::lock_guard<std::mutex> g(g_lock);
  const bool ok = login >= 0 && Item("fail-talk-start").empty();
  Log("TalkStart " + std::to_string(login) + " " + std::to_string(mode) + (ok ? " -> 0" : " -> -1"));
  return ok ? 0 : -1;
}

NVSSDK_EXPORT int32_t NetClient_InputTalkingdata(const uint8_t* data, int32_t size) {
  std::lock_guard<std::mutex> g(g_lock);
  const std::string fail = Item("fail-input");
  // fail-input holds the number of the block to refuse, counted from 1: with "fail-input 3" blocks
  // one and two pass, the third fails and the fourth passes again. The comparison itself does the
  // counting, and the next line counts only when the item is absent, so no block is counted twice.
  const bool ok = data && size > 0 && (fail.empty() || std::atoi(fail.c_str()) != ++g_inputs);
  if (fail.empty()) ++g_inputs;
  // Short data whole; a block by its size and its first and last byte.
  std::string shown = size <= 64 ? Hex(data, size) : Hex(data, 1) + ".." + Hex(data + size - 1, 1);
  Log("InputTalkingdata " + std::to_string(size) + " " + shown + (ok ? " -> 0" : " -> -1"));
  return ok ? 0 : -1;
}

NVSSDK_EXPORT int32_t NetClient_TalkEnd(int32_t login) {
  std::lock_guard<std::mutex> g(g_lock);
  Log("TalkEnd " + std::to_string(login));
  return 0;
}

NVSSDK_EXPORT int32_t NetClient_GetDeviceType(int32_t login, int32_t channel, int32_t* comPort, int32_t* address,
                                              char* type) {
  std::lock_guard<std::mutex> g(g_lock);
  Log("GetDeviceType " + std::to_string(login) + " " + std::to_string(channel));
  // Fixed numbers that a test can look for again in the port and address the driver uses
  // afterwards.
  if (comPort) *comPort = 2;
  if (address) *address = 5;
  // The whole buffer when the script's text is that long: the driver must not trust a terminator.
  if (type) {
    const std::string text = Item("device-type");
    // Cleared first, so a shorter text is padded with zeros. The copy is cut at the buffer size,
    // and a text that fills it leaves no terminator.
    std::memset(type, 0, kNvsDeviceTypeSize);
    std::memcpy(type, text.data(), std::min(text.size(), kNvsDeviceTypeSize));
  }
  return login >= 0 ? 0 : -1;
}

NVSSDK_EXPORT int32_t NetClient_GetComFormat(int32_t login, int32_t comPort, char* format, int32_t* mode) {
  std::lock_guard<std::mutex> g(g_lock);
  Log("GetComFormat " + std::to_string(login) + " " + std::to_string(comPort));
  if (format) std::snprintf(format, kNvsComFormatSize, "9600,n,8,1");
  // Without the item the text is empty and atoi gives 0, so mode 0 is the default.
  if (mode) *mode = std::atoi(Item("control-mode").c_str());
  return login >= 0 ? 0 : -1;
}

NVSSDK_EXPORT int32_t NetClient_GetChannelProperty(int32_t login, int32_t channel, int32_t kind, void* value,
                                                   int32_t size) {
  std::lock_guard<std::mutex> g(g_lock);
  Log("GetChannelProperty " + std::to_string(login) + " " + std::to_string(channel) + " " + std::to_string(kind) +
      " " + std::to_string(size));
  // The size must be exactly that of the int32_t copied below; a wrong size leaves the buffer
  // untouched.
  if (!value || size != 4) return -1;
  const int32_t v = std::atoi(Item("channel-kind").c_str());
  std::memcpy(value, &v, 4);
  return 0;
}

// The bytes are logged by their size, not up to a terminator, so a zero byte inside a command does
// not cut the record short.
NVSSDK_EXPORT int32_t NetClient_DigitalChannelSend(int32_t login, int32_t channel, const uint8_t* bytes, int32_t size) {
  std::lock_guard<std::mutex> g(g_lock);
  const bool ok = login >= 0 && bytes && size >= 0 && Item("fail-send").empty();
  Log("DigitalChannelSend " + std::to_string(login) + " " + std::to_string(channel) + " " +
      (bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)) : "") +
      (ok ? " -> 0" : " -> -1"));
  return ok ? 0 : -1;
}

NVSSDK_EXPORT int32_t NetClient_ComSend(int32_t login, const uint8_t* bytes, int32_t size, int32_t comPort) {
  std::lock_guard<std::mutex> g(g_lock);
  // fail-send is shared by DigitalChannelSend, ComSend and DeviceCtrlEx, so one script line makes
  // all three ways of sending fail.
  const bool ok = login >= 0 && bytes && size >= 0 && Item("fail-send").empty();
  Log("ComSend " + std::to_string(login) + " " + std::to_string(comPort) + " " +
      (bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)) : "") +
      (ok ? " -> 0" : " -> -1"));
  return ok ? 0 : -1;
}

NVSSDK_EXPORT int32_t NetClient_DeviceCtrlEx(int32_t login, int32_t channel, int32_t code, int32_t first,
                                             int32_t second, int32_t reserved) {
  std::lock_guard<std::mutex> g(g_lock);
  const bool ok = login >= 0 && Item("fail-send").empty();
  // The code and its arguments are logged in parameter order, and before the result, so a failed
  // command can still be checked in full.
  Log("DeviceCtrlEx " + std::to_string(login) + " " + std::to_string(channel) + " " + std::to_string(code) + " " +
      std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(reserved) + (ok ? " -> 0" : " -> -1"));
  return ok ? 0 : -1;
}

}  // extern "C"
