// CMsgThread: queued messages run one at a time in queue order on the worker, a handler's -1 ends
// it, and it can be started again once it ended.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/msg_thread.h"

namespace {

class RecordingThread : public CMsgThread {
 public:
  std::vector<uint32_t> Seen() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_seen;
  }

 protected:
  int ThreadMessageProc(uint32_t code, uint32_t flags, void*) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_seen.push_back(code * 100 + flags);
    return code == 9 ? -1 : 0;
  }

 private:
  std::mutex m_lock;
  std::vector<uint32_t> m_seen;
};

TEST(MsgThread, RunsInOrderEndsOnMinusOneAndStartsAgain) {
  RecordingThread r;
  // Posted before the start: they wait in the queue.
  r.PutThreadMsg(1, 1, nullptr);
  r.PutThreadMsg(2, 0, nullptr);
  ASSERT_TRUE(r.CreateThread());
  EXPECT_FALSE(r.CreateThread());
  r.PutThreadMsg(3, 5, nullptr);
  r.PutThreadMsg(9, 0, nullptr);
  r.WaitForThreadExit();
  EXPECT_FALSE(r.ThreadRunning());
  EXPECT_EQ(r.Seen(), (std::vector<uint32_t>{101, 200, 305, 900}));
  EXPECT_EQ(r.GetThreadMsgCount(), 0);
  ASSERT_TRUE(r.CreateThread());
  r.PutThreadMsg(4, 0, nullptr);
  r.PutThreadMsg(9, 1, nullptr);
  r.WaitForThreadExit();
  EXPECT_EQ(r.Seen().back(), 901u);
}

}  // namespace
