// The CGI PTZ worker against a camera on loopback, on a test clock: the limit of waiting moves,
// the stop after the stop delay, a new move stopping the one before, speeds and presets, refused
// and outrun stops as each build's rules say, and the threads' lifecycle.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "framework_a/cgi_ptz.h"
#include "netdev_test/http_fake_server.h"
#include "platform/thread.h"

namespace {

using netdev_test::HttpReply;
using netdev_test::HttpRequestRecord;

constexpr const char* kIni =
    "[model1]\nname=PTZ-1\nptz.support=1\nptz.pan_speed.range=1,100\nptz.tilt_speed.range=1,10\n"
    "ptz.preset_start_index=1\nptz.preset_count=16\n"
    "ptz.move_left.cgi=ptz.cgi?move=left&speed=%d\nptz.move_left_stop.cgi=ptz.cgi?move=stop\n"
    "ptz.move_up.cgi=ptz.cgi?move=up&speed=%d\nptz.move_up_stop.cgi=ptz.cgi?move=stop_up\n"
    "ptz.set_pan_speed.cgi=speed.cgi?pan=%d\nptz.goto_preset.cgi=preset.cgi?goto=%d\n"
    "ptz.focus_near.cgi=focus.cgi?near\nptz.focus_near_stop.cgi=focus.cgi?stop\n"
    "ptz.zoom_in.cgi=zoom.cgi?in=%s\n";

struct Sent {
  uint32_t time;
  std::string target;
};

class PtzFixture : public ::testing::Test {
 protected:
  PtzFixture()
      : doc(platform::IniDocument::Parse(kIni)),
        worker([this](unsigned action, int stop, std::string* out, int parameter, int*) {
          return generic::BuildCgiPtzCommand(doc, "model1", action, stop, parameter, worker.Values(), out);
        }) {
    server.RequireBasic("admin", "pw");
    server.OnAny([this](const HttpRequestRecord& r) {
      std::unique_lock<std::mutex> g(mutex);
      sent.push_back({clock.load(), r.target});
      cv.notify_all();
      cv.wait(g, [this] { return !hold; });
      if (refuse && r.target.find("stop") != std::string::npos) return HttpReply{500, "no"};
      return noContent ? HttpReply{204, ""} : HttpReply{200, "OK"};
    });
    worker.SetClock([this] { return clock.load(); });
    worker.SetTiming(5, 350);
    worker.ApplyCapabilities(generic::ReadCgiPtzCapabilities(doc, "model1"));
    worker.Start({"127.0.0.1", server.Port(), "admin", "pw"});
  }
  ~PtzFixture() override {
    Release();
    worker.Stop();
  }
  // The worker again from the start, under a build's rules.
  void Restart(const BuildOptions& row) {
    worker.Stop();
    {
      std::lock_guard<std::mutex> g(mutex);
      sent.clear();
    }
    clock = 1000;
    worker.ApplyBuild(row);
    worker.ApplyCapabilities(generic::ReadCgiPtzCapabilities(doc, "model1"));
    worker.Start({"127.0.0.1", server.Port(), "admin", "pw"});
  }
  void Release() {
    std::lock_guard<std::mutex> g(mutex);
    hold = false;
    cv.notify_all();
  }
  bool WaitSent(size_t n) {
    std::unique_lock<std::mutex> g(mutex);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return sent.size() >= n; });
  }
  // Until the worker has nothing queued and nothing in flight.
  void WaitIdle() {
    for (int i = 0; i < 2000 && !worker.Idle(); ++i) platform::SleepMs(5);
  }
  std::vector<Sent> Sent_() {
    std::lock_guard<std::mutex> g(mutex);
    return sent;
  }
  std::vector<std::string> Targets() {
    std::vector<std::string> t;
    for (const Sent& s : Sent_()) t.push_back(s.target);
    return t;
  }

  netdev_test::HttpFakeServer server;
  std::atomic<uint32_t> clock{1000};
  platform::IniDocument doc;
  generic::CgiPtzWorker worker;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Sent> sent;
  bool hold = false;
  std::atomic<bool> refuse{false};
  std::atomic<bool> noContent{false};  // every request but a refused stop answered 204
};

