/*
 * Implements the DOEM_Cam calls in memory, without a network, and gives tests the functions that
 * drive them. All data sits in one State behind one lock. Each camera has a worker thread that
 * takes frames from its queue, and one watchdog thread reports status codes for all cameras.
 * Callbacks run with the lock released, so they may call most of the API again, but not Deinit or
 * Reset, which join these threads. Frames reach a callback only after Create, Connect and
 * StartReceive; status codes need Init and Create.
 */
#include "scripted_doem.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace doem_script {
namespace {

struct Task {
  bool status = false;
  uint32_t kind = 0;
  std::string data;
  _tagCamStreamBlock format{};
  int code = 0;
};

// The address of this object is the handle the caller gets, and the worker holds it as a raw
// pointer. It must therefore stay in place until the worker is joined, which is why only the
// owning unique_ptr moves between lists. State::m guards the fields.
struct Camera {
  CameraInfo info;
  PFN_CAM_STATUS_CALLBACK status = nullptr;
  void* statusContext = nullptr;
  void* frameContext = nullptr;
  std::deque<Task> queue;
  bool busy = false, stop = false;
  std::condition_variable cv;
  std::thread worker;
};

struct State {
  std::mutex m;
  std::condition_variable idle;
  std::vector<std::unique_ptr<Camera>> cameras;   // live, in creation order
  std::vector<std::unique_ptr<Camera>> deleted;   // their threads end by themselves
  PFN_CAM_FRAME_CALLBACK frame = nullptr;
  // Results for the coming Create calls, used up from the front; 0 lets that call go on.
  std::deque<int> refusals;
  int inits = 0, deinits = 0;
  int talkResult = 0;
  std::vector<std::string> calls;
  // The watchdog: status tasks of any camera.
  std::deque<std::pair<Camera*, int>> statuses;
  bool statusBusy = false, watchdogStop = false;
  std::condition_variable watchdogCv;
  std::thread watchdog;
};

State& S() {
  // One state for the whole process, built on first use. Deinit or Reset must run before the
  // process exits, because destroying a std::thread that is still joinable terminates the program.
  static State s;
  return s;
}

Camera* Find(State& s, IPCAM_HANDLE h) {
  // Compares addresses without following h, so a null or deleted handle is simply not found.
  for (auto& c : s.cameras)
    if (c.get() == h) return c.get();
  return nullptr;
}

Camera* FindId(State& s, int id) {
  for (auto& c : s.cameras)
    if (c->info.id == id) return c.get();
  return nullptr;
}

void Scramble(uint8_t* data, size_t length) {
  // Each byte is mixed with its already changed neighbour, up to index 29: 00 00 01 B6 becomes 00
  // 00 01 B7. DOEM_Cam_GetMPEG4Frame reverses this.
  for (size_t i = 1; i < std::min<size_t>(length, 30); ++i) data[i] ^= data[i - 1];
}

void CameraLoop(Camera* c) {
  State& s = S();
  std::unique_lock<std::mutex> g(s.m);
  for (;;) {
    c->cv.wait(g, [c] { return c->stop || !c->queue.empty(); });
    // A stop wins over frames still in the queue; they are thrown away below.
    if (c->stop) break;
    Task t = std::move(c->queue.front());
    c->queue.pop_front();
    const bool audio = t.kind == 5;
    // Checked when the frame is taken, not when it was queued, so frames that were waiting at a
    // pause are dropped. Kind 5 follows mode 1, every other kind mode 0.
    if (!c->info.receiving[audio ? 1 : 0]) continue;
    // Keeps WaitIdle waiting while the queue is already empty but the callback still runs.
    c->busy = true;
    PFN_CAM_FRAME_CALLBACK f = s.frame;
    void* context = c->frameContext;
    // Callbacks see only the low byte of the id: camera 300 reports as 44.
    const int id = c->info.id & 0xff;
    g.unlock();
    Scramble(reinterpret_cast<uint8_t*>(t.data.data()), t.data.size());
    // The frame points into t, which lives until the end of this round, so a callback must copy
    // what it wants to keep.
    _tagCamFrame frame{t.kind, static_cast<uint32_t>(t.data.size()), reinterpret_cast<uint8_t*>(t.data.data()), 0, 0};
    if (f) f(context, id, &frame, t.format);
    g.lock();
    c->busy = false;
    s.idle.notify_all();
  }
  c->queue.clear();
  s.idle.notify_all();
}

void WatchdogLoop() {
  State& s = S();
  std::unique_lock<std::mutex> g(s.m);
  for (;;) {
    s.watchdogCv.wait(g, [&] { return s.watchdogStop || !s.statuses.empty(); });
    if (s.watchdogStop) break;
    auto [camera, code] = s.statuses.front();
    s.statuses.pop_front();
    // A camera deleted meanwhile is not reported.
    if (!Find(s, camera)) continue;
    s.statusBusy = true;
    // Everything the callback needs is read under the lock. The camera may be deleted during the
    // call, but its object stays in State::deleted until JoinAll.
    PFN_CAM_STATUS_CALLBACK f = camera->status;
    void* context = camera->statusContext;
    const int id = camera->info.id & 0xff;
    g.unlock();
    if (f) f(context, camera, id, code);
    g.lock();
    s.statusBusy = false;
    s.idle.notify_all();
  }
}

void StopCamera(Camera* c) {
  // The caller holds the state's lock. This only asks the worker to end and does not wait for it.
  c->stop = true;
  c->cv.notify_all();
}

// Joins every thread; the state's lock is not held.
void JoinAll() {
  State& s = S();
  std::vector<std::unique_ptr<Camera>> all;
  std::thread watchdog;
  {
    // Threads and cameras are moved out under the lock and joined after it is released, because a
    // worker needs the lock to see its stop flag and leave. The cameras are freed when all goes
    // out of scope, after every join.
    std::lock_guard<std::mutex> g(s.m);
    for (auto& c : s.cameras) StopCamera(c.get());
    all = std::move(s.cameras);
    for (auto& c : s.deleted) all.push_back(std::move(c));
    s.cameras.clear();
    s.deleted.clear();
    s.watchdogStop = true;
    s.watchdogCv.notify_all();
    watchdog = std::move(s.watchdog);
    s.statuses.clear();
  }
  for (auto& c : all)
    if (c->worker.joinable()) c->worker.join();
  if (watchdog.joinable()) watchdog.join();
}

void Record(State& s, const char* name) { s.calls.emplace_back(name); }

}  // namespace

