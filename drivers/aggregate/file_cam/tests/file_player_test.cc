// file_cam's player over recordings made with ffmpeg at test time, and over a screen of an X
// server of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "file_cam_test_util.h"
#include "file_player.h"
#include "media_format.h"

namespace {

using namespace file_cam_test;

// One sample copied out of the player, so the checks can run after the sample itself is released.
// In these tests stream 0 is video and stream 1 audio, and start counts units of 100 ns.
struct Got {
  int stream;
  std::vector<uint8_t> bytes;
  REFERENCE_TIME start;
  bool sync;
};

// The player's samples, as the frame loop takes them, until enough(samples) holds or the deadline
// passed.
template <class Enough>
std::vector<Got> TakeUntil(IFilePlayer* player, Enough enough, int deadlineMs = 30000) {
  std::vector<Got> out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
  // enough is asked before each take, so a condition that already holds takes nothing. The
  // deadline is looked at only between calls, so the loop can overrun it by one wait of
  // GetNextSample.
  while (!enough(out) && std::chrono::steady_clock::now() < end) {
    int stream = -1;
    IMediaSample* s = nullptr;
    // A failure counts as "nothing yet" and is tried again until the deadline. The result can
    // therefore be shorter than wanted, and callers that index into it check its size first.
    if (FAILED(player->GetNextSample(&stream, &s, 1000))) continue;
    BYTE* data = nullptr;
    s->GetPointer(&data);
    REFERENCE_TIME start = 0, stop = 0;
    s->GetTime(&start, &stop);
    // The bytes are copied here because the data pointer is the sample's and must not be used
    // after Release. IsSyncPoint answers no with S_FALSE, which is also a success code, so only a
    // comparison with S_OK tells the two apart.
    out.push_back({stream, std::vector<uint8_t>(data, data + s->GetActualDataLength()), start, s->IsSyncPoint() == S_OK});
    s->Release();
  }
  return out;
}
// One sample is added per round, so this gives exactly count samples, or fewer when the deadline
// passes first.
std::vector<Got> Take(IFilePlayer* player, size_t count, int deadlineMs = 30000) {
  return TakeUntil(player, [count](const std::vector<Got>& g) { return g.size() >= count; }, deadlineMs);
}

// Accepts the four-byte and the three-byte start code of H.264 and HEVC byte streams. The sizes
// are compared with ">", so a start code with nothing after it does not pass.
bool StartsWithStartCode(const std::vector<uint8_t>& b) {
  return (b.size() > 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1) ||
         (b.size() > 3 && b[0] == 0 && b[1] == 0 && b[2] == 1);
}

// Gives each test an empty folder and a player with nothing opened. Tests that go through a table
// of sources create a player per case instead and leave this one idle.
class FilePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.Path().empty());
    ASSERT_EQ(CreateFilePlayer(&player), S_OK);
  }
  // This runs even when SetUp failed, hence the null check. A count of 0 from Release shows that
  // the test and the player's own threads left no reference behind. The folder is a member and
  // goes only after this, so the player is gone before its files are.
  void TearDown() override {
    if (player) {
      EXPECT_EQ(player->Release(), 0u);
    }
  }
  // EXPECT rather than ASSERT, since ASSERT can only return from a void function. After a failed
  // recording the path still comes back, and the Open that follows reports the failure too.
  std::string Make(Recording kind, const std::string& name) {
    const std::string path = folder.Path() + name;
    EXPECT_TRUE(MakeRecording(kind, path));
    return path;
  }
  TempFolder folder;
  IFilePlayer* player = nullptr;
};