TEST_F(PtzFixture, RepeatedMovesLeaveAtMostTwoWaitingAndOneStopFollows) {
  {
    std::lock_guard<std::mutex> g(mutex);
    hold = true;
  }
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  ASSERT_TRUE(WaitSent(1));  // the first is in flight, held by the camera
  for (int i = 0; i < 9; ++i) {
    worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
    EXPECT_LE(worker.WaitingMessages(), 2);
  }
  Release();
  WaitIdle();
  std::vector<std::string> targets = Targets();
  ASSERT_GE(targets.size(), 1u);
  EXPECT_LE(targets.size(), 3u);
  for (const std::string& t : targets) EXPECT_EQ(t, "/ptz.cgi?move=left&speed=50");
  EXPECT_EQ(worker.PendingAction(), generic::PTZ_ACTION_PAN_LEFT);
  const size_t moves = targets.size();

  clock += 350;  // not yet more than the delay
  platform::SleepMs(100);
  EXPECT_EQ(Sent_().size(), moves);
  clock += 1;
  ASSERT_TRUE(WaitSent(moves + 1));
  WaitIdle();
  clock += 2000;
  platform::SleepMs(100);
  const std::vector<Sent> all = Sent_();
  ASSERT_EQ(all.size(), moves + 1);
  EXPECT_EQ(all.back().target, "/ptz.cgi?move=stop");
  EXPECT_EQ(all.back().time - all[moves - 1].time, 351u);
  EXPECT_EQ(worker.PendingAction(), 0u);
}

TEST_F(PtzFixture, ANewMoveStopsTheOneBefore) {
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  ASSERT_TRUE(WaitSent(1));
  WaitIdle();
  worker.PostMove(generic::PTZ_ACTION_TILT_UP);
  ASSERT_TRUE(WaitSent(3));
  WaitIdle();
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/ptz.cgi?move=left&speed=50", "/ptz.cgi?move=stop",
                                                 "/ptz.cgi?move=up&speed=5"}));
  EXPECT_EQ(worker.PendingAction(), generic::PTZ_ACTION_TILT_UP);
}

// A builder that carries the stop of the pending move in the next request itself: no separate
// stop request goes before the new move.
TEST_F(PtzFixture, AStopThatTravelsWithTheNextActionIsNotSentApart) {
  worker.SetQueueRules({.stopTravelsWithNext = true});
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  ASSERT_TRUE(WaitSent(1));
  WaitIdle();
  worker.PostMove(generic::PTZ_ACTION_TILT_UP);
  ASSERT_TRUE(WaitSent(2));
  WaitIdle();
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/ptz.cgi?move=left&speed=50", "/ptz.cgi?move=up&speed=5"}));
  EXPECT_EQ(worker.PendingAction(), generic::PTZ_ACTION_TILT_UP);
  worker.SetQueueRules({});
}

TEST_F(PtzFixture, SpeedsAndPresets) {
  worker.SetPanSpeed(500);
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  worker.PostAlways(generic::PTZ_ACTION_GOTO_PRESET, 3);
  ASSERT_TRUE(WaitSent(4));
  WaitIdle();
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/speed.cgi?pan=100", "/ptz.cgi?move=left&speed=100",
                                                 "/ptz.cgi?move=stop", "/preset.cgi?goto=4"}));
  // The preset has no stop key: after the delay it stops being pending, and nothing is sent.
  EXPECT_EQ(worker.PendingAction(), generic::PTZ_ACTION_GOTO_PRESET);
  clock += 400;
  for (int i = 0; i < 1000 && worker.PendingAction() != 0; ++i) platform::SleepMs(5);
  EXPECT_EQ(worker.PendingAction(), 0u);
  platform::SleepMs(100);
  EXPECT_EQ(Sent_().size(), 4u);
  worker.SetPanSpeed(-3);
  EXPECT_EQ(worker.Values().panSpeed, 1);
  ASSERT_TRUE(WaitSent(5));
  EXPECT_EQ(Targets().back(), "/speed.cgi?pan=1");
}

TEST_F(PtzFixture, SpeedStoredWithoutItsOwnRequest) {
  worker.SetSpeedRequests(false);
  worker.SetPanSpeed(500);
  worker.SetTiltSpeed(-4);
  EXPECT_EQ(worker.Values().panSpeed, 100);
  EXPECT_EQ(worker.Values().tiltSpeed, 1);
  WaitIdle();
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  ASSERT_TRUE(WaitSent(1));
  WaitIdle();
  worker.PostMove(generic::PTZ_ACTION_TILT_UP);
  ASSERT_TRUE(WaitSent(3));
  WaitIdle();
  // No speed request at all: the moves are formatted with the clamped speeds.
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/ptz.cgi?move=left&speed=100", "/ptz.cgi?move=stop",
                                                 "/ptz.cgi?move=up&speed=1"}));
}