void Reset() {
  // Joining first means no callback is running when the fields below are cleared. JoinAll locks
  // the state itself, so the lock is taken after it.
  JoinAll();
  State& s = S();
  std::lock_guard<std::mutex> g(s.m);
  s.frame = nullptr;
  s.refusals.clear();
  s.inits = s.deinits = 0;
  s.talkResult = 0;
  s.calls.clear();
  s.watchdogStop = false;
}

void RefuseCreates(std::vector<int> codes) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.m);
  // Replaces codes left from an earlier call. With {0, 5} the next Create goes on and the one
  // after it returns 5.
  s.refusals.assign(codes.begin(), codes.end());
}

int InitCount() {
  std::lock_guard<std::mutex> g(S().m);
  return S().inits;
}

int DeinitCount() {
  std::lock_guard<std::mutex> g(S().m);
  return S().deinits;
}

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> g(S().m);
  return S().calls;
}

std::vector<CameraInfo> Cameras() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.m);
  std::vector<CameraInfo> out;
  for (auto& c : s.cameras) out.push_back(c->info);
  return out;
}

bool Frame(int cameraId, uint32_t kind, const std::string& data, int width, int height, uint32_t extra) {
  // The block is filled by position: word 0 is extra, words 2 and 3 are the size, and the rest
  // stay zero. The assertion stops the build if the block is no longer 48 bytes.
  uint32_t words[12] = {};
  words[0] = extra;
  words[2] = static_cast<uint32_t>(width);
  words[3] = static_cast<uint32_t>(height);
  _tagCamStreamBlock block;
  static_assert(sizeof block == sizeof words);
  std::memcpy(&block, words, sizeof words);
  return FrameWithBlock(cameraId, kind, data, block);
}

