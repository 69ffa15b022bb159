// The mid-stream faults every streaming row meets, one object a row: once frames flow, the
// camera's stream trickles, stalls, sends a part without end and sends only pictures too big to
// take, one after the other, each until the host hears a status and frames come again. The rows
// that name their faults (DriverCase::streamFaults) meet them one a test in StreamFaultLifetime.
#include <cstdio>
#include <cstring>

#include "netdev_lifetime/lifetime_suite.h"
#include "rtsp_client/rtsp_client.h"

namespace netdev_lifetime {

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The faults in the order one object meets them: the trickle first, while the stream is as
// fresh as the Connect left it.
constexpr StreamFault kMidStreamFaults[] = {StreamFault::kTrickle, StreamFault::kStall, StreamFault::kEndlessBody,
                                            StreamFault::kPictureTooBig};

// The silence limit a row that names none is held to: the longest a camera stalls in this suite.
constexpr int kDefaultSilenceLimitMs = 10000;
// Beyond the limit, for a loaded machine: the status comes from a timer's check or a read's
// limit, late by moments, never by this much.
constexpr int kStatusMarginMs = 15000;
// The host of the case: counts frames and statuses, and every picture it was handed that the
// camera did not send whole.
struct FaultHost {
  std::atomic<int> frames{0}, statuses{0}, broken{0}, oversized{0};
  std::atomic<int> lastStatus{-1};
  std::atomic<bool> released{false};
  std::atomic<int> afterRelease{0};
  std::atomic<Clock::rep> lastPicture{Clock::now().time_since_epoch().count()};

  long long MsSinceLastPicture() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch() -
                                                                 Clock::duration(lastPicture.load()))
        .count();
  }

  static void OnData(void* user, CODEC_TYPE codec, ULONG frameType, LONG length, int, int width, int height,
                     char* data) {
    auto* h = static_cast<FaultHost*>(user);
    if (h->released) ++h->afterRelease;
    if (frameType == FRAME_AUDIO || frameType == FRAME_EVENT) return;
    if (codec == CODEC_MJPEG && !WholeJpeg(data, length)) ++h->broken;
    if (OversizedPicture(codec, data, length, width, height)) ++h->oversized;
    h->lastPicture = Clock::now().time_since_epoch().count();
    ++h->frames;
  }
  static void OnStatus(void* user, int code) {
    auto* h = static_cast<FaultHost*>(user);
    if (h->released) ++h->afterRelease;
    h->lastStatus = code;
    ++h->statuses;
  }
};

}  // namespace

TEST_P(MidStreamFaultLifetime, EachFaultReachesTheHostAsAStatusAndStreamsAgain) {
  const DriverCase& row = GetParam();
  if (row.localSource) GTEST_SKIP() << row.name << " plays a local source: no camera goes wrong";
  if (!row.streamFaults.empty()) GTEST_SKIP() << row.name << " meets its faults one a test (StreamFaultLifetime)";
  host::HostFolder folder;
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + row.library)) << lib.Error();
  std::unique_ptr<FakeCamera> camera = HostileCameraFor(row, folder.Path());
  FaultHost host;
  ActingHost unused;
  std::string failure;
  IQVNetDevSrcCtrl* device = PrepareObject(lib, row, unused, &failure);
  ReleaseOnFailure guard{device};
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(failure, "");
  // Interleaved, so the faults the camera plays on its RTSP connection meet the pictures too; a
  // driver that takes no choice streams over its own transport, and meets them on its RTSP
  // exchanges alone.
  bool interleaved = row.rtspTransport == RTSP_TRANSPORT_TCP;
  if (row.rtspTransport < 0 && camera->FaultTransport() >= 0)
    interleaved = SUCCEEDED(device->SetRTSPTransport(camera->FaultTransport()));
  std::string address = "127.0.0.1", user = row.user, password = row.password, model = row.model ? row.model : "";
  ASSERT_EQ(device->Connect(&host, address.data(), 1, camera->Port(), user.data(), password.data(), 1, row.codec,
                            row.model ? model.data() : nullptr),
            S_OK);
  ASSERT_EQ(device->StartRecieve(&FaultHost::OnData, &FaultHost::OnStatus), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return host.frames >= 2; }, 60000)) << host.frames.load() << " frames";
  const int limitMs = row.silenceLimitMs > 0 ? row.silenceLimitMs : kDefaultSilenceLimitMs;
  for (StreamFault fault : kMidStreamFaults) {
    const char* name = StreamFaultName(fault);
    SCOPED_TRACE(name);
    const int statuses = host.statuses, framesBefore = host.frames;
    if (!camera->PlayFault(fault)) {
      std::printf("[ measured ] %s, %s: the camera cannot play it\n", row.name, name);
      RecordProperty(std::string(name) + "_status_ms", "unplayed");
      continue;
    }
    const auto start = Clock::now();
    const long opensBefore = ActiveOpens();
    const int boundMs = FaultStatusBoundMs(fault, limitMs, kStatusMarginMs);
    const bool reported = WaitUntil([&] { return host.statuses > statuses; }, boundMs);
    const long long ms = MsSince(start);
    const long opens = ActiveOpens() - opensBefore;
    // A status that came only once the bound had passed is no answer to it (the wait looks every 10 ms).
    EXPECT_TRUE(!reported || ms < boundMs) << "the status came " << ms << " ms into the fault, past " << boundMs << " ms";
    // A driver that takes each picture over a connection of its own (or streams over UDP) may
    // hand pictures on through the fault: the host is not left without any for the limit, and
    // owes no status.
    const bool streamedOn = !reported && host.MsSinceLastPicture() < limitMs;
    std::printf("[ measured ] %s, %s%s: %s %lld ms after the fault (silence limit %d ms, %d frames, %ld connections "
                "meanwhile)\n",
                row.name, name, interleaved ? " (interleaved)" : "",
                reported ? ("status " + std::to_string(host.lastStatus.load())).c_str()
                         : (streamedOn ? "pictures throughout, no status in" : "no status in"),
                ms, limitMs, host.frames - framesBefore, opens);
    RecordProperty(std::string(name) + "_status_ms", static_cast<int>(reported ? ms : -1));
    EXPECT_TRUE(reported || streamedOn) << "no status " << boundMs << " ms into the fault, and no picture for "
                                        << host.MsSinceLastPicture() << " ms";
    camera->Behave();
    const int frames = host.frames;
    EXPECT_TRUE(WaitUntil([&] { return host.frames >= frames + 2; }, 60000))
        << "no frames once the camera behaved (" << host.frames.load() << ")";
    if (!reported && !streamedOn) break;  // the object may still be inside the fault; the next would tell nothing
  }
  EXPECT_EQ(host.broken.load(), 0) << "pictures handed on that the camera did not send whole";
  EXPECT_EQ(host.oversized.load(), 0) << "pictures handed on larger than any the driver takes";
  device->Disconnect();
  host.released = true;
  EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
  EXPECT_TRUE(CNetDevice::LiveObjectCount() == 0 && (!row.proxiedDriver || !HasChildProcess()));
  EXPECT_EQ(host.afterRelease.load(), 0);
}

// A group whose rows all play a local source or name their faults runs no case of it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MidStreamFaultLifetime);

}  // namespace netdev_lifetime
