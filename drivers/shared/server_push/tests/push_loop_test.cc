// The shared server-push loop over both kinds of framing: common's length-announced parts (whole,
// damaged, too long, too big to take, audio among them) and the boundary reader's parts, through
// a device's real DeliverData and its gate, against scripted byte sources: runs of misses, a
// framing's own end, the part limit and the device's silence limit under a trickle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/multipart_reader.h"
#include "devbase/net_device.h"
#include "host/stand_in_host.h"
#include "netdev_test/fake_media.h"
#include "platform/module.h"
#include "stream_readers/multipart_frame.h"
#include "stream_readers/multipart_stream.h"
#include "test_driver/test_cam.h"

namespace {

using host::CallbackRecorder;
using server_push::PushLimits;
using server_push::PushStep;
using Clock = std::chrono::steady_clock;

// The loop hands an audio part's codec on unchanged, so this value must come back in the recorded
// frames.
constexpr CODEC_TYPE kAudioCodec = static_cast<CODEC_TYPE>(0x700);

// A length-announced framing as a driver's would be: common's reader, "audio/" parts as G.711
// audio, JPEG parts as pictures, any other type passed over, a reader error the end with 85.
class AnnouncedFraming final : public server_push::CAnnouncedFraming {
 public:
  explicit AnnouncedFraming(const netdev::MultipartOptions& options)
      : CAnnouncedFraming(options, 65536, 1000) {}

