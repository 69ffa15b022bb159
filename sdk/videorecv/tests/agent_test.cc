// Media connections against the fake recorder: frames from slices to the stream hook, drops and
// resynchronisation, refusal, reconnection waits and notifications, audio blocks.
#include "sdk_fixture.h"

#include <atomic>
#include <cstdio>

#include "connect_agent.h"
#include "equip_session.h"

using namespace videorecv_test;
using netdev_test::AudioBlock;
using netdev_test::KlepLogin;
using netdev_test::KlepPacket;
using netdev_test::TcpConnection;
using netdev_test::VideoFrameSlices;
using netdev_test::VideoSlice;

namespace {

// One call of the stream hook. The bytes are copied into a string so that a test can compare them
// after the hook has returned.
struct Frame {
  std::string data;
  uint32_t type;
  uint32_t seconds;
  uint32_t micro;
  uint32_t number;
};

// Collects what the SDK reports through its hooks, with the log itself passed as the user pointer.
// The hooks may run on SDK threads while the test polls, so both lists are guarded by the lock,
// and the getters return copies that can be checked without holding it.
struct HookLog {
  std::mutex lock;
  std::vector<Frame> frames;
  std::vector<uint32_t> codes;
  static void OnFrame(const uint8_t* d, uint32_t n, uint32_t t, uint32_t s, uint32_t us, uint32_t f, void* user) {
    auto* self = static_cast<HookLog*>(user);
    std::lock_guard<std::mutex> g(self->lock);
    self->frames.push_back({std::string(reinterpret_cast<const char*>(d), n), t, s, us, f});
  }
  static void OnSession(uint32_t message, uint32_t code, intptr_t, void* user) {
    auto* self = static_cast<HookLog*>(user);
    EXPECT_EQ(message, WM_PK_SESSION);
    std::lock_guard<std::mutex> g(self->lock);
    self->codes.push_back(code);
  }
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> g(lock);
    return frames;
  }
  std::vector<uint32_t> Codes() {
    std::lock_guard<std::mutex> g(lock);
    return codes;
  }
};

// The text repeats every 23 characters, so 'a' runs through 'w' and starts over. Since 1024 % 23
// is 12, data lost or shifted by a 1024-byte block no longer matches, which a plain fill would
// hide.
std::string Pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

void SendAll(TcpConnection& c, const std::vector<std::string>& packets) {
  for (const std::string& p : packets) c.Send(p);
}

// Logs in to the fake recorder and opens media connections with both hooks installed. A test sets
// its recorder script before connecting, connects, and then sets the hooked event if the script
// waits for it.
class Media : public SdkTest {
 protected:
  PK_HLOGIN Login() {
    PK_LoginInfo info = LoginFor(recorder.Port());
    PK_HLOGIN login = PK_LoginII(&info, window.Handle());
    EXPECT_NE(login, nullptr);
    // Needs the login handle, so it is installed after the login but before any video is
    // connected; the log therefore covers the connection's codes from the start.
    PK_SetSessionHook(login, &HookLog::OnSession, &hooks);
    return login;
  }
  PK_HVIDEO Connect(PK_HLOGIN login, int32_t channel = 2, int32_t codec = 2) {
    PK_HVIDEO v = PK_ConnectVideo(login, channel, nullptr, codec);
    EXPECT_NE(v, nullptr);
    // The stream hook needs the video handle, and by then the connection may already be running. A
    // script that sent at once could lose its first frame, which is why scripts wait for the
    // hooked event.
    PK_SetStreamHook(v, &HookLog::OnFrame, &hooks);
    return v;
  }
  MessageLog window;
  HookLog hooks;
  platform::Event hooked{true, false};  // the scripts wait for it before sending frames
};