TEST_F(PtzFixture, NoContentCountsAsSuccessByDefault) {
  noContent = true;
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  ASSERT_TRUE(WaitSent(1));
  WaitIdle();
  EXPECT_EQ(worker.PendingAction(), generic::PTZ_ACTION_PAN_LEFT);
  clock += 351;
  ASSERT_TRUE(WaitSent(2));
  for (int i = 0; i < 1000 && worker.PendingAction() != 0; ++i) platform::SleepMs(5);
  EXPECT_EQ(worker.PendingAction(), 0u);  // the stop answered 204 ended the move
  EXPECT_EQ(Targets().back(), "/ptz.cgi?move=stop");
}

TEST_F(PtzFixture, OnlyOkCountsWhenNoContentIsNotAccepted) {
  worker.SetNoContentAccepted(false);
  noContent = true;
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  ASSERT_TRUE(WaitSent(1));
  WaitIdle();
  // The move answered 204 is not recorded: nothing is pending and no stop follows.
  EXPECT_EQ(worker.PendingAction(), 0u);
  clock += 2000;
  platform::SleepMs(100);
  WaitIdle();
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/ptz.cgi?move=left&speed=50"}));
  // A 200 still counts.
  noContent = false;
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  ASSERT_TRUE(WaitSent(2));
  WaitIdle();
  EXPECT_EQ(worker.PendingAction(), generic::PTZ_ACTION_PAN_LEFT);
}

TEST_F(PtzFixture, ARefusedStopIsAskedAgainWithGrowingPauses) {
  refuse = true;
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  ASSERT_TRUE(WaitSent(1));
  WaitIdle();
  const uint32_t start = clock.load();
  // 1.6 s of camera time in 20 ms steps: a stop every poll would be some 80 requests.
  for (int i = 0; i < 100; ++i) {
    clock += 20;
    platform::SleepMs(3);
  }
  WaitIdle();
  std::vector<Sent> all = Sent_();
  ASSERT_GE(all.size(), 3u);
  std::vector<uint32_t> stops;
  for (const Sent& s : all)
    if (s.target == "/ptz.cgi?move=stop") stops.push_back(s.time);
  ASSERT_GE(stops.size(), 2u);
  EXPECT_LE(stops.size(), 6u);
  EXPECT_GT(stops[0] - start, 350u);
  uint32_t pause = 100;
  for (size_t i = 1; i < stops.size(); ++i, pause *= 2) EXPECT_GE(stops[i] - stops[i - 1], pause) << i;
  EXPECT_EQ(worker.PendingAction(), generic::PTZ_ACTION_PAN_LEFT);
  // Once the camera takes it, the move is over.
  refuse = false;
  for (int i = 0; i < 400 && worker.PendingAction() != 0; ++i) {
    clock += 50;
    platform::SleepMs(5);
  }
  EXPECT_EQ(worker.PendingAction(), 0u);
}

// The builds' rules where a stop meets a camera that refuses it or a move renewed after it was
// queued: generation A asks again at every poll and sends the outrun stop; framework B waits out
// growing pauses (so on a standing clock it asks once) and keeps the renewed move going.
struct StopRules {
  const char* build;
  BuildOptions row;
  bool everyPoll;        // a refused stop is asked again at the next polls, the clock standing still
  bool sendsOutrunStop;  // a stop queued while its move was renewed is still sent
};
const StopRules kStopRules[] = {
    {"generation A", builds::kGenerationA, true, true},
    {"framework B", builds::kFrameworkB2015, false, false},
    {"framework B 2012", builds::kFrameworkB2012, false, false},
};

