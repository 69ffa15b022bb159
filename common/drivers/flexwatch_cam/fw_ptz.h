// PTZ codes of FlexWATCH devices and the worker thread that sends one request per posted message,
// so the host's thread never waits for the camera.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace flexwatch {

enum class FwPtzParam { kPanSpeed, kTiltSpeed, kOne, kPreset };

struct FwPtzCommand {
  int message;
  int code;  // PtzCode
  FwPtzParam param;
};

inline constexpr FwPtzCommand kFwPtzCommands[] = {
    {1, 771, FwPtzParam::kPanSpeed},   // PanLeft
    {2, 773, FwPtzParam::kPanSpeed},   // PanRight
    {3, 775, FwPtzParam::kTiltSpeed},  // TiltUp
    {4, 769, FwPtzParam::kTiltSpeed},  // TiltDown
    {5, 779, FwPtzParam::kOne},        // ZoomIn
    {6, 780, FwPtzParam::kOne},        // ZoomOut
    {7, 273, FwPtzParam::kPreset},     // SetPreset
    {8, 274, FwPtzParam::kPreset},     // GotoPreset
    {9, 781, FwPtzParam::kOne},        // FocusNear
    {10, 782, FwPtzParam::kOne},       // FocusFar
    {11, 777, FwPtzParam::kOne},       // AutopanStart
    {12, 778, FwPtzParam::kOne},       // AutopanStop
};
// Ends the worker.
inline constexpr int kFwPtzEndMessage = 13;

// The command of a message number; nullptr for 13 and any message the worker refuses.
const FwPtzCommand* FindPtzCommand(int message);

// Speeds as SetPanSpeed and SetTiltSpeed store them: above 16 gives 16, below 0 gives 1.
int ClampPtzSpeed(int speed);

// A message worker: posted messages are handled in order on one thread of its own.
class CFlexWatchPtzThread {
 public:
  // Called on the worker thread for each message, with the parameter taken when it was posted.
  using Sender = std::function<void(const FwPtzCommand& command, int param)>;

  explicit CFlexWatchPtzThread(Sender sender);
  // Drops what is still queued, ends the worker and joins it.
  ~CFlexWatchPtzThread();
  CFlexWatchPtzThread(const CFlexWatchPtzThread&) = delete;
  CFlexWatchPtzThread& operator=(const CFlexWatchPtzThread&) = delete;

  // Starts the worker; false when it already runs.
  bool Start();
  // Queues a message; false when the worker does not run or refuses the message.
  bool Post(int message, int param);
  // Posts the end message behind what is queued and waits for the worker to end.
  void Stop();
  // Drops what is queued, then stops as Stop does.
  void Terminate();
  bool Running();
  // Messages waiting (the end message included).
  size_t Queued();

 private:
  struct Item {
    int message;
    int param;
  };
  void Run();

  Sender m_sender;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Item> m_queue;
  std::thread m_thread;
  bool m_running = false;
};

}  // namespace flexwatch