TEST_F(Media, FramesOfOneAndThreeSlicesReachTheStreamHook) {
  const std::string small = Pattern(1000, 'a'), large = Pattern(3000, 'A');
  recorder.onVideo = [&](TcpConnection& c, const KlepLogin&) {
    hooked.Wait(10000);
    SendAll(c, VideoFrameSlices(1, small, 0, 11, 22));
    // The two frames differ in size, type and stamp, so values carried over from the first would
    // show up in the second.
    SendAll(c, VideoFrameSlices(2, large, 1, 12, 33));
    c.WaitForDrop();
  };
  PK_HLOGIN login = Login();
  // The extra high byte is deliberate: 0x102 has to be reduced to codec mode 2.
  PK_HVIDEO video = Connect(login, 2, 0x102);
  hooked.Set();
  ASSERT_TRUE(WaitUntil([&] { return hooks.Frames().size() >= 2; }));
  auto frames = hooks.Frames();
  EXPECT_EQ(frames[0].data, small);
  EXPECT_EQ(frames[0].type, 0u);
  EXPECT_EQ(frames[0].seconds, 11u);
  EXPECT_EQ(frames[0].micro, 22u);
  EXPECT_EQ(frames[0].number, 1u);
  EXPECT_EQ(frames[1].data, large);
  EXPECT_EQ(frames[1].type, 1u);
  EXPECT_EQ(frames[1].number, 2u);

  auto* agent = static_cast<videorecv::CConnectAgent*>(video);
  EXPECT_EQ(agent->CodecMode(), 2);  // only the low byte of the codec mode
  EXPECT_EQ(PK_GetConnectState(video), 1);
  EXPECT_TRUE(agent->Remote());
  auto logins = recorder.Logins();
  // The first login belongs to the session and the second to the video connection, whose param is
  // the channel passed to Connect.
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1].code, 0xE0010001u);
  EXPECT_EQ(logins[1].param, 2u);
  EXPECT_EQ(logins[1].timeStamp, 0u);
  EXPECT_EQ(logins[1].option, 5u);
  EXPECT_EQ(logins[1].user, "admin");
  // Both frames went back to the free list through the play thread; the receive thread holds the
  // buffer of the next frame.
  EXPECT_TRUE(WaitUntil([&] { return agent->FreeVideoBuffers() == 29; }));
  // The first call ends the connection; repeating it on the same handle must be recognised and
  // answered with 0.
  EXPECT_EQ(PK_DisconnectVideo(video), 1);
  EXPECT_EQ(PK_DisconnectVideo(video), 0);
}

