// PTZ of the INI-driven classes over CGI: both generations' action codes, the ptz.* keys of a
// model section (one table with a column per generation's numbering), and the worker both
// generations use, which sends one request per action with the stop thread that ends a move once
// it has not been renewed for a while. The worker does not read the codes: what a code means is the
// builder's; the build's row says how it treats a refused or outrun stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/ptz_record.h"
#include "devbase/netdev_types.h"
#include "framework_a/build_options.h"
#include "platform/msg_thread.h"
#include "framework_a/soap_transport.h"
#include "platform/ini_file.h"
#include "platform/thread.h"

namespace generic {

// Framework B's action codes (the parameter travels in the flags word).
enum PtzAction : unsigned {
  PTZ_ACTION_PAN_LEFT = 1,
  PTZ_ACTION_PAN_RIGHT = 2,
  PTZ_ACTION_TILT_UP = 3,
  PTZ_ACTION_TILT_DOWN = 4,
  PTZ_ACTION_ZOOM_IN = 5,
  PTZ_ACTION_ZOOM_OUT = 6,
  PTZ_ACTION_SET_PRESET = 7,
  PTZ_ACTION_GOTO_PRESET = 8,
  PTZ_ACTION_FOCUS_NEAR = 9,
  PTZ_ACTION_FOCUS_FAR = 10,
  PTZ_ACTION_FOCUS_AUTO = 11,
  PTZ_ACTION_IRIS_OPEN = 12,
  PTZ_ACTION_IRIS_CLOSE = 13,
  PTZ_ACTION_IRIS_AUTO = 14,
  PTZ_ACTION_AUTOPAN_START = 15,
  PTZ_ACTION_AUTOPAN_STOP = 16,
  PTZ_ACTION_RESET = 17,
  // 18 and 21 were the stop and the end of the worker; the worker now has codes of its own.
  PTZ_ACTION_PAN_SPEED = 19,
  PTZ_ACTION_TILT_SPEED = 20,
};

// What the worker's request of an action is filled with.
struct CgiPtzValues {
  int panSpeed = 1;
  int tiltSpeed = 1;
  int presetStartIndex = 1;
};

// The value an action's request is formatted with.
enum class CgiPtzArgument { kZero, kPanSpeed, kTiltSpeed, kPreset, kParameter };

// The ptz.* keys of one action, with the action's code in each generation's numbering.
struct CgiPtzKeys {
  int generationA;      // GenericPtzMessage
  unsigned frameworkB;  // PtzAction
  const char* key;
  const char* stopKey;  // nullptr: nothing to stop
  CgiPtzArgument argument;
};
// The row of a code of generation A or of framework B; nullptr for an action without keys
// (autopan, reset, anything unknown).
const CgiPtzKeys* FindCgiPtzKeysOfGenerationA(int code);
const CgiPtzKeys* FindCgiPtzKeys(unsigned action);

// The request path of an action from the model section's ptz.* keys (stop set: the action's stop
// key, for the moves, zoom, focus and iris moves only). 1 with out written; 0 when the action has
// no such key, the key is absent, or its text holds another conversion than its one integer.
int BuildCgiPtzCommand(const platform::IniDocument& doc, const std::string& section, unsigned action, int stop,
                       int parameter, const CgiPtzValues& values, std::string* out);

// The capabilities of a model section: flags 0-6 and 8, speed ranges from ptz.pan_speed.range and
// ptz.tilt_speed.range ("min,max"; default their middle; all 0 without a comma), ptz.preset_count,
// ptz.preset_start_index and ptz.support (0 when absent).
struct CgiPtzCapabilities {
  int panMin = 0, panMax = 0, panDefault = 0;
  int tiltMin = 0, tiltMax = 0, tiltDefault = 0;
  int presetCount = 0;
  int presetStartIndex = 0;
  int support = 0;
};
CgiPtzCapabilities ReadCgiPtzCapabilities(const platform::IniDocument& doc, const std::string& section);
// The record as the host reads it (flags 0-6 and 8, the ranges and the preset count).
netdev::PtzRecord PtzRecordOf(const CgiPtzCapabilities& caps);
// The record written into the host's; pText is left to the caller.
void FillPtzInfo(const CgiPtzCapabilities& caps, _tagPTZINFO* info);
// What the worker takes of a filled record (the speed ranges) and the preset start.
CgiPtzCapabilities CapabilitiesOf(const _tagPTZINFO& info, int presetStartIndex);

// The worker: host threads post actions; one thread sends their requests in queue order; the stop
// thread queues a stop once no move succeeded for the stop delay. The codes of the actions are
// the owner's (each generation its own numbering); the worker's own messages lie outside them.
class CgiPtzWorker : private CMsgThread {
 public:
  // The request of an action (stop 0) or of the stop of the pending one (stop 1); method may be
  // changed (1 GET, 2 POST, 3 PUT).
  using Builder = std::function<int(unsigned action, int stop, std::string* out, int parameter, int* method)>;
  // Sends one request; the HTTP status, 0 when none came.
  using Sender = std::function<int(const std::string& path, int method)>;
  using Clock = std::function<uint32_t()>;
  struct Target {
    std::string address;
    int port = 80;
    std::string user, password;
    // The set the requests join (so the owner's own cut reaches them); null: the worker's own.
    onvif::SocketSet* sockets = nullptr;
  };
  // The worker's own messages: no action code of either generation comes near them.
  static constexpr uint32_t kStopMessage = 0x7fff0001;
  static constexpr uint32_t kQuitMessage = 0x7fff0002;

