// The media client in replay mode: a libx264 file made at test time is handed over one NAL unit
// a call, led by its start code, on the client's thread, over and over; the stall switch stops
// the flow; Release ends it, from inside a sink call too.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ffmpeg_fixture.h"
#include "media_sink_recorder.h"
#include "rtsp_link/media_client.h"

using namespace rtsp_link_test;
namespace fs = std::filesystem;

namespace {

class MediaClientReplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    s_folder = new fs::path(fs::temp_directory_path() / ("rtsp_link_test_" + std::to_string(::getpid())));
    fs::create_directories(*s_folder);
    // Ten 1920x1080 pictures, an IDR every five: the file loops within a second.
    Write("video.264", netdev::test::Encode(1920, 1080, "25", 10, {"-c:v", "libx264", "-g", "5", "-bf", "0"}, "h264"));
    // 8000 Hz, one channel, mu-law: the audio test looks for this as "PCMU/8000".
    Write("mulaw.wav", netdev::test::EncodeAudio(8000, 1, {"-c:a", "pcm_mulaw"}, "wav"));
    // A run of 0x5A holds no zero byte and therefore no start code.
    Write("garbage.264", std::vector<uint8_t>(4096, 0x5A));
  }
  static void TearDownTestSuite() {
    // Replay is switched off before the files it may name are deleted.
    RtspLinkSetReplay(nullptr, nullptr);
    std::error_code ec;
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the clean-up.
    fs::remove_all(*s_folder, ec);
    delete s_folder;
  }
  void TearDown() override {
    // Both switches take no client, so their setting would carry over into the next test. TearDown
    // also runs after a failed ASSERT, which a reset at the end of a test body would miss.
    RtspLinkSetStall(0);
    RtspLinkSetReplay(nullptr, nullptr);
  }
  static void Write(const char* name, const std::vector<uint8_t>& bytes) {
    // A failed assertion leaves only Write, so the set-up goes on to the next file.
    ASSERT_FALSE(bytes.empty()) << name;
    std::ofstream(*s_folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  static std::string File(const char* name) { return (*s_folder / name).string(); }

  static IMediaClient* Started(int stream, IMediaClientSink* sink) {
    IMediaClient* client = nullptr;
    EXPECT_EQ(CreateRTSPClient(&client), S_OK);
    EXPECT_EQ(client->SetSink(stream, sink), S_OK);
    // Start is refused without a URL, so one is given even though the replay file supplies the
    // media.
    EXPECT_EQ(client->SetURL("rtsp://127.0.0.1:9/unused"), S_OK);
    EXPECT_EQ(client->Start(), S_OK);
    return client;
  }
  // Created in SetUpTestSuite and deleted in TearDownTestSuite; Write and File may be used only
  // between the two.
  static fs::path* s_folder;
};
fs::path* MediaClientReplay::s_folder = nullptr;

TEST_F(MediaClientReplay, VideoComesOneStartCodedUnitACallOnTheClientThreadAndLoops) {
  RtspLinkSetReplay(File("video.264").c_str(), nullptr);
  RecordingSink sink;
  IMediaClient* client = Started(0, &sink);
  // Ten pictures make at least ten slices a pass; more than twenty means the file came again.
  const bool looped = sink.WaitFor([](const std::vector<Event>& ev) {
    size_t slices = 0;
    // The kind is tested first because the text of a ready event is also longer than four bytes,
    // and NalType would take one of its letters for a unit type. Types 1 to 5 are slices.
    for (const Event& e : ev) slices += e.kind == kMediaData && e.NalType() >= 1 && e.NalType() <= 5;
    return slices > 20;
  });
  // Released before any check can end the test: the sink on this stack outlives no client call.
  client->Release();
  ASSERT_TRUE(looped);
  const auto events = sink.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].kind, kMediaStatus);
  EXPECT_EQ(events[0].StatusCode(), kMediaStatusConnected);
  EXPECT_EQ(events[1].kind, kMediaReady);
  EXPECT_NE(events[1].Text().find("H264/90000"), std::string::npos);
  std::vector<int> types;
  for (const Event& e : events) {
    if (e.kind != kMediaData) continue;
    EXPECT_EQ(e.stream, 0);
    EXPECT_TRUE(e.HasStartCode());
    EXPECT_NE(e.thread, std::this_thread::get_id());
    types.push_back(e.NalType());
  }
  // The parameter sets come before the first picture, which is an IDR.
  auto firstSlice = std::find_if(types.begin(), types.end(), [](int t) { return t >= 1 && t <= 5; });
  // Must hold before the next line reads through the iterator.
  ASSERT_NE(firstSlice, types.end());
  EXPECT_EQ(*firstSlice, 5);
  // The search stops short of the first slice and returns that end when nothing is found, so "not
  // equal" means that an SPS (7), and below a PPS (8), came earlier.
  EXPECT_NE(std::find(types.begin(), firstSlice, 7), firstSlice);
  EXPECT_NE(std::find(types.begin(), firstSlice, 8), firstSlice);
  // No call after Release returned.
  const size_t after = sink.Events().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sink.Events().size(), after);
}

