// The PTZ code table and the worker: order, refusals, stops and the end message.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "fw_ptz.h"

namespace flexwatch {
namespace {

TEST(FwPtz, CodeTable) {
  struct Case {
    int message, code;
    FwPtzParam param;
  } cases[] = {
      {1, 771, FwPtzParam::kPanSpeed}, {2, 773, FwPtzParam::kPanSpeed}, {3, 775, FwPtzParam::kTiltSpeed},
      {4, 769, FwPtzParam::kTiltSpeed}, {5, 779, FwPtzParam::kOne},     {6, 780, FwPtzParam::kOne},
      {7, 273, FwPtzParam::kPreset},    {8, 274, FwPtzParam::kPreset},  {9, 781, FwPtzParam::kOne},
      {10, 782, FwPtzParam::kOne},      {11, 777, FwPtzParam::kOne},    {12, 778, FwPtzParam::kOne},
  };
  for (const Case& c : cases) {
    const FwPtzCommand* cmd = FindPtzCommand(c.message);
    ASSERT_NE(cmd, nullptr) << c.message;
    EXPECT_EQ(cmd->code, c.code);
    EXPECT_EQ(cmd->param, c.param);
  }
  for (int refused : {0, 13, 14, -1}) EXPECT_EQ(FindPtzCommand(refused), nullptr) << refused;
}

TEST(FwPtz, SpeedClamp) {
  struct Case {
    int in, out;
  } cases[] = {{20, 16}, {17, 16}, {16, 16}, {5, 5}, {1, 1}, {0, 0}, {-3, 1}};
  for (const Case& c : cases) EXPECT_EQ(ClampPtzSpeed(c.in), c.out) << c.in;
}

// Records what the worker sends; a gate holds the worker inside its first send.
class Recorder {
 public:
  void Send(const FwPtzCommand& c, int param) {
    std::unique_lock<std::mutex> lock(m);
    sent.emplace_back(c.code, param);
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  bool WaitSent(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return sent.size() >= n; });
  }
  std::vector<std::pair<int, int>> Sent() {
    std::lock_guard<std::mutex> lock(m);
    return sent;
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<int, int>> sent;
  bool open = true;
};

TEST(FwPtz, WorkerSendsInOrderAndEnds) {
  Recorder rec;
  CFlexWatchPtzThread worker([&](const FwPtzCommand& c, int p) { rec.Send(c, p); });
  EXPECT_FALSE(worker.Post(1, 3));  // not started
  ASSERT_TRUE(worker.Start());
  EXPECT_FALSE(worker.Start());
  EXPECT_TRUE(worker.Post(1, 3));
  EXPECT_TRUE(worker.Post(8, 12));
  EXPECT_FALSE(worker.Post(14, 0));  // refused
  EXPECT_TRUE(worker.Post(5, 1));
  worker.Stop();  // what was queued before the end message is sent first
  EXPECT_FALSE(worker.Running());
  EXPECT_EQ(rec.Sent(), (std::vector<std::pair<int, int>>{{771, 3}, {274, 12}, {779, 1}}));
  EXPECT_FALSE(worker.Post(1, 3));
  ASSERT_TRUE(worker.Start());  // a worker can run again after it ended
  EXPECT_TRUE(worker.Post(2, 4));
  worker.Stop();
  EXPECT_EQ(rec.Sent().back(), std::make_pair(773, 4));
}

TEST(FwPtz, TerminateDropsTheQueue) {
  Recorder rec;
  rec.open = false;
  CFlexWatchPtzThread worker([&](const FwPtzCommand& c, int p) { rec.Send(c, p); });
  ASSERT_TRUE(worker.Start());
  worker.Post(5, 1);
  ASSERT_TRUE(rec.WaitSent(1));
  for (int i = 0; i < 5; ++i) worker.Post(6, 1);
  // Let the held step finish once only the end message is left.
  std::thread opener([&] {
    while (worker.Queued() != 1) std::this_thread::yield();
    rec.Open();
  });
  worker.Terminate();
  opener.join();
  EXPECT_FALSE(worker.Running());
  EXPECT_EQ(rec.Sent().size(), 1u);  // only the step already under way went out
}

}  // namespace
}  // namespace flexwatch
