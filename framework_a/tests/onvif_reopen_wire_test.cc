// The reopen's transport cycle of the ONVIF class against the fake device, streaming through the
// recording RTSP client: a stream that opens and stays silent moves on to the next transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "fake_onvif_device.h"
#include "framework_a/onvif_device.h"
#include "host/stand_in_host.h"
#include "recording_client.h"

namespace {

using netdev_test::FakeOnvifDevice;

// A COnvifDevice streaming from the fake device through the recording client; the object is
// disconnected and released with the helper, and its host must have seen no misuse.
struct StreamingOnvif {
  // before runs between the client's load and Connect. False when the client did not load or the
  // stream did not start.
  bool Start(const std::function<void()>& before) {
    device->NonDelegatingAddRef();
    device->BindSecurityAddOn("");
    api = netdev_test::LoadRecordingClient(device);
    if (!api) return false;
    before();
    char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw", model[] = "ONVIF";
    return device->Connect(rec.Context(), address, 0, fake.Port(), user, pw, 1, CODEC_H264, model) == S_OK &&
           device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus) == S_OK;
  }
  ~StreamingOnvif() {
    device->Disconnect();
    rec.MarkStopped();
    device->NonDelegatingRelease();
    EXPECT_TRUE(rec.Misuse().empty());
  }
  host::HostFolder folder;
  FakeOnvifDevice fake;
  host::CallbackRecorder rec;
  COnvifDevice* device = new COnvifDevice();
  const RtspRecorderApi* api = nullptr;
};

// Silence (82) after each Open that succeeded: UDP is given up, then RTSP over TCP after its three
// tries. A stream that delivered before its loss keeps its transport and gets three tries anew.
TEST(OnvifReopen, SilenceAfterAnOpenCountsAgainstTheTransport) {
  const struct {
    const char* name;
    int framesAtStart;
    std::vector<int> opens;  // the transports of the Opens, the connect's first
  } cases[] = {
      {"silent from the connect", 0, {0, 1, 1, 1, 2}},
      {"silent after frames", 2, {0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingOnvif s;
    ASSERT_TRUE(s.Start([&] {
      s.api->set_frames(c.framesAtStart, CODEC_H264);
      s.device->SetRTSPTransport(0);
    }));
    ASSERT_TRUE(s.rec.WaitFor([&] { return s.api->frames_delivered() == c.framesAtStart; }, 20000));
    for (size_t i = 1; i < c.opens.size(); ++i) ASSERT_TRUE(netdev_test::InjectAndWaitForOpen(s.api, 82)) << i;
    EXPECT_EQ(netdev_test::RecordedOpenTransports(s.api), c.opens);
  }
}

// The host names the transport on one thread while a Connect on another reads it, as the video
// thread's reconnect does: the Open gets one of the values named (a race shows under
// ThreadSanitizer).
TEST(OnvifReopen, TheHostNamesTheTransportWhileAConnectReadsIt) {
  StreamingOnvif s;
  std::atomic<bool> connected{false};
  std::thread host([&] {
    for (int i = 0; !connected; ++i) s.device->SetRTSPTransport(i & 1);
  });
  const bool started = s.Start([] {});
  connected = true;
  host.join();
  ASSERT_TRUE(started);
  const std::vector<int> opens = netdev_test::RecordedOpenTransports(s.api);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_TRUE(opens[0] == 0 || opens[0] == 1) << opens[0];
}

// A reopen after code 82 reads the stream's decoder configuration again on the client's thread
// while a host thread copies the video record and reads the bytes it names, as a host's decoder
// does: the pointer, the length and the flag come as one publication whose bytes stay as they
// were (a race shows under ThreadSanitizer).
TEST(OnvifReopen, TheHostCopiesTheDecoderConfigurationWhileAReopenPublishesIt) {
  StreamingOnvif s;
  ASSERT_TRUE(s.Start([] {}));
  COnvifDevice* device = s.device;
  // The recording client's configuration: an SPS start.
  const std::vector<BYTE> expected = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1f};
  std::atomic<bool> stop{false};
  std::atomic<long> copies{0}, torn{0};
  std::thread host([&] {
    while (!stop) {
      const _tagVideoParams v = CopyVideoParams(*device->GetVideoParams());
      if (v.nExtraDataLen != 0 &&
          (!v.pExtraData || v.bExtraFlag != 1 ||
           std::vector<BYTE>(v.pExtraData, v.pExtraData + std::min<int32_t>(v.nExtraDataLen, 64)) != expected))
        ++torn;
      ++copies;
    }
  });
  while (copies.load() == 0) std::this_thread::yield();
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(netdev_test::InjectAndWaitForOpen(s.api, 82)) << i;
  stop = true;
  host.join();
  EXPECT_EQ(torn.load(), 0);
  const _tagVideoParams v = CopyVideoParams(*device->GetVideoParams());
  ASSERT_EQ(v.nExtraDataLen, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::vector<BYTE>(v.pExtraData, v.pExtraData + v.nExtraDataLen), expected);
}

}  // namespace