  explicit CgiPtzWorker(Builder builder);
  ~CgiPtzWorker() override;

  // Seams (set before Start).
  void SetSender(Sender sender) { m_sender = std::move(sender); }
  void SetClock(Clock clock) { m_clock = std::move(clock); }
  // Called on the stop thread once every `everyPolls` polls (the first time at poll everyPolls):
  // a keep-alive of the owner's link to the camera, whose result the worker does not read.
  void SetKeepAlive(std::function<void()> call, unsigned everyPolls) {
    m_keepAlive = std::move(call);
    m_nKeepAliveEveryPolls = everyPolls;
  }
  // Poll interval of the stop thread and the delay after the last move (50 and 350 ms).
  void SetTiming(uint32_t pollMs, uint32_t stopDelayMs) {
    m_nStopPollMs = pollMs;
    m_nStopDelayMs = stopDelayMs;
  }

  // Ends a running worker and stop thread first, then starts both for the target.
  void Start(const Target& target);
  // Quits the worker and joins both threads; nothing when they do not run.
  void Stop();
  // Without waiting: ends the stop thread's polling, refuses further posts and shuts every request
  // in flight down, so nothing more reaches the camera (the first step of a release). Stop joins;
  // Start runs again.
  void RequestStop();
  bool Running() const { return m_bPtzRunning.load() != 0; }

  // Moves, zoom, focus and iris: posted only while fewer than two messages wait (QueueRules'
  // limit; a host repeating a move faster than the camera answers loses the surplus).
  void PostMove(unsigned action, int parameter = 0);
  // Presets, autopan, reset, speeds: always posted.
  void PostAlways(unsigned action, int parameter = 0);
  // Clamped to the range, stored and posted as the owner's speed action (code).
  void SetPanSpeed(int speed, unsigned code = PTZ_ACTION_PAN_SPEED);
  void SetTiltSpeed(int speed, unsigned code = PTZ_ACTION_TILT_SPEED);
  // A speed stored as it is (a builder handling its speed action).
  void StorePanSpeed(int speed) { m_nPanSpeed = speed; }
  void StoreTiltSpeed(int speed) { m_nTiltSpeed = speed; }
  // The rules of the build (set before the worker runs): earlyPtz sends no request of its own for
  // a speed change (stored for the next move) and counts only 200 as success, not 204 (a move
  // answered 204 is not recorded, so no stop follows it); ptzStopRetryBacksOff and
  // ptzStopSkipsRenewedMove as the record says.
  void ApplyBuild(const BuildOptions& build);
  // Each rule alone (tests).
  void SetSpeedRequests(bool on) { m_speedRequests = on; }
  void SetNoContentAccepted(bool on) { m_noContentAccepted = on; }
  // How the queue and the stops go (set before Start); the defaults are the frameworks' rules.
  // The INI-only small drivers post a move only into an empty queue (a held button piles nothing
  // up), stop the last move before any other action, even one the builder has no request for,
  // and some give up a refused stop once the last accepted move lies that far back.
  struct QueueRules {
    int moveQueueLimit = 2;            // a move is posted while fewer messages than this wait
    bool stopBeforeAnyAction = false;  // else only before an action that has a request
    uint32_t stopGiveUpMs = 0;         // 0: a refused stop is asked again until accepted
    // The builder writes the stop of the pending move into the request of the next action itself
    // (it reads PendingAction()), so no separate stop request goes before it.
    bool stopTravelsWithNext = false;
    bool stopThread = true;            // false: no automatic stop (each request a whole command)
    // An action that comes less than this long after the last action request was sent (answered
    // or not) is dropped, so a held button sends one command, not one per repeat; 0: none dropped.
    uint32_t dropWithinMs = 0;
  };
  void SetQueueRules(const QueueRules& rules);
  // Speeds, ranges and the preset start of the capabilities.
  void ApplyCapabilities(const CgiPtzCapabilities& caps);
  CgiPtzValues Values() const;

