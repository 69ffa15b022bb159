// The recorder driver's message windows: WM_COMMAND tasks reach their slot on the window's thread,
// timers and socket notifications run there too, and a window ended by its own task stops at once.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "msg_window_thread.h"
#include "platform/sync.h"
#include "platform/thread.h"

using namespace dvr;

namespace {

struct RecordingTask : IMsgWindowTask {
  std::vector<int> slots;
  std::thread::id thread;
  HRESULT Note(int slot) {
    slots.push_back(slot);
    thread = std::this_thread::get_id();
    return 100 + slot;
  }
  HRESULT Slot0() override { return Note(0); }
  HRESULT Slot1() override { return Note(1); }
  HRESULT Slot2() override { return Note(2); }
  HRESULT Slot3() override { return Note(3); }
  HRESULT Slot4() override { return Note(4); }
};

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

}  // namespace

TEST(MsgWindowThread, CommandsTwoToSixRunTheTaskSlotsOnTheWindowThread) {
  struct Case {
    WORD command;
    LRESULT answer;
  };
  const Case cases[] = {{kCmdSlot0, 100}, {kCmdSlot1, 101}, {kCmdSlot2, 102}, {kCmdSlot3, 103},
                        {kCmdSlot4, 104}, {7, 0},           {0, 0}};
  CMsgWindowThread window;
  ASSERT_TRUE(window.Start());
  EXPECT_EQ(CMsgWindowThread::RegisteredClass(), kMsgWindowClass);
  RecordingTask task;
  for (const Case& c : cases) EXPECT_EQ(window.Send(c.command, &task), c.answer) << c.command;
  EXPECT_EQ(task.slots, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_NE(task.thread, std::this_thread::get_id());
  EXPECT_EQ(window.Send(kCmdSlot1, nullptr), 0);  // no task: nothing runs
  ASSERT_TRUE(window.Post(kCmdSlot4, &task));
  window.Send(0, nullptr);  // after the post: one queue
  EXPECT_EQ(task.slots.size(), 6u);
}

TEST(MsgWindowThread, DestroyedWindowRunsNothingAndTheClassGoesWithTheLast) {
  const int before = CMsgWindowThread::LiveCount();
  RecordingTask task;
  {
    CMsgWindowThread a, b;
    a.Start();
    b.Start();
    EXPECT_EQ(CMsgWindowThread::LiveCount(), before + 2);
    a.Destroy();
    EXPECT_EQ(a.Send(kCmdSlot0, &task), 0);
    EXPECT_FALSE(a.Post(kCmdSlot0, &task));
    EXPECT_FALSE(a.SetTimer(1, 10, [] {}));
    EXPECT_EQ(a.Window(), nullptr);
  }
  EXPECT_TRUE(task.slots.empty());
  EXPECT_EQ(CMsgWindowThread::LiveCount(), before);
  if (before == 0) {
    EXPECT_EQ(CMsgWindowThread::RegisteredClass(), "");
  }
}

TEST(MsgWindowThread, ATaskThatEndsItsOwnWindowReturnsAndNothingRunsAfter) {
  auto window = std::make_unique<CMsgWindowThread>();
  window->Start();
  struct SelfEnding : IMsgWindowTask {
    CMsgWindowThread* window;
    std::atomic<int> runs{0};
    platform::Event ended{true, false};
    HRESULT Slot1() override {
      ++runs;
      window->Destroy();
      ended.Set();
      return 1;
    }
  } task;
  task.window = window.get();
  window->Post(kCmdSlot1, &task);
  window->Post(kCmdSlot1, &task);
  // Once the task has returned from ending its window, the joiner has the window's thread.
  ASSERT_TRUE(task.ended.Wait(10000));
  EXPECT_EQ(window->Window(), nullptr);
  platform::DrainJoiner();
  EXPECT_EQ(task.runs.load(), 1);
}

TEST(MsgWindowThread, TimersAndSocketsRunOnTheWindowThread) {
  CMsgWindowThread window;
  window.Start();
  std::atomic<int> ticks{0};
  std::atomic<bool> onWindow{true};
  ASSERT_TRUE(window.SetTimer(5, 5, [&] {
    if (!window.OnWindowThread()) onWindow = false;
    ++ticks;
  }));
  ASSERT_TRUE(WaitFor([&] { return ticks >= 2; }));
  EXPECT_TRUE(window.KillTimer(5));
  const int after = ticks;
  window.Send(0, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ticks.load(), after);
  EXPECT_TRUE(onWindow.load());
  EXPECT_FALSE(window.OnWindowThread());

  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::vector<long> events;
  platform::Event closed;
  ASSERT_TRUE(window.WatchSocket(sv[0], platform::kFdRead | platform::kFdClose, [&](long event, int) {
    events.push_back(event);
    if (event == platform::kFdRead) {
      char buf[16];
      ::recv(sv[0], buf, sizeof buf, 0);
    } else {
      closed.Set();
    }
  }));
  ::send(sv[1], "hello", 5, 0);
  ::close(sv[1]);
  ASSERT_TRUE(closed.Wait(5000));
  EXPECT_EQ(events, (std::vector<long>{platform::kFdRead, platform::kFdClose}));
  window.WatchSocket(sv[0], 0, nullptr);
  ::close(sv[0]);
  bool ran = false;
  EXPECT_TRUE(window.Run([&] { ran = window.OnWindowThread(); }));
  EXPECT_TRUE(ran);
}
