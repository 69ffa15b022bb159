/*
 * Keeps the one process-wide copy of the settings and fills it from a text of "key=value<E>"
 * entries. A load reads the start of the file, lays its entries over a copy of the current values
 * and stores the copy back, so a key the text lacks keeps its value. Numbers and switches are
 * separate atomics, while the two DDNS strings share a mutex. Fields are stored one after another,
 * so a reader during a load can see old and new values mixed.
 */
#include "sdk_settings.h"


#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>

#include "platform/ini_file.h"
#include "platform/log.h"
#include "platform/module.h"

namespace {

// These values hold until a settings file is loaded. They are not those of the default text, which
// has a send time-out of 10000 and a ping time-out of 2000.
struct SettingsStore {
  std::atomic<int> receiveTimeoutMs{7000};
  std::atomic<int> sendTimeoutMs{7000};
  std::atomic<bool> pingEnabled{false};
  std::atomic<int> pingTimeoutMs{6000};
  std::atomic<bool> usePcTime{true};
  std::atomic<int> connectLimit{6};
};
SettingsStore g_settings;

// Guards both strings below. Their accessors hand out bare references, so the caller must hold it
// for as long as it uses one.
std::mutex g_ddnsLock;
// Allocated once and never deleted, so a thread still running while the process exits finds a live
// string.
std::string& DdnsText() {
  static std::string* text = new std::string;
  return *text;
}
std::string& DdnsHostText() {
  static std::string* text = new std::string;
  return *text;
}

// Leading decimal integer as atoi reads it (spaces, sign, digits), saturated to the int range.
int LeadingInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Stopping one above INT_MAX keeps the next multiplication far inside long long, yet still
    // lets "-2147483648" come out as INT_MIN.
    if (v > INT_MAX) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<int>(v);
}

// The character right after key, or 0 when the key is absent or ends the text.
char CharAfter(std::string_view text, std::string_view key, bool* found) {
  const size_t at = text.find(key);
  *found = at != std::string_view::npos;
  // A key that ends the text counts as found with character 0, which turns the ping switch off but
  // leaves the PC clock on.
  if (!*found || at + key.size() >= text.size()) return 0;
  return text[at + key.size()];
}

}  // namespace

void ApplySdkSettingsText(std::string_view text, SdkSettingsValues& values) {
  // Cut before any search, so an entry whose "<E>" lies beyond the limit counts as unterminated.
  text = text.substr(0, kSettingsTextLimit);
  bool found = false;
  const char ping = CharAfter(text, "Ping_Enable=", &found);
  if (found) values.pingEnabled = ping == 'y' || ping == 'Y';

  struct NumericKey {
    std::string_view key;
    int SdkSettingsValues::*field;
  };
  static constexpr NumericKey kKeys[] = {
      {"Ping_Timeout=", &SdkSettingsValues::pingTimeoutMs},
      {"Get_Timeout=", &SdkSettingsValues::receiveTimeoutMs},
      {"Set_Timeout=", &SdkSettingsValues::sendTimeoutMs},
      {"ConnectLimit=", &SdkSettingsValues::connectLimit},
  };
  // Keys are taken in table order, not text order: a negative Get_Timeout still lets Ping_Timeout
  // through but blocks Set_Timeout and ConnectLimit.
  for (const NumericKey& k : kKeys) {
    const size_t at = text.find(k.key);
    if (at == std::string_view::npos) continue;
    const size_t valueAt = at + k.key.size();
    const size_t end = text.find("<E>", valueAt);
    if (end == std::string_view::npos) continue;
    // A value without leading digits reads as 0 and is stored.
    const int v = LeadingInt(text.substr(valueAt, end - valueAt));
    if (v < 0) break;
    values.*k.field = v;
  }
  // The ping time-out only means something while the ping switch is on.
  if (!values.pingEnabled) values.pingTimeoutMs = 0;

  const char pcTime = CharAfter(text, "UsePCTime=", &found);
  // The reverse of Ping_Enable: whatever is not n or N means on.
  if (found) values.usePcTime = !(pcTime == 'n' || pcTime == 'N');

  constexpr std::string_view kDdnsKey = "DDNS_Host=";
  if (const size_t at = text.find(kDdnsKey); at != std::string_view::npos) {
    const size_t from = at + kDdnsKey.size();
    const size_t end = text.find("<E>", from);
    if (end != std::string_view::npos) {
      const std::string_view host = text.substr(from, end - from);
      // A port, a slash or a blank in the value fails this test, and the earlier host name then
      // stays.
      const bool hostName = !host.empty() && host.size() < 128 && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
      });
      if (hostName) values.ddnsHost.assign(host);
    }
  }
}

SdkSettingsValues CurrentSdkSettings() {
  SdkSettingsValues v;
  v.receiveTimeoutMs = g_settings.receiveTimeoutMs.load();
  v.sendTimeoutMs = g_settings.sendTimeoutMs.load();
  v.pingEnabled = g_settings.pingEnabled.load();
  v.pingTimeoutMs = g_settings.pingTimeoutMs.load();
  v.usePcTime = g_settings.usePcTime.load();
  v.connectLimit = g_settings.connectLimit.load();
  // Needed for the string alone; the atomics above are read without it.
  std::lock_guard<std::mutex> g(g_ddnsLock);
  v.ddnsHost = DdnsHostText();
  return v;
}

void SetCurrentSdkSettings(const SdkSettingsValues& v) {
  g_settings.receiveTimeoutMs = v.receiveTimeoutMs;
  g_settings.sendTimeoutMs = v.sendTimeoutMs;
  g_settings.pingEnabled = v.pingEnabled;
  g_settings.pingTimeoutMs = v.pingTimeoutMs;
  g_settings.usePcTime = v.usePcTime;
  g_settings.connectLimit = v.connectLimit;
  std::lock_guard<std::mutex> g(g_ddnsLock);
  DdnsHostText() = v.ddnsHost;
}

std::string SettingsFilePath() { return platform::HostFolder() + kSettingsFileName; }

int LoadSdkSettings() {
  // Done before the file is opened, so the address is emptied even when -2 is returned.
  SetDdnsAddress("");
  FILE* f = std::fopen(SettingsFilePath().c_str(), "rb");
  if (!f) return -2;
  char text[kSettingsTextLimit];
  const size_t n = std::fread(text, 1, sizeof text, f);
  std::fclose(f);
  SdkSettingsValues values = CurrentSdkSettings();
  ApplySdkSettingsText(std::string_view(text, n), values);
  SetCurrentSdkSettings(values);
  return 1;
}

bool WriteDefaultSettingsFile() {
  const std::string path = SettingsFilePath();
  // Through the writer of the INI files: its temporary is created exclusively and never through a
  // symbolic link, so a link planted in the host folder cannot redirect the write.
  if (platform::WriteFileAtomically(path, std::string(kDefaultSettingsText))) return true;
  NETDEV_LOGW("ipcam_sdk: cannot write %s", path.c_str());
  return false;
}

std::string DdnsAddress() {
  std::lock_guard<std::mutex> g(g_ddnsLock);
  return DdnsText();
}

void SetDdnsAddress(std::string_view address) {
  std::lock_guard<std::mutex> g(g_ddnsLock);
  DdnsText().assign(address);
}
