// rtsp_client::ClientSession against the recording RTSP client: what Load takes and refuses, the
// relays' mark, mute and forwarding on the client's own thread, Stop, the decoder configuration
// copy, and what a status books with the owner's pace and waits for.
#include "rtsp_client/client_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "devbase/retry_pace.h"
#include "host/stand_in_host.h"
#include "recording_client.h"

namespace {

using Session1 = rtsp_client::ClientSession<IRTSPClient>;
using Session3 = rtsp_client::ClientSession<IRTSPClientEx2>;

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// An object as a driver is one: the base's host callbacks and context and its calls of them, its
// session, and handlers that note what they saw on the client's thread.
struct Owner {
  std::atomic<PFN_DATA_CALLBACK> hostData{nullptr};
  std::atomic<PFN_STATUS_CALLBACK> hostStatus{nullptr};
  std::atomic<void*> hostContext{nullptr};
  bool HostData(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height, char* data) const {
    PFN_DATA_CALLBACK f = hostData;
    if (f) f(hostContext, codec, kind, length, fps, width, height, data);
    return f != nullptr;
  }
  bool HostStatus(int code) const {
    PFN_STATUS_CALLBACK f = hostStatus;
    if (f) f(hostContext, code);
    return f != nullptr;
  }
  Session3 m_rtsp{this};
  std::atomic<int> frames{0}, extFrames{0}, codes{0}, lastCode{0};
  std::atomic<int> unmarkedCalls{0};
  void OnData(CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
    if (!m_rtsp.OnClientThread()) ++unmarkedCalls;
    ++frames;
  }
  void OnExtData(CODEC_TYPE, ULONG, ULONG, ULONG, LONG, int, int, int, char*) {
    if (!m_rtsp.OnClientThread()) ++unmarkedCalls;
    ++extFrames;
  }
  void OnStatus(int code) {
    if (!m_rtsp.OnClientThread()) ++unmarkedCalls;
    lastCode = code;
    ++codes;
  }
  using Relays = Session3::Relays<Owner, &Owner::m_rtsp>;
  int Open() {
    return m_rtsp.Get()->Open(this, 0, 80, "rtsp://127.0.0.1:554/live", "u", "p", 1, nullptr);
  }
};

// The host's side of HostData and HostStatus.
struct Host {
  std::atomic<int> frames{0}, codes{0};
  std::atomic<void*> context{nullptr};
  static void OnData(void* ctx, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
    auto* h = static_cast<Host*>(ctx);
    h->context = ctx;
    ++h->frames;
  }
  static void OnStatus(void* ctx, int) { ++static_cast<Host*>(ctx)->codes; }
};

struct LoadCase {
  const char* name;
  std::string path;
  bool refuse;  // the recording library gives no client
  size_t count;
  bool loads;
  int clients;  // clients the session holds afterwards
};

TEST(ClientSession, LoadTakesTheLibraryAndItsClientsOrNothing) {
  netdev_test::RecorderLibrary recorder(3);
  ASSERT_NE(recorder.Api(), nullptr);
  const std::string recording = netdev_test::RecorderLibrary::HostPath();
  const LoadCase cases[] = {
      {"one client", recording, false, 1, true, 1},
      {"two clients", recording, false, 2, true, 2},
      {"no client asked for", recording, false, 0, false, 0},
      {"more clients than a session holds", recording, false, 3, false, 0},
      {"no library", host::BinFolder() + "no_such_client.so", false, 1, false, 0},
      {"the factory gives no client", recording, true, 1, false, 0},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.Api()->reset();
    Owner owner;
    // A session that held clients lets go of them first, whatever the new Load finds.
    ASSERT_TRUE(owner.m_rtsp.Load(recording.c_str(), 1));
    recorder.Api()->refuse_clients(c.refuse ? 1 : 0);
    EXPECT_EQ(owner.m_rtsp.Load(c.path.c_str(), c.count), c.loads);
    int held = 0;
    for (size_t i = 0; i < Session3::kMaxClients + 1; ++i) held += owner.m_rtsp.Get(i) != nullptr;
    EXPECT_EQ(held, c.clients);
    EXPECT_EQ(owner.m_rtsp.HasClient(), c.clients > 0);
    recorder.Api()->refuse_clients(0);
  }
  Owner owner;
  EXPECT_FALSE(owner.m_rtsp.Load(nullptr));
}

TEST(ClientSession, RelaysMarkTheThreadAndForwardUntilMuted) {
  netdev_test::RecorderLibrary recorder(3);
  ASSERT_NE(recorder.Api(), nullptr);
  Owner owner;
  ASSERT_TRUE(owner.m_rtsp.Load(netdev_test::RecorderLibrary::HostPath().c_str()));
  recorder.Api()->set_frames(1000000, CODEC_H264);
  ASSERT_EQ(owner.Open(), 0);
  EXPECT_FALSE(owner.m_rtsp.OnClientThread());
  owner.m_rtsp.Get()->Start(&Owner::Relays::Data<&Owner::OnData>, &Owner::Relays::Status<&Owner::OnStatus>);
  ASSERT_TRUE(WaitUntil([&] { return owner.frames >= 3; }, 30000));
  recorder.Api()->inject_code(82);
  ASSERT_TRUE(WaitUntil([&] { return owner.codes >= 1; }, 30000));
  EXPECT_EQ(owner.lastCode.load(), 82);
  // The extended callback takes every frame from the next Start on.
  owner.m_rtsp.Stop();
  owner.m_rtsp.Get()->SetExtDataCallback(&Owner::Relays::ExtData<&Owner::OnExtData>);
  owner.m_rtsp.Get()->Start(&Owner::Relays::Data<&Owner::OnData>, &Owner::Relays::Status<&Owner::OnStatus>);
  ASSERT_TRUE(WaitUntil([&] { return owner.extFrames >= 3; }, 30000));
  EXPECT_EQ(owner.unmarkedCalls.load(), 0);

  owner.m_rtsp.Mute();
  EXPECT_TRUE(owner.m_rtsp.Muted());
  // A callback in flight when the mute came may still finish; none begins after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int frames = owner.frames + owner.extFrames, codes = owner.codes;
  const int delivered = recorder.Api()->frames_delivered();
  recorder.Api()->inject_code(96);
  ASSERT_TRUE(WaitUntil([&] { return recorder.Api()->frames_delivered() >= delivered + 3; }, 30000));
  EXPECT_EQ(owner.frames + owner.extFrames, frames);
  EXPECT_EQ(owner.codes.load(), codes);
  owner.m_rtsp.Stop();
  EXPECT_EQ(recorder.Api()->late_callbacks(), 0);
}

TEST(ClientSession, HostRelaysUseTheBasesCallbacksAndContext) {
  netdev_test::RecorderLibrary recorder(3);
  ASSERT_NE(recorder.Api(), nullptr);
  Owner owner;
  Host host;
  owner.hostContext = &host;
  owner.hostData = &Host::OnData;
  owner.hostStatus = &Host::OnStatus;
  ASSERT_TRUE(owner.m_rtsp.Load(netdev_test::RecorderLibrary::HostPath().c_str()));
  recorder.Api()->set_frames(1000000, CODEC_H264);
  ASSERT_EQ(owner.Open(), 0);
  owner.m_rtsp.Get()->Start(&Owner::Relays::HostData, &Owner::Relays::HostStatus);
  recorder.Api()->inject_code(92);
  ASSERT_TRUE(WaitUntil([&] { return host.frames >= 3 && host.codes >= 1; }, 30000));
  EXPECT_EQ(host.context.load(), &host);
  // Once stopped, nothing more: the client waits for its callback in flight.
  owner.m_rtsp.Stop();
  const int frames = host.frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(host.frames.load(), frames);
  EXPECT_EQ(recorder.Api()->late_callbacks(), 0);
}

TEST(ClientSession, ARelayWithoutAContextPassesNothingOn) {
  Owner owner;
  Owner::Relays::Data<&Owner::OnData>(nullptr, CODEC_H264, FRAME_I, 0, 30, 640, 480, nullptr);
  Owner::Relays::Status<&Owner::OnStatus>(nullptr, 82);
  Owner::Relays::HostStatus(nullptr, 82);
  EXPECT_EQ(owner.frames.load(), 0);
  EXPECT_EQ(owner.codes.load(), 0);
}

// An object with the base's pace, whose turn is long enough that no wait passes for none, and its
// count of connections begun; its status handlers make the connections the test sets and answer
// as it says.
struct PacedOwner {
  netdev::CRetryPace pace{std::chrono::milliseconds(10000)};
  std::atomic<unsigned> connects{0};
  netdev::CRetryPace& RetryPace() { return pace; }
  unsigned ConnectsBegunHere() const { return connects; }
  Session3 m_rtsp{this};
  std::atomic<int> handled{0};
  std::atomic<unsigned> makes{0};
  std::atomic<bool> reopens{false};
  rtsp_client::AfterStatus OnReopening(int) {
    connects += makes;
    ++handled;
    return reopens ? rtsp_client::AfterStatus::kReopened : rtsp_client::AfterStatus::kClientRetries;
  }
  void OnStatus(int) {
    connects += makes;
    ++handled;
  }
  void OnFrame(CODEC_TYPE, ULONG, LONG, int, int, int, char*) {}
  using Relays = Session3::Relays<PacedOwner, &PacedOwner::m_rtsp>;
};

// One status through a relay on a thread of its own, as a client reports it.
class StatusInFlight {
 public:
  StatusInFlight(PacedOwner& owner, PFN_STATUS_CALLBACK relay)
      : m_owner(owner), m_thread([this, relay] {
          relay(&m_owner, 82);
          m_done = true;
        }) {}
  // Whether the relay returned within ms; past that its wait is cut, so it returns.
  bool ReturnsWithin(int ms) {
    const bool returned = WaitUntil([&] { return m_done.load(); }, ms);
    if (!returned) m_owner.pace.Cut();
    m_thread.join();
    return returned;
  }