bool FrameWithBlock(int cameraId, uint32_t kind, const std::string& data, const _tagCamStreamBlock& block) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.m);
  Camera* c = FindId(s, cameraId);
  if (!c) return false;
  Task t;
  t.kind = kind;
  t.data = data;
  t.format = block;
  // True means queued, not delivered: the camera's own thread calls back later, or drops the frame
  // if its mode is not receiving. WaitIdle waits for that.
  c->queue.push_back(std::move(t));
  c->cv.notify_all();
  return true;
}

void SetTalkResult(int result) {
  std::lock_guard<std::mutex> g(S().m);
  S().talkResult = result;
}

bool Status(int cameraId, int code) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.m);
  Camera* c = FindId(s, cameraId);
  // Without a running watchdog nobody would deliver the code, so this fails before Init and after
  // Deinit.
  if (!c || !s.watchdog.joinable()) return false;
  s.statuses.emplace_back(c, code);
  s.watchdogCv.notify_all();
  return true;
}

bool WaitIdle(int timeoutMs) {
  State& s = S();
  std::unique_lock<std::mutex> g(s.m);
  // Only live cameras count, not deleted ones. Called from inside a callback this cannot succeed,
  // as that callback keeps its own busy flag set.
  return s.idle.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    if (!s.statuses.empty() || s.statusBusy) return false;
    for (auto& c : s.cameras)
      if (!c->queue.empty() || c->busy) return false;
    return true;
  });
}

int ThreadCount() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.m);
  // A std::thread stays joinable after its function returns, so a deleted camera counts until
  // Deinit or Reset joins it.
  int n = s.watchdog.joinable() ? 1 : 0;
  for (auto& c : s.cameras) n += c->worker.joinable();
  for (auto& c : s.deleted) n += c->worker.joinable();
  return n;
}

}  // namespace doem_script

using doem_script::S;

IPCAM_API int DOEM_Cam_Init() {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  doem_script::Record(s, "Init");
  ++s.inits;
  // Repeated calls share one watchdog. The stop flag must be cleared before the thread starts,
  // since JoinAll leaves it set and the new loop would end at once.
  if (!s.watchdog.joinable()) {
    s.watchdogStop = false;
    s.watchdog = std::thread(doem_script::WatchdogLoop);
  }
  return 1;
}

IPCAM_API int DOEM_Cam_Deinit() {
  {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.m);
    doem_script::Record(s, "Deinit");
    ++s.deinits;
  }
  // Runs outside the block above because JoinAll takes the same lock. One call ends all cameras,
  // however many Init calls came before.
  doem_script::JoinAll();
  return 0;
}

IPCAM_API int DOEM_Cam_Create(IPCAM_HANDLE* out, char* address, int httpPort, char* user, char* password, int cameraId,
                              PFN_CAM_STATUS_CALLBACK status, void* context) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  doem_script::Record(s, "Create");
  if (!out) return kCamErrorNoCamera;
  // A scripted refusal returns before the id check and leaves *out as it was.
  if (!s.refusals.empty()) {
    const int code = s.refusals.front();
    s.refusals.pop_front();
    if (code != 0) return code;
  }
  // ipcam_sdk keys its cameras by id: an id a live camera holds is refused.
  for (const auto& live : s.cameras) {
    if (live->info.id == cameraId) {
      *out = nullptr;
      return kCamErrorNoCamera;
    }
  }
  auto c = std::make_unique<doem_script::Camera>();
  c->info.address = address ? address : "";
  c->info.user = user ? user : "";
  c->info.password = password ? password : "";
  c->info.port = httpPort;
  c->info.id = cameraId;
  c->status = status;
  c->statusContext = context;
  doem_script::Camera* raw = c.get();
  // The worker may start at once, but it blocks on the lock held here until the camera is in the
  // list.
  c->worker = std::thread(doem_script::CameraLoop, raw);
  s.cameras.push_back(std::move(c));
  *out = raw;
  return 0;
}

