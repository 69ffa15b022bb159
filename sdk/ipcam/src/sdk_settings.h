// The process-wide settings of the library, read from IPCamconfig.txt in the host folder: socket
// time-outs, the ping switch and its time-out, the PC-clock switch and the connection limit.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

struct SdkSettingsValues {
  int receiveTimeoutMs = 7000;  // Get_Timeout
  int sendTimeoutMs = 7000;     // Set_Timeout
  bool pingEnabled = false;     // Ping_Enable
  int pingTimeoutMs = 6000;     // Ping_Timeout, 0 while the ping switch is off
  bool usePcTime = true;        // UsePCTime
  int connectLimit = 6;         // ConnectLimit (kept; nothing reads it)
  // DDNS_Host: the redirect service's host name; absent by default, and then no camera name is
  // taken for a DDNS name.
  std::string ddnsHost;
};

// Applies the entries of a settings text to values. Entries are "key=value<E>" anywhere in the
// text (only its first kSettingsTextLimit bytes count); a numeric key without "<E>" behind it is
// skipped, and a negative number stops the numeric keys (it and those after it keep their values).
// DDNS_Host takes the text up to "<E>" when it is 1 to 127 host-name characters.
inline constexpr size_t kSettingsTextLimit = 1000;
void ApplySdkSettingsText(std::string_view text, SdkSettingsValues& values);

// The settings every camera thread reads (written at start, read without a lock).
SdkSettingsValues CurrentSdkSettings();
void SetCurrentSdkSettings(const SdkSettingsValues& values);

inline constexpr const char* kSettingsFileName = "IPCamconfig.txt";
// The six lines written when the file is missing.
inline constexpr std::string_view kDefaultSettingsText =
    "Ping_Enable=n<E>\nPing_Timeout=2000<E>\nGet_Timeout=7000<E>\nSet_Timeout=10000<E>\n"
    "UsePCTime=y<E>\nConnectLimit=6<E>\n";

// Path of the settings file: the host folder and kSettingsFileName.
std::string SettingsFilePath();
// Reads the settings file into the current settings and empties the DDNS address. 1 when read;
// -2 when the file does not exist (the settings stay as they are).
int LoadSdkSettings();
// Writes kDefaultSettingsText as the settings file (replacing it whole); false on failure.
bool WriteDefaultSettingsFile();

// The dotted DDNS address, filled on first use by the address resolution.
std::string DdnsAddress();
void SetDdnsAddress(std::string_view address);