TEST_F(MediaClientReplay, TheStallSwitchStopsTheFlowUntilItIsOff) {
  RtspLinkSetReplay(File("video.264").c_str(), nullptr);
  RecordingSink sink;
  IMediaClient* client = Started(0, &sink);
  // The flow must be seen running first, or a client that never delivered would pass the stall
  // check.
  ASSERT_TRUE(sink.WaitFor([](const std::vector<Event>& ev) { return CountData(ev) > 3; }));
  RtspLinkSetStall(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a unit handed over already may land
  const size_t stalled = sink.DataCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sink.DataCount(), stalled);
  RtspLinkSetStall(0);
  // The count covers all units since the start, so a single new one after the switch is off ends
  // the wait.
  ASSERT_TRUE(sink.WaitFor([&](const std::vector<Event>& ev) { return CountData(ev) > stalled; }));
  client->Release();
}

TEST_F(MediaClientReplay, AudioCarriesItsRateInTheDescriptionAndItsBlocks) {
  RtspLinkSetReplay(nullptr, File("mulaw.wav").c_str());
  RecordingSink sink;
  // Stream 1 is the audio stream, and only the audio file is set for replay.
  IMediaClient* client = Started(1, &sink);
  ASSERT_TRUE(sink.WaitFor([](const std::vector<Event>& ev) { return CountData(ev) >= 2; }));
  client->Release();
  const auto events = sink.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1].kind, kMediaReady);
  EXPECT_EQ(events[1].stream, 1);
  EXPECT_NE(events[1].Text().find("PCMU/8000"), std::string::npos) << events[1].Text();
  EXPECT_EQ(events[2].kind, kMediaData);
  EXPECT_FALSE(events[2].data.empty());
}

TEST_F(MediaClientReplay, SourcesThatCannotServeTheStreamReportOpenFailed) {
  struct Case {
    const char* name;
    std::string file;
    int stream;
  };
  const Case cases[] = {
      {"missing file", File("none.264"), 0},
      {"not a stream", File("garbage.264"), 0},
      {"audio file for video", File("mulaw.wav"), 0},
      {"video file for audio", File("video.264"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is offered for video and for audio, so the stream number alone decides the
    // case: video.264 plays as stream 0 in the tests above and must fail here as stream 1.
    RtspLinkSetReplay(c.file.c_str(), c.file.c_str());
    RecordingSink sink;
    IMediaClient* client = Started(c.stream, &sink);
    ASSERT_TRUE(sink.WaitFor([](const std::vector<Event>& ev) { return !ev.empty(); }));
    client->Release();
    const auto events = sink.Events();
    // Exactly one event: neither a connected status nor a description may go with the failure.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, kMediaStatus);
    EXPECT_EQ(events[0].StatusCode(), kMediaStatusOpenFailed);
  }
}

TEST_F(MediaClientReplay, ReleaseInsideASinkCallEndsTheFlow) {
  RtspLinkSetReplay(File("video.264").c_str(), nullptr);
  RecordingSink sink;
  IMediaClient* client = Started(0, &sink);
  // Atomic because the hook sets it on the client's thread while the test's thread reads it.
  std::atomic<bool> released{false};
  sink.SetHook([&] {
    // The exchange lets only the first hook call release the client; a second Release would give
    // back a reference the test does not hold.
    if (!released.exchange(true)) client->Release();
  });
  // The flag is not among the recorded events; the wait sees it because the sink wakes its waiters
  // once more after the hook.
  ASSERT_TRUE(sink.WaitFor([&](const std::vector<Event>&) { return released.load(); }));
  // The flag is set before Release is called, so the wait can end while that call still runs. The
  // pause gives it time to finish before the count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const size_t after = sink.Events().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sink.Events().size(), after);
}

TEST(MediaClient, CallsOutsideTheirOrderAreRefused) {
  EXPECT_EQ(CreateRTSPClient(nullptr), E_POINTER);
  IMediaClient* client = nullptr;
  ASSERT_EQ(CreateRTSPClient(&client), S_OK);
  RecordingSink sink;
  // Streams 0 and 1 are the ones the other tests use; 2 is past the range.
  EXPECT_EQ(client->SetSink(2, &sink), E_INVALIDARG);
  EXPECT_EQ(client->Start(), E_FAIL);  // no URL
  EXPECT_EQ(client->Reserved(), E_NOTIMPL);
  // Starts as a non-null value so that the null check below proves QueryInterface cleared it.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(client->QueryInterface(IID_IUnknown, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // A new client holds one reference: AddRef makes it 2, and the two releases bring it to 1 and 0,
  // after which the pointer must not be used.
  EXPECT_EQ(client->AddRef(), 2u);
  EXPECT_EQ(client->Release(), 1u);
  EXPECT_EQ(client->Release(), 0u);
}

}  // namespace