IPCAM_API int DOEM_Cam_Delete(IPCAM_HANDLE* inOut) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  doem_script::Record(s, "Delete");
  if (!inOut || !*inOut) return kCamErrorNoCamera;
  auto it = std::find_if(s.cameras.begin(), s.cameras.end(), [&](auto& c) { return c.get() == *inOut; });
  if (it == s.cameras.end()) return kCamErrorNoCamera;
  // Its thread ends by itself (a deletion from inside its own callback must not wait for it).
  doem_script::StopCamera(it->get());
  // Only ownership moves; the object keeps its address, which the worker is still using. The
  // handle is no longer found by later calls.
  s.deleted.push_back(std::move(*it));
  s.cameras.erase(it);
  *inOut = nullptr;
  return 0;
}

IPCAM_API int DOEM_Cam_SetIPCamStreamNum(IPCAM_HANDLE h, int video, int) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  doem_script::Record(s, "SetIPCamStreamNum");
  doem_script::Camera* c = doem_script::Find(s, h);
  if (!c) return kCamErrorNoCamera;
  c->info.streamIndex = video;
  return 0;
}

IPCAM_API int DOEM_Cam_Connect(IPCAM_HANDLE h, PFN_CAM_FRAME_CALLBACK frame, void* context, int mode) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  doem_script::Record(s, "Connect");
  doem_script::Camera* c = doem_script::Find(s, h);
  if (!c) return kCamErrorNoCamera;
  // One frame callback serves all cameras, so the latest Connect decides it, while the context is
  // kept per camera and shared by both modes.
  s.frame = frame;
  if (mode != 0 && mode != 1) return kCamErrorMode;
  c->frameContext = context;
  c->info.connected[mode] = true;
  return 0;
}

IPCAM_API int DOEM_Cam_SetAutoReconnect(IPCAM_HANDLE h, int on) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  doem_script::Record(s, "SetAutoReconnect");
  doem_script::Camera* c = doem_script::Find(s, h);
  if (!c) return kCamErrorNoCamera;
  c->info.autoReconnect = on;
  return 0;
}

IPCAM_API int DOEM_Cam_StartReceive(IPCAM_HANDLE h, int mode) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  doem_script::Record(s, "StartReceive");
  doem_script::Camera* c = doem_script::Find(s, h);
  if (!c) return kCamErrorNoCamera;
  if (mode != 0 && mode != 1) return kCamErrorMode;
  // Starting a mode that was not connected still returns 0, but no frames of that mode are
  // delivered.
  if (c->info.connected[mode]) c->info.receiving[mode] = true;
  return 0;
}

IPCAM_API bool DOEM_Cam_GetMPEG4Frame(_tagCamFrame* frame) {
  if (!frame) return false;
  const size_t n = std::min<size_t>(frame->length, 30);
  // Runs from the last changed byte back to index 1, so each neighbour still has the value
  // Scramble used: B7 ^ 01 gives B6 again. Lengths 0 and 1 change nothing. It must run once per
  // frame, as a second pass would alter the data again.
  for (size_t i = n; i-- > 1;) frame->data[i] ^= frame->data[i - 1];
  return true;
}

IPCAM_API int DOEM_Cam_PauseReceive(IPCAM_HANDLE h, int mode) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  doem_script::Record(s, "PauseReceive");
  doem_script::Camera* c = doem_script::Find(s, h);
  if (!c) return kCamErrorNoCamera;
  if (mode != 0 && mode != 1) return kCamErrorMode;
  // The connection flag stays set, so StartReceive can resume without a new Connect. A callback
  // already running is not interrupted.
  c->info.receiving[mode] = false;
  return 0;
}

IPCAM_API int DOEM_Cam_Set2WayAudio(IPCAM_HANDLE h, bool on) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.m);
  doem_script::Record(s, on ? "Set2WayAudio(on)" : "Set2WayAudio(off)");
  doem_script::Camera* c = doem_script::Find(s, h);
  if (!c) return kCamErrorNoCamera;
  // With a result other than 0 set through SetTalkResult, the talk state stays as it was and the
  // caller gets that result.
  if (s.talkResult == 0) c->info.talkBack = on;
  return s.talkResult;
}
