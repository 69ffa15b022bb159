// The stand-in host: what a host application does with a driver library. Loads the library,
// calls Create, hands out callbacks that record every call, and keeps the host folder (with
// VUDEZIdiDudazu.ini and TmpIPCamLatestSettings.ini) that the drivers read and write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "devbase/netdev_interfaces.h"
#include "platform/module.h"

namespace host {

struct FrameRecord {
  CODEC_TYPE codec;
  uint32_t kind;
  int32_t length;
  int rate, width, height;
  bool extended;           // came through the extended data callback
  uint64_t stamp;          // 100-ns units, extended frames only
  std::vector<uint8_t> head;  // the first bytes of the frame (up to kHeadBytes)
  uint64_t checksum;          // FNV-1a of the whole frame
  std::chrono::steady_clock::time_point at;
};

struct StatusRecord {
  int code;
  bool extended;
  std::string message;
  std::chrono::steady_clock::time_point at;
};

// Records every callback. The host context given to Connect is the recorder itself. After
// MarkStopped() a callback counts as misuse (a driver must not call the host after Disconnect).
class CallbackRecorder {
 public:
  static constexpr size_t kHeadBytes = 64;

  static void OnData(void* user, CODEC_TYPE codec, ULONG kind, LONG length, int rate, int width,
                     int height, char* data);
  static void OnExtData(void* user, CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length,
                        int rate, int width, int height, char* data);
  static void OnStatus(void* user, int code);
  static void OnExtStatus(void* user, int code, char* message);

  void* Context() { return this; }
  // Optional observer run on the driver's thread for every frame, after it is recorded.
  void SetFrameObserver(std::function<void(const FrameRecord&, const char* data)> f);
  // Keep whole frames (not only their head), for tests that compare payloads.
  void KeepPayloads(bool keep) { m_keepPayloads = keep; }
  // Without records (a long run, a benchmark) only the count and the observer see each frame: its
  // record keeps neither head nor checksum, Frames() stays empty and the memory does not grow.
  void KeepFrameRecords(bool keep) { m_keepRecords = keep; }

  std::vector<FrameRecord> Frames();
  std::vector<StatusRecord> Statuses();
  std::vector<std::vector<uint8_t>> Payloads();
  size_t FrameCount();
  bool WaitForFrames(size_t count, int timeoutMs);
  bool WaitForStatus(int code, int timeoutMs);
  bool WaitFor(const std::function<bool()>& pred, int timeoutMs);
  void Clear();
  void MarkStopped();
  // Texts describing misuse seen so far: callbacks after MarkStopped, unknown frame kinds, a NULL
  // frame pointer with a nonzero length.
  std::vector<std::string> Misuse();

 private:
  void AddFrame(FrameRecord r, const char* data);
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<FrameRecord> m_frames;
  size_t m_frameCount = 0;
  std::vector<std::vector<uint8_t>> m_payloads;
  std::vector<StatusRecord> m_statuses;
  std::vector<std::string> m_misuse;
  std::function<void(const FrameRecord&, const char*)> m_observer;
  bool m_stopped = false;
  bool m_keepPayloads = false;
  bool m_keepRecords = true;
};

// A host folder of its own: a new temporary folder, exported to the drivers through
// NETDEV_HOST_DIR before any device object exists. Removed by the destructor unless kept.
class HostFolder {
 public:
  HostFolder();
  // The folder the caller names (made when missing, its parent must exist), exported the same
  // way and always kept. Valid() is false when it is not a folder this process can write.
  explicit HostFolder(const std::string& path);
  ~HostFolder();
  bool Valid() const { return !m_path.empty(); }
  const std::string& Path() const { return m_path; }  // with trailing '/'
  std::string ModelListFile() const { return m_path + "VUDEZIdiDudazu.ini"; }
  std::string LatestSettingsFile() const { return m_path + "TmpIPCamLatestSettings.ini"; }
  void Keep() { m_keep = true; }

 private:
  std::string m_path;
  bool m_keep = false;
};

// One loaded driver library and its entry points.
class DriverLibrary {
 public:
  bool Load(const std::string& path);
  const std::string& Error() const { return m_error; }
  const std::string& Path() const { return m_path; }
  bool HasCreate() const { return m_create != nullptr; }
  // Create(iid, out) of the library; E_FAIL when the library has no Create.
  HRESULT Create(REFIID iid, void** out) const;
  template <class I>
  I* CreateAs(REFIID iid) const {
    void* p = nullptr;
    return SUCCEEDED(Create(iid, &p)) ? static_cast<I*>(p) : nullptr;
  }
  void* Symbol(const char* name) const { return m_lib.Symbol(name); }

 private:
  platform::DynLib m_lib;
  PFN_CREATE m_create = nullptr;
  std::string m_path;
  std::string m_error;
};

// Reads the brand, driver information and supported models of a driver: what the command-line
// front end prints.
struct DriverDescription {
  ULONG brandVersion = 0;
  std::vector<std::string> brands;
  std::string driverName;
  std::string driverId;
  std::string classId;
  int driverVersion = 0;
  std::vector<std::string> models;
  std::vector<std::string> interfaces;  // names of the interfaces the object answers
};
bool DescribeDriver(const DriverLibrary& lib, DriverDescription* out, std::string* error);

// One device of a driver's LAN search, as IDVRCreateIPCam lists it.
struct FoundDevice {
  std::string model, address, mac;  // mac empty below the driver version that reports it
  int port = 0;
  bool supported = false;           // the driver counts the model among its supported ones
};
// Runs the driver's SearchIPCam with the search time the host gives (milliseconds; what each driver
// makes of it is its own) and reads the list it filled. *result is what SearchIPCam answered (many
// drivers answer a failure when they found nothing). False with *error when the driver answers no
// search interface.
bool SearchDevices(const DriverLibrary& lib, int searchMs, std::vector<FoundDevice>* out, HRESULT* result,
                   std::string* error);

// The name of a status code of the status callback ("unauthorized" for 91); "" for another code.
const char* StatusName(int code);

// Folder of the built libraries (NETDEV_BIN_DIR, else the running program's folder).
std::string BinFolder();

}  // namespace host