// A recorder that trickles in the middle of its video, one byte every 100 ms, each well inside the
// read's wait: the packet still ends on its own deadline (twice the 30 s time-out) and the agent
// connects again and takes the frames of the new connection.
TEST_F(Media, TrickleMidStreamEndsThePacketAndReconnects) {
  const std::string first = Pattern(1000, 'a'), second = Pattern(1000, 'b');
  std::atomic<int> connections{0};
  recorder.onVideo = [&](TcpConnection& c, const KlepLogin&) {
    // The counter is read before it is raised, so the first connection sees 0 and goes on to
    // trickle, while later ones deliver frame 2 whole.
    if (connections++ > 0) {
      SendAll(c, VideoFrameSlices(2, second, 0));
      c.WaitForDrop();
      return;
    }
    hooked.Wait(10000);
    SendAll(c, VideoFrameSlices(1, first, 0));
    // Slices enough that the trickle outlasts the test: only a new connection brings frame 2.
    std::string next;
    for (const std::string& p : VideoFrameSlices(2, Pattern(8000, 'c'), 0)) next += p;
    // Waiting 100 ms for a drop also sets the pace. More than 8000 bytes at that rate last over
    // 800 seconds, well beyond the 150 seconds allowed below, and the loop ends early once the
    // agent hangs up.
    for (size_t i = 0; i < next.size() && c.Send(next.substr(i, 1)) && !c.WaitForDrop(100); ++i) {
    }
    c.WaitForDrop();
  };
  PK_HLOGIN login = Login();
  PK_HVIDEO video = Connect(login);
  hooked.Set();
  ASSERT_TRUE(WaitUntil([&] { return hooks.Frames().size() >= 1; }));
  // Timing starts once frame 1 has arrived, close to the first trickled byte.
  const auto start = std::chrono::steady_clock::now();
  // Far above the packet's 60 s, for a loaded machine; a wait restarted by every byte never gets there.
  ASSERT_TRUE(WaitUntil([&] { return hooks.Frames().size() >= 2; }, 150000));
  std::printf("frames again %lld ms into the trickle\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
  // The content tells the two sources apart: the trickled frame 2 is made from 'c', the one sent
  // on the new connection from 'b'.
  EXPECT_EQ(hooks.Frames()[1].data, second);
  EXPECT_GE(connections.load(), 2);
  EXPECT_EQ(PK_DisconnectVideo(video), 1);
}

// After a gap, frames are useless until one that stands alone arrives. Frame 3 has type 0 and
// resumes delivery, and frame 4 shows that type 1 frames pass again afterwards.
TEST_F(Media, MissingSliceDropsTheFrameUntilTheNextKeyFrame) {
  const std::string key = Pattern(3000, 'k'), after = Pattern(50, 'n'), next = Pattern(1500, 'K');
  recorder.onVideo = [&](TcpConnection& c, const KlepLogin&) {
    hooked.Wait(10000);
    auto slices = VideoFrameSlices(1, key, 0);
    c.Send(slices[0]);
    c.Send(slices[2]);  // slice 1 never comes
    SendAll(c, VideoFrameSlices(2, after, 1));  // not a key frame: skipped
    SendAll(c, VideoFrameSlices(3, next, 0));
    SendAll(c, VideoFrameSlices(4, after, 1));
    c.WaitForDrop();
  };
  PK_HVIDEO video = Connect(Login());
  hooked.Set();
  ASSERT_TRUE(WaitUntil([&] { return hooks.Frames().size() >= 2; }));
  auto frames = hooks.Frames();
  // Frame 3 being the first in the log proves that neither the broken frame 1 nor the skipped
  // frame 2 was delivered.
  EXPECT_EQ(frames[0].number, 3u);
  EXPECT_EQ(frames[0].data, next);
  EXPECT_EQ(frames[1].number, 4u);
  EXPECT_EQ(PK_DisconnectVideo(video), 1);
}

TEST_F(Media, OversizedSliceIsDroppedWithoutOverflow) {
  recorder.onVideo = [&](TcpConnection& c, const KlepLogin&) {
    hooked.Wait(10000);
    std::string bad = VideoSlice(1, 4000, 0, Pattern(1024, 'x'), 0);
    // The length field alone is altered, and the slice still carries 1024 bytes. Frame 2 arriving
    // as the first one below shows that the bad slice was dropped and the stream stayed in step.
    netdev_test::PutLe16(bad, 30, 2000);  // declares more than a packet carries
    c.Send(bad);
    SendAll(c, VideoFrameSlices(2, Pattern(700, 'g'), 0));
    c.WaitForDrop();
  };
  PK_HVIDEO video = Connect(Login());
  hooked.Set();
  ASSERT_TRUE(WaitUntil([&] { return hooks.Frames().size() >= 1; }));
  EXPECT_EQ(hooks.Frames()[0].number, 2u);
  EXPECT_EQ(PK_DisconnectVideo(video), 1);
}

TEST_F(Media, RefusalGivesStateCodeTwoAndNoFrame) {
  recorder.onVideo = [&](TcpConnection& c, const KlepLogin&) {
    c.Send(KlepPacket(0xE001000A, 0, 0, 1, 1076));
    // This frame is valid by itself and follows the refusal, so the empty log below shows that the
    // refusal ended delivery.
    SendAll(c, VideoFrameSlices(1, Pattern(100, 'r'), 0));
    c.WaitForDrop();
  };
  PK_HVIDEO video = Connect(Login());
  auto* agent = static_cast<videorecv::CConnectAgent*>(video);
  ASSERT_TRUE(WaitUntil([&] { return agent->VideoStateCode() == 2; }));
  // An event that must not happen cannot be waited for; the pause gives a wrongly delivered frame
  // time to appear.
  platform::SleepMs(100);
  EXPECT_TRUE(hooks.Frames().empty());
  EXPECT_EQ(recorder.LoginCount(0xE0010001), 1);  // nothing is retried
}

TEST_F(Media, LostConnectionWaitsLongerEachTimeThenGivesUpWithCodeThree) {
  recorder.onVideo = [&](TcpConnection& c, const KlepLogin&) {
    // The script returns right away, which ends this connection too, so the agent loses its video
    // and then finds nobody to connect to.
    recorder.Server().StopListening();  // every reconnection is refused
  };
  PK_HLOGIN login = Login();
  PK_HVIDEO video = Connect(login);
  ASSERT_TRUE(WaitUntil([&] {
    auto c = hooks.Codes();
    return std::count(c.begin(), c.end(), PK_NOTIFY_VIDEO_LOST) >= 1;
  }));
  auto sleeps = env.Sleeps();
  ASSERT_GE(sleeps.size(), 7u);
  // Attempt n is preceded by a wait of n * 4000 ms; the seven add up to 112000 ms. The prefix is
  // compared because later activity may add more entries.
  EXPECT_EQ(std::vector<uint32_t>(sleeps.begin(), sleeps.begin() + 7),
            (std::vector<uint32_t>{4000, 8000, 12000, 16000, 20000, 24000, 28000}));
  auto codes = hooks.Codes();
  ASSERT_GE(codes.size(), 4u);
  // The second CONNECTING is followed directly by LOST, so the whole run of attempts is announced
  // once and not per attempt.
  EXPECT_EQ(std::vector<uint32_t>(codes.begin(), codes.begin() + 4),
            (std::vector<uint32_t>{PK_NOTIFY_VIDEO_CONNECTING, PK_NOTIFY_VIDEO_CONNECTED, PK_NOTIFY_VIDEO_CONNECTING,
                                   PK_NOTIFY_VIDEO_LOST}));
  // The window receives the same codes after the session's own code 6.
  ASSERT_TRUE(window.WaitFor(5));
  auto posted = window.Codes();
  // After the 6, the codes 7, 2, 7, 3 match the hook's connecting, connected, connecting and lost
  // in the same order.
  EXPECT_EQ(std::vector<uint32_t>(posted.begin(), posted.begin() + 5),
            (std::vector<uint32_t>{6, 7, 2, 7, 3}));
  EXPECT_EQ(PK_DisconnectVideo(video), 1);
}

TEST_F(Media, SameSlash24ClearsTheRemoteFlag) {
  // Gives the machine an address in the recorder's own /24 network; it has to be set before Login,
  // whose time limit depends on it as well.
  env.addresses = {Ip("127.0.0.9")};
  PK_HVIDEO video = Connect(Login());
  auto* agent = static_cast<videorecv::CConnectAgent*>(video);
  ASSERT_TRUE(WaitUntil([&] { return !agent->Remote(); }));
  EXPECT_EQ(env.Waits(), std::vector<uint32_t>{5000});  // the login too had the shorter limit
}

TEST_F(Media, ClearedStreamHookGetsNoMoreFramesAndHooksKeepTheirRules) {
  // Holds frame 2 back until the hook has been cleared, so the test does not depend on timing.
  platform::Event second{true, false};
  recorder.onVideo = [&](TcpConnection& c, const KlepLogin&) {
    hooked.Wait(10000);
    SendAll(c, VideoFrameSlices(1, Pattern(10, 'a'), 0));
    second.Wait(10000);
    SendAll(c, VideoFrameSlices(2, Pattern(10, 'b'), 0));
    c.WaitForDrop();
  };
  PK_HVIDEO video = Connect(Login());
  auto* agent = static_cast<videorecv::CConnectAgent*>(video);
  hooked.Set();
  ASSERT_TRUE(WaitUntil([&] { return hooks.Frames().size() == 1; }));
  EXPECT_EQ(PK_CleanStreamHook(video), 1);
  second.Set();
  // The buffer count may already be 29 before frame 2 arrives, so the pause after it is needed
  // too. The single login shows that the connection was not made anew.
  ASSERT_TRUE(WaitUntil([&] { return agent->FreeVideoBuffers() == 29 && recorder.LoginCount(0xE0010001) == 1; }));
  platform::SleepMs(100);
  EXPECT_EQ(hooks.Frames().size(), 1u);

  // The unary plus turns the lambda into a plain function pointer, which reinterpret_cast
  // requires.
  auto pic = reinterpret_cast<PFN_PK_PIC_HOOK>(+[](void*) {});
  EXPECT_EQ(PK_SetPicHook(video, pic, &hooks), 1);
  EXPECT_EQ(PK_CleanPicHook(video), 1);
  EXPECT_EQ(agent->PicHook(), nullptr);
  EXPECT_EQ(agent->PicHookUser(), &hooks);  // clearing the picture hook leaves its user value
  EXPECT_EQ(PK_SetOSDHook(video, nullptr, nullptr), 1);
  EXPECT_EQ(PK_CleanOSDHook(video), 1);
}

TEST_F(Media, SoundOnDeliversAudioBlocksCappedAt800Bytes) {
  recorder.onAudio = [&](TcpConnection& c, const KlepLogin&) {
    // The block declares 900 bytes but carries 800, and the hook must get 800. The next block, of
    // 320 bytes, shows that smaller ones pass unchanged.
    c.Send(AudioBlock(41, Pattern(800, 's'), 900));
    c.Send(AudioBlock(42, Pattern(320, 't'), 320));
    c.WaitForDrop();
  };
  PK_HVIDEO video = Connect(Login(), 1);
  auto* agent = static_cast<videorecv::CConnectAgent*>(video);
  EXPECT_TRUE(agent->AudioOff());
  EXPECT_EQ(PK_SetMute(video, 1), 1);
  EXPECT_FALSE(agent->AudioOff());
  // No video script is set here, so the frames counted are audio blocks, which arrive at the same
  // stream hook with type 3.
  ASSERT_TRUE(WaitUntil([&] { return hooks.Frames().size() >= 2; }));
  auto frames = hooks.Frames();
  EXPECT_EQ(frames[0].type, 3u);
  EXPECT_EQ(frames[0].data, Pattern(800, 's'));
  EXPECT_EQ(frames[0].number, 41u);
  EXPECT_EQ(frames[1].data.size(), 320u);
  auto logins = recorder.Logins();
  // The audio login is searched by its code, since its place among the recorded logins is not what
  // this test is about.
  auto audio = std::find_if(logins.begin(), logins.end(), [](const KlepLogin& l) { return l.code == 0xE0010002; });
  ASSERT_NE(audio, logins.end());
  EXPECT_EQ(audio->param, 1u);
  auto codes = hooks.Codes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), PK_NOTIFY_AUDIO_CONNECTING), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), PK_NOTIFY_AUDIO_CONNECTED), codes.end());
  EXPECT_EQ(PK_SetMute(video, 0), 1);
  EXPECT_TRUE(agent->AudioOff());
  EXPECT_EQ(PK_GetVolume(video), 0u);  // no player while sound is off
  EXPECT_EQ(PK_SetVolume(video, 15), 0);
}