TEST_F(PtzFixture, ARefusedStopIsAskedAgainAsTheBuildSays) {
  for (const StopRules& r : kStopRules) {
    SCOPED_TRACE(r.build);
    Restart(r.row);
    refuse = true;
    worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
    ASSERT_TRUE(WaitSent(1));
    WaitIdle();
    clock += 351;
    ASSERT_TRUE(WaitSent(2));
    if (r.everyPoll) {
      // Each poll (5 ms) asks again, the clock standing still.
      EXPECT_TRUE(WaitSent(6));
    } else {
      platform::SleepMs(200);
      EXPECT_EQ(Sent_().size(), 2u);
    }
    for (size_t i = 1; i < Sent_().size(); ++i) EXPECT_EQ(Sent_()[i].target, "/ptz.cgi?move=stop") << i;
    EXPECT_EQ(worker.PendingAction(), generic::PTZ_ACTION_PAN_LEFT);
    refuse = false;
  }
}

TEST_F(PtzFixture, AStopOutrunByARenewedMoveIsSentAsTheBuildSays) {
  for (const StopRules& r : kStopRules) {
    SCOPED_TRACE(r.build);
    Restart(r.row);
    worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
    ASSERT_TRUE(WaitSent(1));
    WaitIdle();
    // The host renews the move while the camera holds it; meanwhile the quiet time has passed, so
    // the stop thread queues a stop behind it.
    {
      std::lock_guard<std::mutex> g(mutex);
      hold = true;
    }
    clock += 351;
    worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
    ASSERT_TRUE(WaitSent(2));
    for (int i = 0; i < 2000 && worker.WaitingMessages() == 0; ++i) platform::SleepMs(5);
    ASSERT_EQ(worker.WaitingMessages(), 1);
    Release();
    WaitIdle();
    std::vector<std::string> expected{"/ptz.cgi?move=left&speed=50", "/ptz.cgi?move=left&speed=50"};
    if (r.sendsOutrunStop) expected.push_back("/ptz.cgi?move=stop");
    EXPECT_EQ(Targets(), expected);
    EXPECT_EQ(worker.PendingAction(), r.sendsOutrunStop ? 0u : generic::PTZ_ACTION_PAN_LEFT);
  }
}

TEST_F(PtzFixture, KeysWithoutATemplateOrWithAnotherConversionSendNothing) {
  worker.PostMove(generic::PTZ_ACTION_ZOOM_IN);    // "%s": refused
  worker.PostMove(generic::PTZ_ACTION_IRIS_OPEN);  // no key
  worker.PostAlways(generic::PTZ_ACTION_RESET);    // no key belongs to it
  WaitIdle();
  worker.PostMove(generic::PTZ_ACTION_FOCUS_NEAR);
  ASSERT_TRUE(WaitSent(1));
  WaitIdle();
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/focus.cgi?near"}));
}

TEST_F(PtzFixture, StopJoinsAndASecondStartEndsTheFirst) {
  worker.Start({"127.0.0.1", server.Port(), "admin", "pw"});
  EXPECT_TRUE(worker.Running());
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  ASSERT_TRUE(WaitSent(1));
  worker.Stop();
  EXPECT_FALSE(worker.Running());
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  worker.PostAlways(generic::PTZ_ACTION_GOTO_PRESET, 1);
  platform::SleepMs(50);
  EXPECT_EQ(Sent_().size(), 1u);
  worker.Stop();  // twice is harmless
}

// The settings-file drivers' rules: a move is posted only into an empty queue.
TEST_F(PtzFixture, AMoveGoesOnlyIntoAnEmptyQueueUnderThatRule) {
  worker.SetQueueRules({.moveQueueLimit = 1});
  {
    std::lock_guard<std::mutex> g(mutex);
    hold = true;
  }
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  ASSERT_TRUE(WaitSent(1));  // in flight, held by the camera: the queue is empty again
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  EXPECT_EQ(worker.WaitingMessages(), 1);
  for (int i = 0; i < 5; ++i) worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  EXPECT_EQ(worker.WaitingMessages(), 1);
  worker.PostAlways(generic::PTZ_ACTION_GOTO_PRESET, 0);  // not a move: always posted
  EXPECT_EQ(worker.WaitingMessages(), 2);
  Release();
  ASSERT_TRUE(WaitSent(4));
  WaitIdle();
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/ptz.cgi?move=left&speed=50", "/ptz.cgi?move=left&speed=50",
                                                 "/ptz.cgi?move=stop", "/preset.cgi?goto=1"}));
}

