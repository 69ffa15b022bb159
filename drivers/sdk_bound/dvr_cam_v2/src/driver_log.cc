/*
 * Holds the driver's process-wide settings and writes its log lines. LoadDriverSettings reads the
 * settings file, stores the result and configures the log, in that order, so that the lines
 * listing the values already follow the new mode and level. Printing formats under the log's mutex
 * and sends the line to standard error or to a file, which is opened on the first line that needs
 * it and restarted when it grows too large.
 */
#include "driver_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/ini_file.h"
#include "platform/log.h"

namespace dvr {

namespace {
constexpr const char* kSection = "SETTING";
// Has no lock of its own, so it must be set before other threads read it through Settings.
DriverSettings g_settings;
}  // namespace

// Empty parts still count: "80,,443" gives {80, 0, 443}, since atoi reads an empty part as 0.
std::vector<int> ParsePortList(const std::string& text) {
  std::vector<int> ports;
  const std::string value = text.substr(0, 255);
  if (value.empty()) return {0};
  size_t pos = 0;
  // Stops after eight entries; later ones are ignored.
  while (ports.size() < 8) {
    const size_t comma = value.find(',', pos);
    ports.push_back(std::atoi(value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos).c_str()));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return ports;
}

DriverSettings ReadDriverSettings(const std::string& path) {
  using platform::IniFile;
  DriverSettings s;
  s.dbgStr = IniFile::ReadInt(path, kSection, "DbgStr", 0);
  s.dbgLevel = IniFile::ReadInt(path, kSection, "DbgLevel", 0);
  s.searchByCgi = IniFile::ReadInt(path, kSection, "SearchByCGI", 0);
  s.httpMode = IniFile::ReadInt(path, kSection, "HttpMode", 2);
  s.httpPorts = ParsePortList(IniFile::ReadString(path, kSection, "HttpPorts", ""));
  s.httpsPorts = ParsePortList(IniFile::ReadString(path, kSection, "HttpsPorts", ""));
  s.caFile = IniFile::ReadString(path, kSection, "CaFile", "");
  return s;
}

const DriverSettings& Settings() { return g_settings; }

void SetDriverSettingsForTesting(const DriverSettings& settings, const std::string& hostFolder) {
  g_settings = settings;
  DriverLog().Configure(settings.dbgStr, settings.dbgLevel, hostFolder);
}

void LoadDriverSettings(const std::string& hostFolder) {
  // Joined without a separator, so hostFolder must already end in one.
  const std::string path = hostFolder + kSettingsFileName;
  g_settings = ReadDriverSettings(path);
  DriverLog().Configure(g_settings.dbgStr, g_settings.dbgLevel, hostFolder);
  DVR_LOG(-1, 2, "Ini File is %s.", path.c_str());
  DVR_LOG(-1, 2, "Debug Mode is %d.", g_settings.dbgStr);
  DVR_LOG(-1, 2, "Debug Level is %d.", g_settings.dbgLevel);
  DVR_LOG(-1, 2, "Search Mode is %d.", g_settings.searchByCgi);
  DVR_LOG(-1, 2, "Http Mode is %d.", g_settings.httpMode);
  for (size_t i = 0; i < g_settings.httpPorts.size(); ++i)
    DVR_LOG(-1, 2, "Http Port[%zu] is %d.", i, g_settings.httpPorts[i]);
  for (size_t i = 0; i < g_settings.httpsPorts.size(); ++i)
    DVR_LOG(-1, 2, "Https Port[%zu] is %d.", i, g_settings.httpsPorts[i]);
}

CDriverLog& DriverLog() {
  // Made on first use and ended when the library is unloaded, after every thread that logs.
  static CDriverLog log;
  return log;
}

CDriverLog::~CDriverLog() = default;

void CDriverLog::Configure(int mode, int level, const std::string& folder) {
  std::lock_guard<std::mutex> g(m_lock);
  m_mode = mode;
  m_level = level;
  const std::string file = folder + kLogName + ".log";
  // Only a changed path closes the file; the next line written opens the new one.
  if (file != m_file) m_out.Close();
  m_file = file;
  m_backup = folder + kLogName + "1.log";
}

void CDriverLog::Print(int cameraId, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrint(cameraId, level, format, args);
  va_end(args);
}

void CDriverLog::VPrint(int cameraId, int level, const char* format, va_list args) {
  std::lock_guard<std::mutex> g(m_lock);
  // Checked under the lock, because Configure may change level and mode from another thread.
  if (level > m_level || (m_mode != 1 && m_mode != 2)) return;
  char message[2048];
  // Cuts a long message at 2047 bytes and always terminates it.
  std::vsnprintf(message, sizeof message, format, args);
  if (m_mode == 1) {
    std::fprintf(stderr, "%s\r\n", message);
    return;
  }
  if (!m_out.IsOpen() && !m_out.Open(m_file)) return;
  // Nothing is rotated when the size cannot be read; the line is then simply appended.
  if (const auto size = m_out.Size(); size && *size > kRotateAbove) {
    // Restarted whether or not the backup could be written: a log that kept its bytes would be
    // copied again on every later line and grow without end.
    (void)m_out.CopyTo(m_backup);
    if (!m_out.Truncate()) return;
  }
  std::time_t now = std::time(nullptr);
  std::tm local;
  ::localtime_r(&now, &local);
  // Leaves room for the 2047 message bytes plus the time stamp, thread id and camera number.
  char line[2300];
  int n = std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d TD:%x ", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                        static_cast<unsigned>(::syscall(SYS_gettid)));
  if (cameraId == -1) {
    n += std::snprintf(line + n, sizeof line - n, ": ");
  } else {
    n += std::snprintf(line + n, sizeof line - n, ": CameraID:%d : ", cameraId);
  }
  // Each snprintf continues at the offset the earlier ones returned, so the parts form one line
  // that is appended in a single call.
  n += std::snprintf(line + n, sizeof line - n, "%s\r\n", message);
  if (n > static_cast<int>(sizeof line)) n = sizeof line - 1;
  (void)m_out.Append(std::string_view(line, static_cast<size_t>(n)));
}

}  // namespace dvr