TEST_F(Media, AudioGivenUpPostsAudioLostToTheVideoWindowsParentOnce) {
  MessageLog parent;
  // The video window swallows its own messages and has the logging window as parent, so anything
  // logged there was sent to the parent.
  platform::MessageTarget videoWindow([](UINT, platform::WPARAM, platform::LPARAM) -> platform::LRESULT { return 0; },
                                      parent.Handle());
  recorder.onAudio = [&](TcpConnection&, const KlepLogin&) {
    recorder.Server().StopListening();  // the audio connection goes and cannot come back
  };
  PK_HLOGIN login = Login();
  PK_HVIDEO video = PK_ConnectVideo(login, 0, videoWindow.Handle(), 1);
  ASSERT_NE(video, nullptr);
  // The audio script stops the listener, so the video connection has to be in place before sound
  // is turned on.
  ASSERT_TRUE(WaitUntil([&] { return recorder.LoginCount(0xE0010001) == 1; }));
  EXPECT_EQ(PK_SetMute(video, 1), 1);
  ASSERT_TRUE(WaitUntil([&] {
    auto c = hooks.Codes();
    // Waiting for a second round matters: the hook hears of both, yet the parent must hold a
    // single message, which one round could not show.
    return std::count(c.begin(), c.end(), PK_NOTIFY_AUDIO_LOST) >= 2;  // two rounds given up
  }));
  ASSERT_TRUE(parent.WaitFor(1));
  EXPECT_EQ(PK_SetMute(video, 0), 1);
  auto messages = parent.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, 2027u);
  EXPECT_EQ(messages[0].wParam, 10u);
  EXPECT_EQ(messages[0].lParam, 0);
}