  unsigned PendingAction() const { return m_nCurrentAction.load(); }
  // The clock value of the last move answered.
  uint32_t LastMoveTime() const { return m_dwLastMoveTime.load(); }
  // True on the stop thread (a clock seam telling its readers apart).
  bool OnStopThread() const { return m_hRepeatThread.IsCurrent(); }
  int WaitingMessages() const { return GetThreadMsgCount(); }
  // True when every action posted so far has been handled (its request answered or failed).
  bool Idle() const { return m_nHandled.load() == m_nPosted.load(); }
  // Shuts every request in flight down (release while a camera hangs).
  void AbortRequests() { m_sockets.ShutdownAll(); }

 private:
  int ThreadMessageProc(uint32_t code, uint32_t flags, void* param) override;
  void StopThread();
  // The stop thread, then the worker (after the actions queued before the quit); under m_csLifecycle.
  void EndThreads();
  uint32_t Now() const { return m_clock ? m_clock() : platform::GetTickCount(); }
  int Send(const std::string& path, int method);
  bool Accepted(int status) const { return status == 200 || (status == 204 && m_noContentAccepted); }
  void HandleStop(unsigned current);
  // The stop of the pending move before another action.
  void StopBefore(unsigned code, unsigned current);

  // Seams: written by the owner's thread before Start, then only read (both threads).
  Builder m_builder;
  Sender m_sender;
  Clock m_clock;
  std::function<void()> m_keepAlive;
  unsigned m_nKeepAliveEveryPolls = 0;
  // Written by Start only, while no worker runs; read by the worker.
  Target m_target;
  // Its own lock: the worker adds its exchanges, any thread shuts them down (RequestStop).
  onvif::SocketSet m_sockets;

  // Speeds, ranges and options: atomics written by the host's threads (speeds, capabilities) or
  // before Start (options), read by the worker.
  std::atomic<int> m_nPanSpeed{1}, m_nPanMin{1}, m_nPanMax{1};
  std::atomic<bool> m_speedRequests{true};
  std::atomic<bool> m_noContentAccepted{true};
  std::atomic<bool> m_stopRetryBacksOff{true};
  std::atomic<bool> m_stopSkipsRenewedMove{true};
  std::atomic<int> m_nTiltSpeed{1}, m_nTiltMin{1}, m_nTiltMax{1};
  std::atomic<int> m_nPresetStartIndex{1};
  std::atomic<int> m_nMoveQueueLimit{2};
  std::atomic<bool> m_stopBeforeAnyAction{false};
  std::atomic<uint32_t> m_nStopGiveUpMs{0};
  std::atomic<bool> m_stopTravelsWithNext{false};
  std::atomic<bool> m_stopThread{true};
  std::atomic<uint32_t> m_nDropWithinMs{0};
  // When the worker last sent an action's request (worker thread only).
  bool m_bSentAction = false;
  uint32_t m_dwLastActionSend = 0;

  // The stop thread and the running flag: started and joined under m_csLifecycle; the flag is an
  // atomic that RequestStop clears on any thread and the posts and the stop thread read.
  platform::WorkerThread m_hRepeatThread;
  std::atomic<int> m_bPtzRunning{0};
  // The move in progress: atomics the worker writes (the time before the action) and the stop
  // thread reads, under m_csPtz on the stop thread's side so its check and its post are one step.
  std::atomic<uint32_t> m_dwLastMoveTime{0};
  std::mutex m_csPtz;
  std::atomic<unsigned> m_nCurrentAction{0};
  std::atomic<int> m_nPtzMethod{1};
  // Timing: set before Start (SetTiming), read by both threads.
  std::atomic<uint32_t> m_nStopPollMs{50};
  std::atomic<uint32_t> m_nStopDelayMs{350};
  // One stop waits at a time; a refused one is asked again after a pause that doubles each time
  // (or at the next poll, without the back-off). The token is taken by the stop thread and handed
  // back by the worker (once the stop is handled; without the back-off as its handling begins),
  // which alone writes the retry time and the pause.
  std::atomic<bool> m_bStopQueued{false};
  std::atomic<uint32_t> m_dwStopRetryAfter{0};  // clock value before which no stop is queued
  std::atomic<uint32_t> m_nStopPauseMs{0};      // 0 while no stop was refused
  std::mutex m_csLifecycle;                     // Start and Stop
  // Counted by the posting threads (posted) and by the worker (handled).
  std::atomic<uint64_t> m_nPosted{0}, m_nHandled{0};
  // Queues an action and counts it.
  void Post(unsigned action, int parameter);
};

}  // namespace generic
