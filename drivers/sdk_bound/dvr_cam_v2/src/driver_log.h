// The recorder driver's settings file "KorvelCam.ini" (host folder, section SETTING) and its log,
// one of each per process.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_append.h"

namespace dvr {

inline constexpr const char* kSettingsFileName = "KorvelCam.ini";
inline constexpr const char* kLogName = "KorvelCam";

struct DriverSettings {
  int dbgStr = 0;       // 1 standard error (the debugger output), 2 the log file, else none
  int dbgLevel = 0;     // the highest level logged
  int searchByCgi = 0;  // above 0: a failed event-port probe tries the CGI ports
  int httpMode = 2;     // CGI probe: 0 HTTP, 1 HTTPS, 2 HTTP then HTTPS
  std::vector<int> httpPorts{0};
  std::vector<int> httpsPorts{0};
  std::string caFile;   // a CA file trusted for HTTPS besides the system's
};

// "80,8080" -> {80, 8080}: at most 8 entries, each as atoi reads it; an empty text gives {0}.
std::vector<int> ParsePortList(const std::string& text);
// Reads the file (missing keys keep their defaults).
DriverSettings ReadDriverSettings(const std::string& path);

// Process-wide: set once, with the first device object, before any device work.
const DriverSettings& Settings();
// Reads the settings from the host folder, sets the log's mode and level and logs the values.
void LoadDriverSettings(const std::string& hostFolder);
// For tests: the settings every later call sees, and the log's mode, level and folder.
void SetDriverSettingsForTesting(const DriverSettings& settings, const std::string& hostFolder);

class CDriverLog {
 public:
  static constexpr uint64_t kRotateAbove = 2047999;  // bytes

  CDriverLog() = default;
  ~CDriverLog();
  CDriverLog(const CDriverLog&) = delete;
  CDriverLog& operator=(const CDriverLog&) = delete;

  // One line when level <= the configured level. cameraId -1 for none.
  void Print(int cameraId, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));
  void VPrint(int cameraId, int level, const char* format, va_list args);
  void Configure(int mode, int level, const std::string& folder);
  std::string FilePath() const { return m_file; }
  std::string BackupPath() const { return m_backup; }

 private:
  std::mutex m_lock;
  int m_mode = 0, m_level = 0;
  std::string m_file, m_backup;
  platform::AppendFile m_out;
};

CDriverLog& DriverLog();

}  // namespace dvr

#define DVR_LOG(camera, level, ...) ::dvr::DriverLog().Print((camera), (level), __VA_ARGS__)
