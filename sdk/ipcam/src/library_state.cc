/*
 * Keeps the library's process-wide state and runs the status watchdog, a thread that gathers
 * reports about failing cameras under Lib().lock and makes the callbacks after releasing it. Each
 * report carries a CallerCall, an entry in a list with a lock of its own, so EndCallerCalls can
 * bar new calls for a deleted camera and WaitForEndedCallerCalls can wait for those still running.
 * The list's lock may be taken while Lib().lock is held, not the other way round. CameraUse looks
 * a handle up in the same camera table and counts itself as a user of the record.
 */
#include "library_state.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <vector>

#include "cam_manager.h"
#include "platform/thread.h"

namespace {

class SteadyWatchdogClock final : public IWatchdogClock {
 public:
  uint32_t NowSeconds() override {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<seconds>(steady_clock::now().time_since_epoch()).count());
  }
  bool Sleep(uint32_t ms, platform::Event& stop) override { return stop.Wait(ms); }
};

// The watchdog thread reads this once as it starts, so a clock set later takes effect with the
// next run.
std::atomic<IWatchdogClock*> g_clock{nullptr};

IWatchdogClock& Clock() {
  // Never deleted, so a thread still running during static destruction keeps a valid clock.
  static SteadyWatchdogClock* steady = new SteadyWatchdogClock;
  IWatchdogClock* c = g_clock.load();
  return c ? *c : *steady;
}

// Holds all a callback needs once the lock is gone. The entry in call lasts until the whole batch
// is destroyed, not just until its own callback returns.
struct StatusReport {
  PFN_CAM_STATUS_CALLBACK callback;
  void* context;
  CCamRecord* camera;
  int id;
  int status;
  CallerCall call;
};

// The callers' calls under way: which camera's, on which thread, and whether its caller has
// deleted that camera since.
struct CallUnderWay {
  CCamRecord* camera;
  std::thread::id thread;
  bool ended;
};
struct CallerCalls {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<CallUnderWay> calls;
};
CallerCalls& Calls() {
  static CallerCalls* calls = new CallerCalls;
  return *calls;
}

}  // namespace

void SetWatchdogClock(IWatchdogClock* clock) { g_clock = clock; }

LibraryState& Lib() {
  static LibraryState* state = new LibraryState;
  return *state;
}

void RunWatchdogCycle(uint32_t now, platform::Event* stop) {
  LibraryState& lib = Lib();
  std::vector<StatusReport> reports;
  {
    std::lock_guard<std::recursive_mutex> g(lib.lock);
    for (const auto& [camera, id] : lib.cameras) {
      const int status = GetCameraStatus(camera);
      auto context = lib.contexts.find(id);
      if (status > 0 || context == lib.contexts.end()) continue;
      FailureTimes& times = lib.failureTimes[camera];
      // 0 stands for no failure noted yet. With a first failure at 100, the cycles at 101 and 102
      // stay silent and the one at 103 reports, as 3 exceeds 2.
      if (times.first == 0) {
        times.first = now;
        continue;
      }
      times.last = now;
      if (times.last - times.first <= 2) continue;
      auto callback = lib.statusCallbacks.find(camera);
      if (callback == lib.statusCallbacks.end() || !callback->second) continue;
      CallerCall call(camera);
      // The callback gets the low byte of the id: 258 arrives as 2.
      if (call) reports.push_back({callback->second, context->second, camera, id & 0xFF, status, std::move(call)});
    }
  }
  // Reported outside the lock, so a callback may call any export (Dorn_Cam_Deinit included, after
  // which nothing more is reported).
  for (const StatusReport& r : reports) {
    if (stop && stop->IsSet()) break;
    r.callback(r.context, r.camera, r.id, r.status);
  }
}

CallerCall::CallerCall(CCamRecord* camera) {
  CallerCalls& c = Calls();
  // The flag test and the list entry share one lock with EndCallerCalls, so a call is either
  // listed in time to be marked ended or sees the flag and stays false.
  std::lock_guard<std::mutex> g(c.lock);
  if (!camera || camera->m_bCallerGone) return;
  c.calls.push_back({camera, std::this_thread::get_id(), false});
  m_camera = camera;
}

CallerCall::~CallerCall() {
  if (!m_camera) return;
  CallerCalls& c = Calls();
  {
    std::lock_guard<std::mutex> g(c.lock);
    const auto self = std::this_thread::get_id();
    // The latest of this thread's for the camera: calls on one thread end in reverse order.
    for (auto it = c.calls.rbegin(); it != c.calls.rend(); ++it) {
      if (it->camera == m_camera && it->thread == self) {
        // A reverse iterator's base() lies one element past it, so the next one's base() is the
        // element found.
        c.calls.erase(std::next(it).base());
        break;
      }
    }
  }
  c.changed.notify_all();
}

void EndCallerCalls(CCamRecord* camera) {
  CallerCalls& c = Calls();
  std::lock_guard<std::mutex> g(c.lock);
  camera->m_bCallerGone = true;
  for (CallUnderWay& call : c.calls)
    if (call.camera == camera) call.ended = true;
}

void WaitForEndedCallerCalls() {
  CallerCalls& c = Calls();
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> g(c.lock);
  // The thread's own calls are left out, or a callback that deletes its camera would wait for
  // itself. Holding Lib().lock here would block a callback that needs it, and this wait with it.
  c.changed.wait(g, [&] {
    return std::none_of(c.calls.begin(), c.calls.end(),
                        [&](const CallUnderWay& call) { return call.ended && call.thread != self; });
  });
}

void StartWatchdog() {
  LibraryState& lib = Lib();
  if (lib.watchdog.joinable()) return;
  auto stop = std::make_shared<platform::Event>(true, false);
  lib.watchdogStop = stop;
  // The thread owns a share of its event, which therefore survives the reset in StopWatchdog.
  lib.watchdog = std::thread([stop] {
    IWatchdogClock& clock = Clock();
    while (!stop->IsSet()) {
      RunWatchdogCycle(clock.NowSeconds(), stop.get());
      if (clock.Sleep(1000, *stop)) break;
    }
  });
}

void StopWatchdog() {
  LibraryState& lib = Lib();
  if (!lib.watchdog.joinable()) return;
  lib.watchdogStop->Set();
  lib.watchdogStop.reset();
  // A thread cannot join itself; std::thread::join would throw.
  if (lib.watchdog.get_id() == std::this_thread::get_id())
    platform::HandToJoiner(std::move(lib.watchdog));
  else
    lib.watchdog.join();
}

CameraUse::CameraUse(IPCAM_HANDLE handle) {
  if (!handle) return;
  LibraryState& lib = Lib();
  std::lock_guard<std::recursive_mutex> g(lib.lock);
  // The handle serves only as a key until it is found, so an unknown one gives an empty hold
  // without being dereferenced.
  auto it = lib.cameras.find(static_cast<CCamRecord*>(handle));
  if (it == lib.cameras.end()) return;
  m_camera = it->first;
  m_id = it->second;
  ++m_camera->m_nUsers;
  m_cancel.emplace(&m_camera->m_bTearDown);
}

CameraUse::~CameraUse() {
  // The cancel refers to a flag inside the record, so it must go before the count drops and the
  // record may be freed.
  m_cancel.reset();
  if (m_camera) --m_camera->m_nUsers;
}

void LibraryState::ClearSettingTables(int id) {
  std::lock_guard<std::recursive_mutex> g(lock);
  for (auto& [camera, tables] : settingTables) {
    if (id != -1 && camera != id) continue;
    tables.video.resolutions.clear();
    tables.video.qualities.clear();
    tables.protocols.clear();
  }
}