 private:
  PacedOwner& m_owner;
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

// A status books the failed attempt with the owner's pace and returns once it is the owner's
// turn, as the client then tries again by itself; a handler that answers that it opened the
// stream again books only the failed attempt and returns at once, so no wait holds back the
// frames of a stream that delivers (the host got its first frame after the fallback from UDP 7 to
// 19 s late, then hundreds at once). Should that stream be lost before its first frame, the next
// status books the reopen's connections and its handler waits for the owner's turn.
TEST(ClientSession, AStatusWaitsForTheOwnersTurnUnlessItsHandlerOpenedTheStreamAgain) {
  PacedOwner owner;
  const PFN_STATUS_CALLBACK reopening = &PacedOwner::Relays::Status<&PacedOwner::OnReopening>;
  // A wait lasts at least a turn (10 s); returning at once is well within half of one.
  constexpr int kAtOnceMs = 5000;
  constexpr int kHeldMs = 300;
  owner.makes = 3;
  owner.reopens = true;
  EXPECT_TRUE(StatusInFlight(owner, reopening).ReturnsWithin(kAtOnceMs)) << "a reopen that succeeded waited";
  EXPECT_EQ(owner.handled.load(), 1);
  {
    // Lost before its first frame: the handler waits for the turn, which the cut ends.
    StatusInFlight lost(owner, reopening);
    std::this_thread::sleep_for(std::chrono::milliseconds(kHeldMs));
    EXPECT_EQ(owner.handled.load(), 1) << "a reopen whose stream never delivered was not paced";
    EXPECT_FALSE(lost.ReturnsWithin(0));
    EXPECT_EQ(owner.handled.load(), 2);
  }
  // A frame proves the reopen: the next loss reopens at once.
  PacedOwner::Relays::Data<&PacedOwner::OnFrame>(&owner, CODEC_H264, FRAME_I, 0, 25, 320, 240, nullptr);
  EXPECT_TRUE(StatusInFlight(owner, reopening).ReturnsWithin(kAtOnceMs));
  EXPECT_EQ(owner.handled.load(), 3);
  // The client tries again itself, answered or not: after a stream that delivered, the handler
  // runs at once and the relay waits.
  struct Retrying {
    const char* name;
    PFN_STATUS_CALLBACK relay;
  };
  for (const Retrying& r : {Retrying{"a handler that reopened nothing", reopening},
                            Retrying{"a handler that answers nothing", &PacedOwner::Relays::Status<&PacedOwner::OnStatus>}}) {
    SCOPED_TRACE(r.name);
    owner.reopens = false;
    PacedOwner::Relays::Data<&PacedOwner::OnFrame>(&owner, CODEC_H264, FRAME_I, 0, 25, 320, 240, nullptr);
    const int handled = owner.handled;
    StatusInFlight retrying(owner, r.relay);
    std::this_thread::sleep_for(std::chrono::milliseconds(kHeldMs));
    EXPECT_EQ(owner.handled.load(), handled + 1);
    EXPECT_FALSE(retrying.ReturnsWithin(0)) << "a failed attempt was not paced";
  }
}

TEST(ClientSession, KeepExtraDataCopiesTheClientsConfiguration) {
  netdev_test::RecorderLibrary recorder(1);
  ASSERT_NE(recorder.Api(), nullptr);
  int marker = 0;
  Session1 session(&marker);
  _tagVideoParams video{};
  // No client: the record stays as it was.
  EXPECT_FALSE(session.KeepExtraData(&video));
  EXPECT_EQ(video.pExtraData, nullptr);
  ASSERT_TRUE(session.Load(netdev_test::RecorderLibrary::HostPath().c_str()));
  IRTSPClient* client = session.Get();
  ASSERT_EQ(client->Open(&marker, 0, 80, "rtsp://127.0.0.1:554/live", "", "", 1), 0);
  const int size = client->GetVideoExtraDataSize();
  if (size <= 0) {
    // A recording client without a configuration: nothing taken.
    EXPECT_FALSE(session.KeepExtraData(&video));
    return;
  }
  ASSERT_TRUE(session.KeepExtraData(&video));
  ASSERT_EQ(video.pExtraData, session.ExtraData().Current().data());
  EXPECT_EQ(netdev_detail::LoadRelaxed(video.nExtraDataLen), size);
  EXPECT_EQ(0, std::memcmp(video.pExtraData, client->GetVideoExtraData(), static_cast<size_t>(size)));
  EXPECT_EQ(video.bExtraFlag, client->GetVideoExtraFlag());
  // One past the bound the caller gives: not taken, the earlier copy stays.
  _tagVideoParams other{};
  EXPECT_FALSE(session.KeepExtraData(&other, 0, static_cast<size_t>(size) - 1));
  EXPECT_EQ(other.pExtraData, nullptr);
}

}  // namespace
