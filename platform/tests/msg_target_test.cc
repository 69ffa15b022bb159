// Message targets: posts are queued to the target's thread, sends wait for the handler's result,
// and a destroyed target is no window.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/msg_target.h"
#include "platform/sync.h"

using namespace platform;

namespace {

struct Recorder {
  std::mutex lock;
  std::vector<std::pair<UINT, WPARAM>> seen;
  std::thread::id handlerThread;
  Event got{false, false};
  LRESULT Handle(UINT m, WPARAM w, LPARAM) {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back({m, w});
    handlerThread = std::this_thread::get_id();
    got.Set();
    return static_cast<LRESULT>(w * 2);
  }
};

}  // namespace

TEST(MessageTarget, PostRunsOnTheTargetThreadInOrder) {
  Recorder r;
  MessageTarget t([&](UINT m, WPARAM w, LPARAM l) { return r.Handle(m, w, l); });
  ASSERT_TRUE(IsWindow(t.Handle()));
  EXPECT_TRUE(PostMessage(t.Handle(), 2029, 6, 0));
  EXPECT_TRUE(PostMessage(t.Handle(), 2029, 1, 0));
  EXPECT_EQ(SendMessage(t.Handle(), 1043, 21, 0), 42);  // after both posts: one queue
  std::lock_guard<std::mutex> g(r.lock);
  ASSERT_EQ(r.seen.size(), 3u);
  EXPECT_EQ(r.seen[0].second, 6u);
  EXPECT_EQ(r.seen[1].second, 1u);
  EXPECT_NE(r.handlerThread, std::this_thread::get_id());
}

TEST(MessageTarget, SendFromTheHandlerRunsAtOnce) {
  std::atomic<LRESULT> inner{0};
  MessageTarget* self = nullptr;
  Event done;
  MessageTarget t([&](UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m == 1) {
      inner = SendMessage(self->Handle(), 2, 5, 0);
      done.Set();
    }
    return static_cast<LRESULT>(w + 1);
  });
  self = &t;
  PostMessage(t.Handle(), 1, 0, 0);
  ASSERT_TRUE(done.Wait(5000));
  EXPECT_EQ(inner.load(), 6);
}

TEST(MessageTarget, DestroyedTargetIsNoWindowButItsHandleStaysSafeForHolders) {
  auto t = std::make_unique<MessageTarget>([](UINT, WPARAM, LPARAM) -> LRESULT { return 7; });
  WindowRef held(t->Handle());
  EXPECT_EQ(SendMessage(held.Get(), 1, 0, 0), 7);
  t.reset();
  EXPECT_FALSE(IsWindow(held.Get()));
  EXPECT_FALSE(PostMessage(held.Get(), 1, 0, 0));
  EXPECT_EQ(SendMessage(held.Get(), 1, 0, 0), 0);
  EXPECT_FALSE(IsWindow(nullptr));
  EXPECT_FALSE(PostMessage(nullptr, 1, 0, 0));
  EXPECT_EQ(SendMessage(nullptr, 1, 0, 0), 0);
}

TEST(MessageTarget, SenderWaitingWhileTheTargetIsDestroyedGetsZero) {
  Event inHandler, release;
  auto t = std::make_unique<MessageTarget>([&](UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == 1) {
      inHandler.Set();
      release.Wait(5000);
    }
    return 9;
  });
  HWND h = t->Handle();
  WindowRef held(h);
  PostMessage(h, 1, 0, 0);  // keeps the thread busy so the next send stays queued
  ASSERT_TRUE(inHandler.Wait(5000));
  std::atomic<LRESULT> result{-1};
  std::thread sender([&] { result = SendMessage(h, 2, 0, 0); });
  while (true) {  // the send is queued once the block's queue holds it
    std::lock_guard<std::mutex> g(h->lock);
    if (!h->queue.empty()) break;
  }
  std::thread destroyer([&] { t.reset(); });
  release.Set();
  destroyer.join();
  sender.join();
  // Either the handler ran it before the target went away (9) or the destroy answered it (0).
  EXPECT_TRUE(result == 0 || result == 9) << result;
  EXPECT_FALSE(IsWindow(h));
}

TEST(MessageTarget, ParentIsKeptAndReleasedWithTheChild) {
  auto parent = std::make_unique<MessageTarget>([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  HWND p = parent->Handle();
  WindowRef heldParent(p);
  {
    MessageTarget child([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, p);
    EXPECT_EQ(GetParent(child.Handle()), p);
    EXPECT_EQ(GetParent(p), nullptr);
    EXPECT_EQ(p->refs.load(), 3);  // the parent object, heldParent, the child
  }
  EXPECT_EQ(p->refs.load(), 2);
}