TEST_F(FilePlayerTest, RecordingMediaTypesAreVideoInfoAndMulawBlocks) {
  struct Case {
    const char* name;
    Recording kind;
    DWORD fourcc;
    LONG width, height;
    bool audio;  // a mu-law audio type; silence stands in when the file has no audio
  } cases[] = {
      {"h264_aac.qve", Recording::kH264WithAac, MakeFourCC('H', '2', '6', '4'), 320, 240, true},
      {"h264.qve", Recording::kH264Only, MakeFourCC('H', '2', '6', '4'), 352, 288, true},
      {"hevc.qve", Recording::kHevc, MakeFourCC('H', 'E', 'V', 'C'), 320, 240, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IFilePlayer* p = nullptr;
    ASSERT_EQ(CreateFilePlayer(&p), S_OK);
    // The second argument of Open asks for audio; with 0 the player offers none, as
    // WithoutTheAudioFlagThereIsNoAudio checks.
    ASSERT_EQ(p->Open(Make(c.kind, c.name).c_str(), 1), S_OK);
    AM_MEDIA_TYPE t{};
    ASSERT_EQ(p->GetVideoMediaType(&t), S_OK);
    EXPECT_EQ(t.majortype, MEDIATYPE_Video);
    EXPECT_EQ(t.subtype, FourCCSubtype(c.fourcc));
    EXPECT_EQ(t.formattype, FORMAT_VideoInfo);
    // Strictly greater, because the bytes past the header are read below as the decoder
    // configuration. ASSERT stops the test before a short block could be read past its end.
    ASSERT_GT(t.cbFormat, sizeof(VIDEOINFOHEADER));
    VIDEOINFOHEADER vih;
    // pbFormat is a plain byte pointer, so the header is copied into a local structure instead of
    // being read through a cast.
    std::memcpy(&vih, t.pbFormat, sizeof vih);
    EXPECT_EQ(vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(vih.bmiHeader.biHeight, c.height);
    EXPECT_EQ(vih.bmiHeader.biCompression, c.fourcc);
    // The decoder configuration after the structure, in the form the samples carry.
    const std::vector<uint8_t> extra(t.pbFormat + sizeof vih, t.pbFormat + t.cbFormat);
    EXPECT_TRUE(StartsWithStartCode(extra));

    GUID formatType{};
    ULONG size = 0;
    BYTE* block = nullptr;
    ASSERT_EQ(p->GetAudioFormat(&formatType, &size, &block), S_OK);
    // Expected true in all three cases: the two recordings without sound must offer the same
    // mu-law format as the one with AAC.
    ASSERT_EQ(formatType == FORMAT_WaveFormatEx, c.audio);
    ASSERT_EQ(size, sizeof(WAVEFORMATEX));
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, block, sizeof wfx);
    EXPECT_EQ(wfx.wFormatTag, WAVE_FORMAT_MULAW);
    EXPECT_EQ(wfx.nChannels, 1);
    EXPECT_EQ(wfx.nSamplesPerSec, 44100u);
    EXPECT_EQ(wfx.wBitsPerSample, 8);
    EXPECT_EQ(p->Release(), 0u);
  }
}

// The subtype names the file's codec, whichever it is, and the header carries the file's rate.
TEST_F(FilePlayerTest, EachCodecKeepsItsOwnSubtypeAndTheFilesFrameInterval) {
  struct Case {
    const char* name;
    Recording kind;
    DWORD fourcc;
    // The frame interval in units of 100 ns, rounded to the nearest: 10000000 / 15 = 666666.67
    // gives 666667, and 12.5 frames a second give 800000.
    REFERENCE_TIME interval;
  } cases[] = {
      {"mjpeg.qve", Recording::kMjpeg, MakeFourCC('M', 'J', 'P', 'G'), 666667},
      {"mpeg4.qve", Recording::kMpeg4At20, MakeFourCC('M', 'P', '4', 'V'), 500000},
      {"h264.qve", Recording::kH264At12_5, MakeFourCC('H', '2', '6', '4'), 800000},
      {"hevc.qve", Recording::kHevcAt15, MakeFourCC('H', 'E', 'V', 'C'), 666667},
      {"mpeg2.qve", Recording::kMpeg2, MakeFourCC('m', 'p', 'g', '2'), 400000},  // its AVI code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IFilePlayer* p = nullptr;
    ASSERT_EQ(CreateFilePlayer(&p), S_OK);
    ASSERT_EQ(p->Open(Make(c.kind, c.name).c_str(), 0), S_OK);
    AM_MEDIA_TYPE t{};
    ASSERT_EQ(p->GetVideoMediaType(&t), S_OK);
    EXPECT_EQ(t.subtype, FourCCSubtype(c.fourcc));
    // Here the header alone is enough, unlike in the test above: no decoder configuration is
    // demanded of these codecs.
    ASSERT_GE(t.cbFormat, sizeof(VIDEOINFOHEADER));
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, t.pbFormat, sizeof vih);
    EXPECT_EQ(vih.AvgTimePerFrame, c.interval);
    EXPECT_EQ(vih.bmiHeader.biCompression, c.fourcc);
    EXPECT_EQ(p->Release(), 0u);
  }
}