 private:
  // The parts set neither size nor rate, so the cases see the loop's own fallbacks for both.
  PushStep Classify(const netdev::MultipartPart& part) override {
    if (part.TypeIs("audio/")) return PushStep::Part({kAudioCodec, true, false, part.body});
    if (part.TypeIs("image/jpeg")) return PushStep::Part({CODEC_MJPEG, false, true, part.body});
    return PushStep::Passed();
  }
};

// A framing that ends the stream with its own status at once.
class EndingFraming final : public server_push::IPushFraming {
 public:
  // Reads nothing from the source, so a status of 91 can only have come through the step itself.
  PushStep Next(const server_push::ByteSource&, const std::atomic<int>&) override {
    return PushStep::End(91);
  }
};

// The leading line break and boundary let parts be joined by plain concatenation. Content-Length
// is taken from the body given, so even a damaged picture is framed correctly.
std::string Part(const std::string& type, const std::string& body) {
  return "\r\n--myboundary\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}
std::string Jpeg(int width, int height) { return netdev_test::BaselineJpeg(width, height, 900); }
std::string Damaged(std::string jpeg) {
  // Forty 0xFF bytes go into the middle, leaving the beginning and the end of the picture as they
  // were. The length announced by Part is computed afterwards and includes them.
  jpeg.insert(jpeg.size() / 2, std::string(40, '\xFF'));
  return jpeg;
}

// One read of the script: bytes, or a miss (nothing within the wait). Past its end every read
// yields nothing, as a closed connection does.
struct Read {
  // Empty means a miss, since the source then returns 0 bytes.
  std::string bytes;
  static Read Miss() { return {}; }
};

// The source keeps a reference to script and the pointer next, so both must outlive it. Each call
// uses up one whole entry and ignores the wait, which makes scripted misses return at once. An
// entry larger than the caller's buffer fails the test and is cut, so the copy stays within the
// buffer.
server_push::ByteSource Scripted(const std::vector<Read>& script, size_t* next) {
  return [&script, next](uint8_t* out, size_t size, uint32_t) -> size_t {
    if (*next >= script.size()) return 0;
    const std::string& r = script[(*next)++].bytes;
    EXPECT_LE(r.size(), size);
    std::memcpy(out, r.data(), std::min(size, r.size()));
    return std::min(size, r.size());
  };
}

// A camera that never stops sending and never finishes a picture: a byte each 20 ms.
size_t Trickle(uint8_t* out, size_t, uint32_t waitMs) {
  // Sleeps no longer than the wait it is given, so a wait the loop has shortened near its limit is
  // kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(waitMs, 20)));
  out[0] = 'x';
  return 1;
}

// One expected delivery, compared field by field with the recorded frame at the same position.
struct Want {
  CODEC_TYPE codec;
  uint32_t kind;
  int width, height, rate;
};

// Gives each test a device whose callbacks write to a recorder, and a video record with known
// starting values. Tests that run several cases share the one device, so each case has to clear
// the recorder, and reset the record where its expectations depend on it.
class PushLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    m_folder = std::filesystem::path(::testing::TempDir()) / ("push_loop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_folder);
    platform::SetHostFolder(m_folder.string() + "/");
    m_device.SetHostContext(m_rec.Context());
    m_device.SetHostCallbacks(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus);
    _tagVideoParams& video = *m_device.VideoParams();
    StoreVideoCodec(video, CODEC_MJPEG);
    StoreVideoSize(video, 320, 240);
    // The loop turns this into 10000000 / 400000 = 25, the rate in the expected frames unless a
    // case sets its own.
    video.vih.AvgTimePerFrame = 400000;  // 25 pictures a second
  }
  void TearDown() override {
    platform::SetHostFolder("");
    std::filesystem::remove_all(m_folder);
  }
  void ExpectFrames(const std::vector<Want>& want) {
    const auto frames = m_rec.Frames();
    // A wrong count leaves this helper before the loop could index past the recorded frames. It
    // returns from the helper only; the calling test goes on with its next checks.
    ASSERT_EQ(frames.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(frames[i].codec, want[i].codec);
      EXPECT_EQ(frames[i].kind, want[i].kind);
      EXPECT_EQ(frames[i].width, want[i].width);
      EXPECT_EQ(frames[i].height, want[i].height);
      EXPECT_EQ(frames[i].rate, want[i].rate);
    }
  }

  std::filesystem::path m_folder;
  // Declared before the device, so it is destroyed after it and stays valid for as long as the
  // device holds its context.
  CallbackRecorder m_rec;
  // No stream thread of its own runs: the loop is its stream.
  CTestCam m_device;
  // Stays 0 except in the test of the host's stop, so the other runs end by a status of their own.
  std::atomic<int> m_terminate{0};
};

TEST_F(PushLoop, LengthAnnouncedParts) {
  netdev::MultipartOptions small;
  // Room for the small test pictures, while the part of 5000 bytes in the cases goes over it and
  // makes the reader report an error.
  small.maxPartLength = 4096;
  const std::string audio(320, '\x7F');
  struct Case {
    const char* name;
    // Past its last entry a script yields misses, so a run that has not ended sooner ends by the
    // miss limit. In the case of four misses, a picture, four misses and a picture, the count
    // reaches 4, is cleared, reaches 4 again and is cleared again; only the misses after the
    // script bring it to 5.
    std::vector<Read> script;
    PushLimits limits;
    int status;
    // Audio rows show which size fallback was used. By default audio ahead of any picture has the
    // record's 320 x 240, and after a picture of 640 x 480 it has that size. With
    // audioSizeFromPictures the first one has 0 x 0 instead.
    std::vector<Want> frames;
    uint64_t damaged = 0;
    // The width left in the device's record after the run, which is that of the last picture
    // delivered: 176 after pictures 640, 1280 and 176 wide.
    int recordWidth = 320;
  } cases[] = {
      {"whole parts, each sized by its picture, then the camera closes",
       {{Part("image/jpeg", Jpeg(640, 480))},
        {Part("image/jpeg", Jpeg(1280, 720)) + Part("image/jpeg", Jpeg(176, 144))}},
       {},
       NETDEV_STATUS_NO_DATA,
       {{CODEC_MJPEG, FRAME_I, 640, 480, 25},
        {CODEC_MJPEG, FRAME_I, 1280, 720, 25},
        {CODEC_MJPEG, FRAME_I, 176, 144, 25}},
       0,
       176},
      {"a part split over many reads",
       {{Part("image/jpeg", Jpeg(640, 480)).substr(0, 10)},
        {Part("image/jpeg", Jpeg(640, 480)).substr(10, 300)},
        {Part("image/jpeg", Jpeg(640, 480)).substr(310)}},
       {},
       NETDEV_STATUS_NO_DATA,
       {{CODEC_MJPEG, FRAME_I, 640, 480, 25}},
       0,
       640},
      {"a damaged picture is counted and passed over",
       {{Part("image/jpeg", Damaged(Jpeg(640, 480))) + Part("image/jpeg", Jpeg(704, 576))}},
       {},
       NETDEV_STATUS_NO_DATA,
       {{CODEC_MJPEG, FRAME_I, 704, 576, 25}},
       1,
       704},
      {"a part longer than the framing takes ends the stream",
       {{Part("image/jpeg", Jpeg(640, 480)) + Part("image/jpeg", std::string(5000, 'j'))}},
       {},
       NETDEV_STATUS_NO_DATA,
       {{CODEC_MJPEG, FRAME_I, 640, 480, 25}},
       0,
       640},
      {"a picture too big for the host is passed over and leaves the record",
       {{Part("image/jpeg", Jpeg(40000, 40000)) + Part("image/jpeg", Jpeg(640, 480))}},
       {},
       NETDEV_STATUS_NO_DATA,
       {{CODEC_MJPEG, FRAME_I, 640, 480, 25}},
       0,
       640},
      {"audio carries the stream's size and the pictures' rate",
       {{Part("audio/basic", audio) + Part("image/jpeg", Jpeg(640, 480)) + Part("audio/basic", audio) +
         Part("text/plain", "t")}},
       {},
       NETDEV_STATUS_NO_DATA,
       {{kAudioCodec, FRAME_AUDIO, 320, 240, 25},
        {CODEC_MJPEG, FRAME_I, 640, 480, 25},
        {kAudioCodec, FRAME_AUDIO, 640, 480, 25}},
       0,
       640},
      {"audio carries the last picture's size (none before it) and a rate of its own",
       {{Part("audio/basic", audio) + Part("image/jpeg", Jpeg(640, 480)) + Part("audio/basic", audio)}},
       {.audioRate = 30, .audioSizeFromPictures = true},
       NETDEV_STATUS_NO_DATA,
       {{kAudioCodec, FRAME_AUDIO, 0, 0, 30},
        {CODEC_MJPEG, FRAME_I, 640, 480, 25},
        {kAudioCodec, FRAME_AUDIO, 640, 480, 30}},
       0,
       640},
      {"misses apart do not add up; five in a row end the stream",
       {Read::Miss(),
        Read::Miss(),
        Read::Miss(),
        Read::Miss(),
        {Part("image/jpeg", Jpeg(640, 480))},
        Read::Miss(),
        Read::Miss(),
        Read::Miss(),
        Read::Miss(),
        {Part("image/jpeg", Jpeg(704, 576))}},
       {},
       NETDEV_STATUS_NO_DATA,
       {{CODEC_MJPEG, FRAME_I, 640, 480, 25}, {CODEC_MJPEG, FRAME_I, 704, 576, 25}},
       0,
       704},
      {"with a miss limit of 1 the first miss ends the stream",
       {{Part("image/jpeg", Jpeg(640, 480))}, Read::Miss(), {Part("image/jpeg", Jpeg(704, 576))}},
       {.missLimit = 1},
       NETDEV_STATUS_NO_DATA,
       {{CODEC_MJPEG, FRAME_I, 640, 480, 25}},
       0,
       640},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_rec.Clear();
    // The case before has left its last picture's size in the record. Without this reset the audio
    // that comes ahead of a picture would not have the expected 320 x 240.
    StoreVideoSize(*m_device.VideoParams(), 320, 240);
    // A new framing for each case, so that no half-read part and no damage count carries over.
    AnnouncedFraming framing(small);
    size_t next = 0;
    EXPECT_EQ(
        server_push::DeliverPushParts(m_device, framing, Scripted(c.script, &next), m_terminate, c.limits),
        c.status);
    ExpectFrames(c.frames);
    EXPECT_EQ(framing.DamagedPictures(), c.damaged);
    EXPECT_EQ(m_device.VideoParams()->vih.bmiHeader.biWidth, c.recordWidth);
  }
}

TEST_F(PushLoop, AMissRunPausesBetweenItsMisses) {
  AnnouncedFraming framing({});
  // Named, not a temporary, because Scripted keeps a reference to it.
  const std::vector<Read> none;
  size_t next = 0;
  const auto start = Clock::now();
  // Passes no limits, so the test also holds the default miss limit to five.
  EXPECT_EQ(server_push::DeliverPushParts(m_device, framing, Scripted(none, &next), m_terminate),
            NETDEV_STATUS_NO_DATA);
  // Four pauses of 50 ms before the fifth miss.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
  // An empty script returns before it advances the index.
  EXPECT_EQ(next, 0u);
}

TEST_F(PushLoop, AFramingsOwnEndAndTheHostsStop) {
  EndingFraming ending;
  size_t next = 0;
  const std::vector<Read> none;
  EXPECT_EQ(server_push::DeliverPushParts(m_device, ending, Scripted(none, &next), m_terminate), 91);
  // Set before the call, so the loop is not entered and the framing is not asked. Its 91 must
  // therefore not appear, and the result is NETDEV_STATUS_OK.
  m_terminate = 1;
  EXPECT_EQ(server_push::DeliverPushParts(m_device, ending, Scripted(none, &next), m_terminate),
            NETDEV_STATUS_OK);
}

// A part that never ends, its bytes trickling: the silence limit of the device's pictures ends the
// stream, or, on a connection without pictures, the part's own limit.
TEST_F(PushLoop, ATrickleEndsAtTheSilenceLimitOrThePartLimit) {
  // Each row names in limitMs the limit that has to end the run. In the last row the silence limit
  // of 300 ms is the shorter one but must not count, because watchPictures is off; ending at 300
  // instead of 900 would fail the lower bound.
  struct Case {
    const char* name;
    uint32_t silenceMs;
    PushLimits limits;
    uint32_t limitMs;
  } cases[] = {
      {"the device's silence limit", 600, {}, 600},
      {"the part limit, sooner", 5000, {.partLimitMs = 600}, 600},
      {"the part limit of a connection without pictures",
       300,
       {.partLimitMs = 900, .watchPictures = false},
       900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_rec.Clear();
    // Set before the run, since the loop takes the device's picture watch as it starts.
    m_device.SetPictureSilenceLimit(c.silenceMs);
    AnnouncedFraming framing({});
    // The headers take 68 of these 80 characters, so 12 bytes of an announced 100000 are sent at
    // once. At one byte each 20 ms the limit of 900 ms lets only about 45 more through, so the
    // part cannot complete.
    const std::string head = Part("image/jpeg", std::string(100000, 'j')).substr(0, 80);
    size_t sent = 0;
    // Sends the head without delay and then trickles. Each read brings at least one byte until
    // time is up, so misses cannot add up to the limit and only the clock can end the run.
    const server_push::ByteSource source = [&](uint8_t* out, size_t size, uint32_t waitMs) -> size_t {
      if (sent < head.size()) {
        const size_t n = std::min(size, head.size() - sent);
        std::memcpy(out, head.data() + sent, n);
        sent += n;
        return n;
      }
      return Trickle(out, size, waitMs);
    };
    const auto start = Clock::now();
    EXPECT_EQ(server_push::DeliverPushParts(m_device, framing, source, m_terminate, c.limits),
              NETDEV_STATUS_NO_DATA);
    const auto took = Clock::now() - start;
    // Shows that the stream was not given up early, with 50 ms of tolerance.
    EXPECT_GE(took, std::chrono::milliseconds(c.limitMs - 50));
    // The limit and a read's wait of 20 ms, with room for a loaded machine.
    EXPECT_LT(took, std::chrono::milliseconds(c.limitMs + 2000));
    // The unfinished part must not reach the host, not even as a cut picture.
    EXPECT_EQ(m_rec.FrameCount(), 0u);
  }
  // Takes off the 300 ms the last row has left on the device.
  m_device.SetPictureSilenceLimit(platform::kInfinite);
}

// The boundary reader's loop (arecontvision_cam, lilin_cam) keeps its steps: misses, the size of
// an H.264 key part from its parameter set, and the record left alone by a picture too big.
TEST_F(PushLoop, BoundaryParts) {
  // The length is given because the literal starts with a zero byte; without it the string would
  // be empty. 640 x 368 differs from the record's 320 x 240, so frames of that size prove that the
  // parameter set was read.
  const std::string sps =
      std::string("\x00\x00\x00\x01", 4) + netdev_test::H264SequenceParameterSet(640, 368);
  // The low five bits of 0x65 are 5, a slice of an IDR picture; the parameter set stands ahead of
  // it in the same part.
  const std::string key = sps + std::string("\x00\x00\x00\x01\x65", 5) + std::string(300, '\x55');
  // The low five bits of 0x41 are 1, a slice of a non-IDR picture. It comes without a parameter
  // set, so its size has to be carried over from the key part.
  const std::string delta = std::string("\x00\x00\x00\x01\x41", 5) + std::string(200, '\x55');
  // These parts announce no length, so it takes the next boundary to end one. Scripts built from
  // this helper therefore finish with a bare boundary.
  auto jpegPart = [](const std::string& picture) {
    return "\r\n--fbdr\r\nContent-Type: image/jpeg\r\n\r\n" + picture;
  };
  // A part and the boundary after it, which ends it.
  auto whole = [](const std::string& picture) {
    return "Content-Type: image/jpeg\r\n\r\n" + picture + "\r\n--fbdr\r\n";
  };
  // The parameter key hides the string of the same name; here it only picks the letter that ends
  // the content type.
  auto h264Part = [](const std::string& data, bool key) {
    return "\r\n--fbdr\r\nContent-Type: video/H.264" + std::string(key ? "I" : "P") + "\r\n\r\n" + data;
  };
  struct Case {
    const char* name;
    CODEC_TYPE codec;
    // The first case spreads nine misses over the run, three between one picture and the next, and
    // still expects all four pictures.
    std::vector<Read> script;
    std::vector<Want> frames;
    int recordWidth;
  } cases[] = {
      {"misses apart do not add up",
       CODEC_MJPEG,
       {{"\r\n--fbdr\r\n" + whole(Jpeg(640, 480))},
        Read::Miss(),
        Read::Miss(),
        Read::Miss(),
        {whole(Jpeg(704, 576))},
        Read::Miss(),
        Read::Miss(),
        Read::Miss(),
        {whole(Jpeg(176, 144))},
        Read::Miss(),
        Read::Miss(),
        Read::Miss(),
        {whole(Jpeg(352, 288))}},
       {{CODEC_MJPEG, FRAME_I, 640, 480, 25},
        {CODEC_MJPEG, FRAME_I, 704, 576, 25},
        {CODEC_MJPEG, FRAME_I, 176, 144, 25},
        {CODEC_MJPEG, FRAME_I, 352, 288, 25}},
       352},
      {"a picture too big for the host is passed over and leaves the record",
       CODEC_MJPEG,
       {{jpegPart(Jpeg(640, 480)) + jpegPart(Jpeg(40000, 40000)) + "\r\n--fbdr\r\n"}},
       {{CODEC_MJPEG, FRAME_I, 640, 480, 25}},
       640},
      {"an H.264 key part is sized by its parameter set, the next part keeps the size",
       CODEC_H264,
       {{h264Part(key, true) + h264Part(delta, false) + "\r\n--fbdr\r\n"}},
       {{CODEC_H264, FRAME_I, 640, 368, 25}, {CODEC_H264, FRAME_P, 640, 368, 25}},
       640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_rec.Clear();
    // The H.264 case needs a record of its own codec, and the size goes back to 320 x 240 so that
    // each case has to change it by its own pictures.
    StoreVideoCodec(*m_device.VideoParams(), c.codec);
    StoreVideoSize(*m_device.VideoParams(), 320, 240);
    // New for each case, since the reader holds what is left of an unfinished part.
    stream_readers::CMultipartFrameReader reader(stream_readers::kArecontMultipart);
    size_t next = 0;
    EXPECT_EQ(stream_readers::DeliverMultipartParts(m_device, reader, Scripted(c.script, &next), m_terminate),
              NETDEV_STATUS_NO_DATA);
    ExpectFrames(c.frames);
    EXPECT_EQ(m_device.VideoParams()->vih.bmiHeader.biWidth, c.recordWidth);
  }
}

}  // namespace