TEST_F(Media, AudioRefusalKeepsItsStateCode) {
  recorder.onAudio = [&](TcpConnection& c, const KlepLogin&) {
    c.Send(KlepPacket(0xE001000A, 0, 0, 1, 852));
    // Follows the refusal and must be ignored, as the empty frame log confirms.
    c.Send(AudioBlock(1, "abc", 3));
    c.WaitForDrop();
  };
  PK_HVIDEO video = Connect(Login());
  auto* agent = static_cast<videorecv::CConnectAgent*>(video);
  // A value other than 1 is used to show that it turns sound on as well.
  EXPECT_EQ(PK_SetMute(video, 5), 1);
  ASSERT_TRUE(WaitUntil([&] { return agent->AudioStateCode() == 2; }));
  platform::SleepMs(50);
  EXPECT_TRUE(hooks.Frames().empty());
  EXPECT_EQ(PK_SetMute(video, 0), 1);
  // Turning sound off also forgets the refusal: the state code goes from 2 back to 0.
  EXPECT_EQ(agent->AudioStateCode(), 0);
}

TEST_F(Media, DeletingTheSessionStopsItsConnections) {
  // Keeps both connections open, so the logout has to end them itself.
  recorder.onVideo = [&](TcpConnection& c, const KlepLogin&) { c.WaitForDrop(); };
  PK_HLOGIN login = Login();
  PK_HVIDEO a = Connect(login, 0);
  PK_HVIDEO b = Connect(login, 1);
  ASSERT_NE(a, b);
  auto* s = static_cast<videorecv::CEquipSession*>(login);
  // The first agent of the session is the connection made first.
  EXPECT_EQ(s->FirstAgent(), a);
  EXPECT_EQ(PK_LoginOut(login), 1);
  EXPECT_EQ(PK_DisconnectVideo(a), 0);  // went with its session
}

// A null handle gives a zero or null result in each of these calls instead of being dereferenced.
TEST_F(Media, NullHandlesGiveZero) {
  EXPECT_EQ(PK_ConnectVideo(nullptr, 0, nullptr, 1), nullptr);
  EXPECT_EQ(PK_DisconnectVideo(nullptr), 0);
  EXPECT_EQ(PK_GetConnectState(nullptr), 0);
  EXPECT_EQ(PK_SetStreamHook(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(PK_SetMute(nullptr, 1), 0);
  EXPECT_EQ(PK_GetVolume(nullptr), 0u);
}

}  // namespace