TEST_F(FilePlayerTest, WithoutTheAudioFlagThereIsNoAudio) {
  ASSERT_EQ(player->Open(Make(Recording::kH264WithAac, "a.qve").c_str(), 0), S_OK);
  // Set beforehand to the value that must not come back, so a call that left the variable
  // untouched would fail the check. The null size and block pointers also show that a caller may
  // ask for the format type alone.
  GUID formatType = FORMAT_WaveFormatEx;
  player->GetAudioFormat(&formatType, nullptr, nullptr);
  EXPECT_NE(formatType, FORMAT_WaveFormatEx);
  for (const Got& g : Take(player, 20)) EXPECT_EQ(g.stream, 0);
}

TEST_F(FilePlayerTest, SamplesCarryTimesSyncPointsAndMulawAudio) {
  struct Case {
    const char* name;
    Recording kind;
    bool silence;
  } cases[] = {{"with_audio.qve", Recording::kH264WithAac, false}, {"silent.qve", Recording::kH264Only, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IFilePlayer* p = nullptr;
    ASSERT_EQ(CreateFilePlayer(&p), S_OK);
    ASSERT_EQ(p->Open(Make(c.kind, c.name).c_str(), 1), S_OK);
    // Within the first half second of the file, before it plays again.
    const std::vector<Got> got = TakeUntil(p, [](const std::vector<Got>& g) {
      size_t v = 0;
      // Only video samples count towards the 12; the audio that arrives meanwhile is kept as well,
      // however much it is.
      for (const Got& x : g) v += x.stream == 0;
      return v >= 12;
    });
    std::vector<const Got*> video, audio;
    for (const Got& g : got) (g.stream == 0 ? video : audio).push_back(&g);
    ASSERT_GE(video.size(), 12u);
    ASSERT_GE(audio.size(), 2u);
    EXPECT_TRUE(video[0]->sync);
    EXPECT_EQ(video[0]->start, 0);
    // Key frames every 10 frames of 40 ms; the others are not sync points.
    for (size_t i = 0; i < 12; ++i) {
      // Frames 0 and 10 are the sync points among the 12, and frame 11 starts at 11 * 400000 =
      // 4400000, which is 440 ms.
      EXPECT_EQ(video[i]->sync, i % 10 == 0) << i;
      EXPECT_EQ(video[i]->start, static_cast<REFERENCE_TIME>(i) * 400000) << i;
      EXPECT_TRUE(StartsWithStartCode(video[i]->bytes)) << i;
    }
    // Starts below the first possible time, so an audio sample at 0 passes; after that each start
    // must be strictly later than the one before.
    REFERENCE_TIME last = -1;
    for (const Got* a : audio) {
      EXPECT_GT(a->start, last);
      last = a->start;
      if (c.silence) {
        for (uint8_t b : a->bytes) ASSERT_EQ(b, 0xFF);  // mu-law of 0
      }
    }
    if (!c.silence) {
      // A tone is not silence.
      size_t loud = 0;
      // Mu-law has two codes for zero, 0xFF and 0x7F, so neither counts as sound.
      for (const Got* a : audio)
        for (uint8_t b : a->bytes) loud += (b != 0xFF && b != 0x7F);
      EXPECT_GT(loud, 0u);
    }
    EXPECT_EQ(p->Release(), 0u);
  }
}

TEST_F(FilePlayerTest, PlaysAgainFromTheStartAfterTheEnd) {
  ASSERT_EQ(player->Open(Make(Recording::kShortH264, "short.qve").c_str(), 0), S_OK);
  // Twelve samples cover two whole rounds of five frames and the first two frames of a third, so
  // the jump back to the start is seen twice.
  const std::vector<Got> got = Take(player, 12);
  ASSERT_EQ(got.size(), 12u);
  std::vector<REFERENCE_TIME> starts, expected;
  for (const Got& g : got) starts.push_back(g.start);
  // Each round after the last: five frames of 100 ms make a round of 500 ms.
  for (REFERENCE_TIME i = 0; i < 12; ++i) expected.push_back(i * 1000000);
  EXPECT_EQ(starts, expected);
  // Samples 5 and 10 open the second and third round, at 5000000 and 10000000. They must be sync
  // points for a decoder to go on from there, and the same bytes as sample 0 show that the file
  // really began again.
  EXPECT_TRUE(got[5].sync);
  EXPECT_TRUE(got[10].sync);
  EXPECT_EQ(got[5].bytes, got[0].bytes);
}

TEST_F(FilePlayerTest, VideoSamplesComeBeforeAudioSamples) {
  ASSERT_EQ(player->Open(Make(Recording::kH264WithAac, "a.qve").c_str(), 1), S_OK);
  ASSERT_EQ(player->Stop(), S_OK);  // the source adds nothing more
  // Samples queued before Stop are still handed out, so they are drained until 1500 ms bring none.
  // Without this the recording's own samples would mix with the four made below.
  while (!Take(player, 1, 1500).empty()) {
  }
  // QueueSample is called on the concrete class, to put samples in a known order without a source.
  auto* queue = static_cast<CFilePlayer*>(player);
  const uint8_t a1 = 1, v1 = 2, a2 = 3, v2 = 4;
  // Audio and video are queued in turn, audio first: a1, v1, a2, v2. Each sample is one byte that
  // identifies it.
  for (auto [stream, byte] : {std::pair{1, a1}, {0, v1}, {1, a2}, {0, v2}}) {
    IMediaSample* s = NewMediaSample(&byte, 1, 0, 0, true);
    ASSERT_EQ(queue->QueueSample(stream, s), S_OK);
    // The test gives up its own reference at once; the sample lives on through the one the queue
    // holds.
    s->Release();
  }
  const std::vector<Got> got = Take(player, 4);
  ASSERT_EQ(got.size(), 4u);
  const std::vector<std::pair<int, uint8_t>> order = {{got[0].stream, got[0].bytes[0]},
                                                      {got[1].stream, got[1].bytes[0]},
                                                      {got[2].stream, got[2].bytes[0]},
                                                      {got[3].stream, got[3].bytes[0]}};
  // All video comes before any audio, and within each stream the order of queueing is kept.
  const std::vector<std::pair<int, uint8_t>> expected = {{0, v1}, {0, v2}, {1, a1}, {1, a2}};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(queue->QueueSample(2, nullptr), E_FAIL);
  IMediaSample* s = NewMediaSample(&a1, 1, 0, 0, true);
  // A valid sample this time, so it is the stream number 2 alone that gets it refused. The refused
  // sample still belongs to the test, which releases it.
  EXPECT_EQ(queue->QueueSample(2, s), E_FAIL);
  s->Release();
}

TEST_F(FilePlayerTest, OpeningTheSameNameInAnyCaseKeepsTheSource) {
  const std::string path = Make(Recording::kH264Only, "Same.qve");
  ASSERT_EQ(player->Open(path.c_str(), 0), S_OK);
  ASSERT_EQ(player->Stop(), S_OK);
  while (!Take(player, 1, 1500).empty()) {
  }
  // A byte that no recording would produce as a sample. With the source stopped and the queue
  // drained, it is the only thing waiting, so getting it back after the second Open shows that the
  // queue was kept.
  const uint8_t marker = 42;
  IMediaSample* s = NewMediaSample(&marker, 1, 0, 0, true);
  static_cast<CFilePlayer*>(player)->QueueSample(0, s);
  s->Release();
  std::string upper = path;
  // Only the file name, the last 8 characters, changes case; the folder part stays as it was.
  upper.replace(upper.size() - 8, 8, "SAME.QVE");
  EXPECT_EQ(player->Open(upper.c_str(), 0), S_OK);  // no file of that name: not opened at all
  const std::vector<Got> got = Take(player, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, std::vector<uint8_t>{marker});
}

TEST_F(FilePlayerTest, ASourceThatDoesNotOpenFailsAndPlaysNothing) {
  // Four ways to fail: 4096 bytes that are no media file, an empty file, a name with no file, and
  // the first 200 bytes of a real recording, which begin correctly but hold no complete file.
  WriteText(folder.Path() + "broken.qve", std::string(4096, 'x'));
  WriteText(folder.Path() + "truncated.qve", "");
  ASSERT_TRUE(MakeRecording(Recording::kH264Only, folder.Path() + "whole.qve"));
  {
    std::ifstream in(folder.Path() + "whole.qve", std::ios::binary);
    std::string head(200, '\0');
    in.read(head.data(), 200);
    WriteText(folder.Path() + "head_only.qve", head);
  }
  for (const char* name : {"broken.qve", "truncated.qve", "missing.qve", "head_only.qve"}) {
    SCOPED_TRACE(name);
    IFilePlayer* p = nullptr;
    ASSERT_EQ(CreateFilePlayer(&p), S_OK);
    EXPECT_TRUE(FAILED(p->Open((folder.Path() + name).c_str(), 1)));
    AM_MEDIA_TYPE t{};
    // The result is not looked at: t starts zeroed, and what matters is that no format block is
    // reported after a failed Open.
    p->GetVideoMediaType(&t);
    EXPECT_EQ(t.cbFormat, 0u);
    int stream;
    IMediaSample* s = nullptr;
    // E_FAIL, not merely some failure: the same code as for a player that never opened anything,
    // as the last check of this test shows.
    EXPECT_EQ(p->GetNextSample(&stream, &s, 10), E_FAIL);
    EXPECT_EQ(p->Release(), 0u);
  }
  int stream;
  IMediaSample* s = nullptr;
  EXPECT_EQ(player->GetNextSample(&stream, &s, 10), E_FAIL);  // nothing opened yet
}

TEST(FilePlayerScreen, SourceNamesAndRates) {
  // The prefix is matched in any case and must include the last underscore. A rate that is
  // missing, not a number, zero or negative becomes 1, and 99999 is cut to 120. Names that are no
  // screen source also give the rate 1.
  struct Case {
    const char* name;
    bool screen;
    int rate;
  } cases[] = {
      {"Screen_FPS_1", true, 1},   {"Screen_FPS_10", true, 10}, {"screen_fps_5", true, 5},
      {"SCREEN_FPS_3", true, 3},   {"Screen_FPS_", true, 1},    {"Screen_FPS_x", true, 1},
      {"Screen_FPS_0", true, 1},   {"Screen_FPS_-4", true, 1},  {"Screen_FPS_99999", true, 120},
      {"Screen_FPS", false, 1},    {"a.qve", false, 1},         {"", false, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsScreenSource(c.name), c.screen) << c.name;
    EXPECT_EQ(ScreenSourceRate(c.name), c.rate) << c.name;
  }
  EXPECT_FALSE(IsScreenSource(nullptr));
}

TEST(FilePlayerScreen, GrabsTheScreenAsH264AtTheSourcesRate) {
  XServer x;
  if (!x.Running()) GTEST_SKIP() << "no X server for the screen source: " << x.WhyNot();
  IFilePlayer* player = nullptr;
  ASSERT_EQ(CreateFilePlayer(&player), S_OK);
  // Five frames a second make an interval of 10000000 / 5 = 2000000. Audio is asked for as well,
  // to show below that a screen source still offers none.
  ASSERT_EQ(player->Open("screen_fps_5", 1), S_OK);
  AM_MEDIA_TYPE t{};
  player->GetVideoMediaType(&t);
  EXPECT_EQ(t.subtype, FourCCSubtype(MakeFourCC('H', '2', '6', '4')));
  ASSERT_GT(t.cbFormat, sizeof(VIDEOINFOHEADER));
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, t.pbFormat, sizeof vih);
  EXPECT_EQ(vih.bmiHeader.biWidth, 320);
  EXPECT_EQ(vih.bmiHeader.biHeight, 240);
  EXPECT_EQ(vih.AvgTimePerFrame, 2000000);
  GUID formatType = FORMAT_WaveFormatEx;
  player->GetAudioFormat(&formatType, nullptr, nullptr);
  EXPECT_NE(formatType, FORMAT_WaveFormatEx);  // no audio in a screen capture

  const std::vector<Got> got = Take(player, 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0].sync);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].stream, 0);
    // The starts are exact multiples of the interval, so the fourth sample is at 6000000 however
    // late the grab itself came.
    EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * 2000000) << i;
    EXPECT_TRUE(StartsWithStartCode(got[i].bytes)) << i;
  }
  // Released before x goes out of scope, so the player no longer needs the X server when that
  // ends.
  EXPECT_EQ(player->Release(), 0u);
}

}  // namespace