// A held button's repeats within the drop window send nothing; the window runs from the last send.
TEST_F(PtzFixture, ActionsWithinTheDropWindowOfTheLastSendAreDropped) {
  worker.SetQueueRules({.dropWithinMs = 100});
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  ASSERT_TRUE(WaitSent(1));
  WaitIdle();
  clock += 50;
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  worker.PostAlways(generic::PTZ_ACTION_GOTO_PRESET, 0);
  WaitIdle();
  EXPECT_EQ(Sent_().size(), 1u);
  clock += 50;  // 100 since the send: no longer within
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  ASSERT_TRUE(WaitSent(2));
  WaitIdle();
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/ptz.cgi?move=left&speed=50", "/ptz.cgi?move=left&speed=50"}));
  worker.SetQueueRules({});
}

TEST_F(PtzFixture, KeepAliveRunsOnTheStopThreadOnceEveryGivenPolls) {
  worker.Stop();
  std::atomic<int> calls{0};
  std::atomic<bool> onStopThread{true};
  worker.SetKeepAlive(
      [&] {
        if (!worker.OnStopThread()) onStopThread = false;
        ++calls;
      },
      4);
  worker.Start({"127.0.0.1", server.Port(), "admin", "pw"});
  for (int i = 0; i < 2000 && calls < 3; ++i) platform::SleepMs(5);
  worker.Stop();
  EXPECT_GE(calls.load(), 3);
  EXPECT_TRUE(onStopThread.load());
  // Before its count of polls there is none.
  calls = 0;
  worker.SetKeepAlive([&] { ++calls; }, 1000000);
  worker.Start({"127.0.0.1", server.Port(), "admin", "pw"});
  platform::SleepMs(50);
  worker.Stop();
  EXPECT_EQ(calls.load(), 0);
  worker.SetKeepAlive(nullptr, 0);
  worker.Start({"127.0.0.1", server.Port(), "admin", "pw"});
}

// Whether an action the builder has no request for still stops the pending move first.
TEST_F(PtzFixture, AnActionWithoutARequestStopsTheMoveOnlyUnderThatRule) {
  for (bool stopFirst : {false, true}) {
    SCOPED_TRACE(stopFirst);
    Restart(builds::kGenerationA);
    worker.SetQueueRules({.stopBeforeAnyAction = stopFirst});
    worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
    ASSERT_TRUE(WaitSent(1));
    WaitIdle();
    worker.PostMove(generic::PTZ_ACTION_IRIS_OPEN);  // no key
    WaitIdle();
    std::vector<std::string> expected{"/ptz.cgi?move=left&speed=50"};
    if (stopFirst) expected.push_back("/ptz.cgi?move=stop");
    EXPECT_EQ(Targets(), expected);
    // The move stays pending either way: its stop thread still ends it.
    EXPECT_EQ(worker.PendingAction(), generic::PTZ_ACTION_PAN_LEFT);
    worker.SetQueueRules({});
  }
}

// A camera that keeps refusing the stop: asked again at every poll, and given up once the last
// accepted move lies the rule's time back.
TEST_F(PtzFixture, ARefusedStopIsGivenUpAfterTheRulesTime) {
  worker.Stop();
  worker.ApplyBuild(builds::kGenerationA);
  worker.SetQueueRules({.stopGiveUpMs = 30000});
  worker.Start({"127.0.0.1", server.Port(), "admin", "pw"});
  refuse = true;
  worker.PostMove(generic::PTZ_ACTION_PAN_LEFT);
  ASSERT_TRUE(WaitSent(1));
  WaitIdle();
  clock += 351;
  ASSERT_TRUE(WaitSent(4));  // every poll, the clock standing still
  EXPECT_EQ(worker.PendingAction(), generic::PTZ_ACTION_PAN_LEFT);
  clock += 30000 - 351;  // exactly the time: not past it
  ASSERT_TRUE(WaitSent(Sent_().size() + 2));
  EXPECT_EQ(worker.PendingAction(), generic::PTZ_ACTION_PAN_LEFT);
  clock += 1;
  for (int i = 0; i < 1000 && worker.PendingAction() != 0; ++i) platform::SleepMs(5);
  EXPECT_EQ(worker.PendingAction(), 0u);
  WaitIdle();
  const size_t sent = Sent_().size();
  platform::SleepMs(100);
  EXPECT_EQ(Sent_().size(), sent);
  for (size_t i = 1; i < sent; ++i) EXPECT_EQ(Sent_()[i].target, "/ptz.cgi?move=stop") << i;
  worker.SetQueueRules({});
}

