// The process-wide state behind the exports: camera, context, callback and failure-time tables
// under one lock, the initialisation count, the status watchdog and the calls of the callers'
// callbacks under way.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "cam_record.h"
#include "cam_socket.h"
#include "ima_adpcm.h"
#include "ipcam_sdk.h"
#include "platform/sync.h"
#include "setting_tables.h"
#include "talk_back_capture.h"

// The watchdog's time source: seconds for the failure times and the sleep between two cycles.
class IWatchdogClock {
 public:
  virtual ~IWatchdogClock() = default;
  virtual uint32_t NowSeconds() = 0;
  // Sleeps ms or until stop is set; true when stopped.
  virtual bool Sleep(uint32_t ms, platform::Event& stop) = 0;
};
// nullptr: the steady clock. Set before Dorn_Cam_Init.
void SetWatchdogClock(IWatchdogClock* clock);

struct FailureTimes {
  uint32_t first = 0;  // first cycle at or below 0
  uint32_t last = 0;
};

struct LibraryState {
  // Guards the tables and the count; taken by the exports and each watchdog cycle.
  std::recursive_mutex lock;
  std::map<CCamRecord*, int> cameras;  // handle -> id
  std::map<int, void*> contexts;       // id -> context of Dorn_Cam_Create
  std::map<CCamRecord*, FailureTimes> failureTimes;
  int cameraCount = 0;
  // The status callback of each camera's Dorn_Cam_Create: a caller's cameras report to it alone.
  std::map<CCamRecord*, PFN_CAM_STATUS_CALLBACK> statusCallbacks;

  // Dorn_Cam_Init and Dorn_Cam_Deinit, one at a time.
  std::mutex initLock;
  int initCount = 0;
  std::thread watchdog;
  // Each run of the watchdog has its own stop event: a run stopped from inside its own status
  // callback ends on the joiner, and a run started after it never shares its event.
  std::shared_ptr<platform::Event> watchdogStop;

  // The settings exports' index tables, per camera id: resolution, size, quality and PTZ
  // protocol tables, and the point names of the id's last Dorn_Cam_GetPTZ (the caller's record
  // points into them until the next one).
  struct SettingTables {
    VideoIndexTables video;
    std::map<int, int> protocols;
    char pointNames[10][40] = {};
  };
  std::map<int, SettingTables> settingTables;
  // Dorn_Cam_Delete and Dorn_Cam_CleanAll: the resolution, quality and protocol tables of the id
  // (all ids for -1) are emptied; the sizes stay until the next Dorn_Cam_GetVideo.
  void ClearSettingTables(int id);

  // Talk-back buffers and the flag that lets the first audio-in set-up make its converter.
  std::vector<char> talkInput, talkOutput;
  bool converterAllowed = false;
  // Audio-in: the cameras that take the caller's sound (under lock), and the converter with the
  // two buffers, which the send lock serialises.
  std::vector<CCamRecord*> audioIn;
  std::mutex sendLock;
  std::unique_ptr<CAcmConverter> converter;
  // Talk-back: the cameras that get the recorded sound, in the order they joined (under lock, read
  // by the encoder thread), and the capture object, made and stopped under talkBackLock only
  // (never with lock held: its thread takes lock).
  std::vector<CCamRecord*> talkBack;
  std::mutex talkBackLock;
  std::unique_ptr<CTalkBackCapture> capture;
};
LibraryState& Lib();

// One watchdog pass at time now: the status reports it gives, made outside the lock.
// A report is not made once stop (when given) is set.
void RunWatchdogCycle(uint32_t now, platform::Event* stop = nullptr);
void StartWatchdog();
// Stops the watchdog and joins it; called from its own status callback, it is joined on the
// joiner once the callback has returned.
void StopWatchdog();

// One call of a camera's caller (its frame or status callback) under way: none begins once the
// caller deleted the camera (false then), so a driver library that deleted its cameras is called no
// more once the calls already under way have ended (WaitForEndedCallerCalls). camera must be live
// when the call begins; it is not touched when the call ends.
class CallerCall {
 public:
  explicit CallerCall(CCamRecord* camera);
  ~CallerCall();
  CallerCall(const CallerCall&) = delete;
  CallerCall& operator=(const CallerCall&) = delete;
  CallerCall(CallerCall&& other) noexcept : m_camera(std::exchange(other.m_camera, nullptr)) {}
  explicit operator bool() const { return m_camera != nullptr; }

 private:
  CCamRecord* m_camera = nullptr;
};
// The caller deleted camera: no call of its callbacks begins after this.
void EndCallerCalls(CCamRecord* camera);
// Returns once no call of a deleted camera's callbacks is under way on another thread (the calling
// thread's own, a callback that deletes its camera or ends the library, goes on to its end).
void WaitForEndedCallerCalls();

// Runs an export's body: an exception (memory or a thread that cannot be had) ends as the export's
// failure value and never crosses the C interface.
template <typename R, typename F>
R CatchAll(R failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// An export's hold on a live camera: the handle was in the camera table, and the record is not
// freed (its teardown waits) until the hold ends. A teardown meanwhile ends the hold's socket
// waits.
class CameraUse {
 public:
  explicit CameraUse(IPCAM_HANDLE handle);
  ~CameraUse();
  CameraUse(const CameraUse&) = delete;
  CameraUse& operator=(const CameraUse&) = delete;

  explicit operator bool() const { return m_camera != nullptr; }
  CCamRecord* operator->() const { return m_camera; }
  CCamRecord* get() const { return m_camera; }
  int Id() const { return m_id; }

 private:
  CCamRecord* m_camera = nullptr;
  int m_id = -1;
  std::optional<ScopedSocketCancel> m_cancel;
};