TEST(FwbCgiPtz, CommandTable) {
  const platform::IniDocument doc = platform::IniDocument::Parse(
      "[m]\nptz.move_right.cgi=r?%d\nptz.move_right_stop.cgi=rs?%d\nptz.move_down.cgi=d?%d\n"
      "ptz.set_preset.cgi=sp?%d\nptz.focus_far.cgi=ff\nptz.focus_auto.cgi=fa?%d\nptz.iris_close.cgi=ic\n"
      "ptz.iris_close_stop.cgi=ics\nptz.iris_auto.cgi=ia?%d\nptz.set_tilt_speed.cgi=ts?%d\n"
      "ptz.zoom_out.cgi=zo?%d\n");
  const generic::CgiPtzValues v{7, 3, 1};
  struct Case {
    unsigned action;
    int stop;
    int parameter;
    int has;
    const char* path;
  } cases[] = {
      {generic::PTZ_ACTION_PAN_RIGHT, 0, 0, 1, "r?7"},
      {generic::PTZ_ACTION_PAN_RIGHT, 1, -1, 1, "rs?0"},
      {generic::PTZ_ACTION_TILT_DOWN, 0, 0, 1, "d?3"},
      {generic::PTZ_ACTION_TILT_DOWN, 1, -1, 0, ""},
      {generic::PTZ_ACTION_SET_PRESET, 0, 2, 1, "sp?3"},
      {generic::PTZ_ACTION_SET_PRESET, 1, -1, 0, ""},
      {generic::PTZ_ACTION_FOCUS_FAR, 0, 0, 1, "ff"},
      {generic::PTZ_ACTION_FOCUS_AUTO, 0, 1, 1, "fa?1"},
      {generic::PTZ_ACTION_IRIS_CLOSE, 1, -1, 1, "ics"},
      {generic::PTZ_ACTION_IRIS_AUTO, 0, 0, 1, "ia?0"},
      {generic::PTZ_ACTION_TILT_SPEED, 0, 9, 1, "ts?9"},
      {generic::PTZ_ACTION_ZOOM_OUT, 0, 0, 1, "zo?0"},
      {generic::PTZ_ACTION_AUTOPAN_START, 0, 0, 0, ""},
      {generic::PTZ_ACTION_RESET, 0, 0, 0, ""},
      {18, 0, 0, 0, ""},
      {21, 0, 0, 0, ""},  // no action's codes
      {99, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(generic::BuildCgiPtzCommand(doc, "m", c.action, c.stop, c.parameter, v, &out), c.has)
        << c.action;
    EXPECT_EQ(out, c.path) << c.action;
  }
  // A formatted path past the worker's 512 characters is refused, not cut.
  const platform::IniDocument longKey =
      platform::IniDocument::Parse("[m]\nptz.zoom_in.cgi=" + std::string(600, 'a') + "\n");
  std::string out;
  EXPECT_EQ(generic::BuildCgiPtzCommand(longKey, "m", generic::PTZ_ACTION_ZOOM_IN, 0, 0, v, &out), 0);
}

TEST(FwbCgiPtz, Capabilities) {
  const platform::IniDocument doc = platform::IniDocument::Parse(
      "[a]\nptz.support=1\nptz.pan_speed.range=1,100\nptz.tilt_speed.range=2,8\nptz.preset_count=16\n"
      "ptz.preset_start_index=1\n[b]\nptz.pan_speed.range=5\n");
  generic::CgiPtzCapabilities a = generic::ReadCgiPtzCapabilities(doc, "a");
  EXPECT_EQ(a.support, 1);
  EXPECT_EQ(a.panDefault, 50);
  EXPECT_EQ(a.tiltDefault, 5);
  _tagPTZINFO info{};
  generic::FillPtzInfo(a, &info);
  const BYTE expected[16] = {1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(info.caps, expected, 16));
  EXPECT_EQ(info.panSpeedMax, 100);
  EXPECT_EQ(info.presetCount, 16);
  // Without the keys: no PTZ, no presets, start index 0, no speed range.
  generic::CgiPtzCapabilities b = generic::ReadCgiPtzCapabilities(doc, "b");
  EXPECT_EQ(b.support, 0);
  EXPECT_EQ(b.presetStartIndex, 0);
  EXPECT_EQ(b.panMin + b.panMax + b.panDefault, 0);
}

}  // namespace
