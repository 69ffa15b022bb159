// acti_cam as the host loads it, against the fake ACTi camera on loopback: identification with the
// login in the query, the stream settings of both families and the channel, the 128-byte login and
// the 12-byte-header stream (every frame type, skipped and bad headers), and the image values.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "fake_acti_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/fake_media.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/record_reader.h"

namespace {

using fakes::ActiCamera;
using fakes::ActiConfig;
using fakes::ActiFrame;
using fakes::ActiHeader;
using host::CallbackRecorder;

// Loads the built driver library and drives its interfaces against a fake camera running in the
// test process. A test describes the camera in an ActiConfig, then Connect queries it over HTTP
// and fills the video and audio records. StartRecieve opens the stream, whose frames and statuses
// reach a CallbackRecorder, and Stop ends it. Camera and recorder are declared before the source
// and must stay alive until Stop has returned. The host folder is shared by the whole run and is
// set up before the first test.
class HostFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
// The initializer registers the environment before the tests run. The test framework owns and
// deletes the object, so this pointer must not be deleted.
[[maybe_unused]] HostFolderEnv* const g_env =
    static_cast<HostFolderEnv*>(::testing::AddGlobalTestEnvironment(new HostFolderEnv));

// Bitstreams made with ffmpeg's test source (the iCanTek fake's fixtures).
std::string Fixture(const std::string& name) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
  // not a failure at this point.
  std::ifstream in(std::string(NETDEV_SOURCE_DIR) + "/tests/support/media/icantek/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The library is loaded anew for each test. Connect and Start hand out one reference to the
// source, which the test has to give back through Stop.
class ActiWire : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without the library.
  void SetUp() override { ASSERT_TRUE(lib.Load(host::BinFolder() + "acti_cam.so")) << lib.Error(); }
  // A null model is passed on as a null pointer, which is not the same as an empty text. User and
  // password are taken by value because the interface wants writable buffers; these buffers end
  // with this call. The checks are non-fatal, since a function that returns a value cannot use the
  // ASSERT forms.
  IQVNetDevSrcCtrl* Connect(ActiCamera& camera, CallbackRecorder& rec, const char* model = nullptr, int audio = 1,
                            std::string user = "Admin", std::string password = "570938") {
    auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    EXPECT_NE(src, nullptr);
    char address[] = "127.0.0.1";
    std::string modelText = model ? model : "";
    // The audio switch is set before Connect, so it is in force before any stream can start.
    src->SetAudio(audio);
    EXPECT_EQ(src->Connect(rec.Context(), address, 1, camera.Port(), user.data(), password.data(), 1, CODEC_UNKNOWN,
                           model ? modelText.data() : nullptr),
              S_OK);
    return src;
  }
  // The callbacks are static functions and find their recorder through the context already given
  // to Connect.
  IQVNetDevSrcCtrl* Start(ActiCamera& camera, CallbackRecorder& rec, int audio = 1) {
    auto* src = Connect(camera, rec, nullptr, audio);
    EXPECT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    return src;
  }
  // Disconnect comes first, because callbacks may still arrive until it returns; only then is the
  // recorder marked as stopped. Release must return 0, so every other interface taken from the
  // source has to be released before this call.
  static void Stop(IQVNetDevSrcCtrl* src, CallbackRecorder& rec) {
    src->Disconnect();
    rec.MarkStopped();
    EXPECT_EQ(src->Release(), 0u);
    // The message is evaluated only when the check fails, so front is not called on an empty list.
    EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
  }
  // The returned interface holds a reference of its own, which the caller must release before
  // Stop.
  template <class I>
  static I* As(IQVNetDevSrcCtrl* src, REFIID iid) {
    I* p = nullptr;
    EXPECT_EQ(src->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
    return p;
  }
  // The opening bytes are sent once after the login, and the repeated bytes follow over and over.
  static ActiConfig Streaming(std::string opening, std::string repeated = "") {
    ActiConfig c;
    c.opening = std::move(opening);
    c.repeated = std::move(repeated);
    return c;
  }
  host::DriverLibrary lib;
};

TEST_F(ActiWire, IdentificationByTheSystemInfo) {
  // The value 1 for a refused login is a success code to the SUCCEEDED macro, so a caller has to
  // compare with S_OK. A camera of another company fails the call and still has its model text
  // written.
  struct Case {
    const char* name;
    std::string reply;
    int status;
    std::string user, password;
    HRESULT result;
    const char* model;
  } cases[] = {
      {"ACTi camera, the password percent-encoded", "Production ID = ACM4200-05\r\nCompany Name = ACTi\r\n", 200, "u",
       "a&b", S_OK, "ACTi - ACM4200"},
      {"refused", "ERROR: Authentication failed\r\n", 200, "u", "p", 1, "unchanged"},
      {"AMU", "Production ID = AMU5-1\r\nCompany Name = Dentec\r\n", 200, "u", "p", S_OK, "Dentec - Dentec A Series"},
      {"another company: the text, and a failure", "Production ID = X1-1\r\nCompany Name = Other\r\n", 200, "u", "p",
       E_FAIL, "ACTi - X1"},
      {"no production id", "Company Name = ACTi\r\n", 200, "u", "p", E_FAIL, "unchanged"},
      {"another status", "Production ID = ACM4200\r\nCompany Name = ACTi\r\n", 403, "u", "p", E_FAIL, "unchanged"},
      {"no user: the INI's factory login", "Production ID = ACM1\r\nCompany Name = ACTi\r\n", 200, "", "", S_OK,
       "ACTi - ACM1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActiConfig config;
    config.systemInfo = c.reply;
    config.status = c.status;
    ActiCamera camera(config);
    auto* create = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
    // The preset text shows whether the driver wrote to the buffer at all. Its 64 bytes hold the
    // longest text of 63 characters and the terminator.
    char address[] = "127.0.0.1", model[64] = "unchanged";
    std::string user = c.user, password = c.password;
    EXPECT_EQ(create->CheckIPCamModel(address, camera.Port(), user.data(), password.data(), model), c.result);
    EXPECT_STREQ(model, c.model);
    const auto requests = camera.Requests();
    // One query settles the matter, even when it is refused or answered with another status.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    // Only two rows check the query: the one without a user, and the one whose password would end
    // its parameter early if the ampersand were not sent as %26.
    if (c.user.empty()) {
      EXPECT_EQ(requests[0].query, "USER=Admin&PWD=570938&SYSTEM_INFO");
    } else if (c.password == "a&b") {
      EXPECT_EQ(requests[0].query, "USER=u&PWD=a%26b&SYSTEM_INFO");
    }
    create->Release();
  }
}

TEST_F(ActiWire, StreamSettingsOfBothFamiliesAndTheChannel) {
  // A width of 0 means the row does not check it. The width 352 does not appear in the system
  // information of its rows: that family reads its size from VIDEO_STATUS.
  struct Case {
    const char* name;
    const char* model;
    std::string systemInfo;
    CODEC_TYPE codec;
    int width;
    const char* portQuery;
  } cases[] = {
      {"TCM without an encoder: H.264", "ACTi - TCM4301",
       "Production ID = TCM4301\r\nCompany Name = ACTi\r\nVIDEO_RESOLUTION_CURRENT = N1280x720;N640x480\r\n", CODEC_H264,
       1280, "USER=Admin&PWD=570938&PORT_VIDEO"},
      {"TCD with MJPEG", "ACTi - TCD2100", "Production ID = TCD2100\r\nCompany Name = ACTi\r\nENCODER_CURRENT = MJPG\r\n",
       CODEC_MJPEG, 0, "USER=Admin&PWD=570938&PORT_VIDEO"},
      {"MPEG-4 family, channel 3", "ACTi - ACD2100(Channel3)", "Production ID = ACD2100\r\nCompany Name = ACTi\r\n",
       CODEC_MPEG4, 352, "USER=Admin&PWD=570938&CHANNEL=3&PORT_VIDEO"},
      {"channel 0 sends none", "ACTi - ACD2100(Channel0)", "Production ID = ACD2100\r\nCompany Name = ACTi\r\n",
       CODEC_MPEG4, 352, "USER=Admin&PWD=570938&PORT_VIDEO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActiConfig config;
    config.systemInfo = c.systemInfo;
    ActiCamera camera(config);
    CallbackRecorder rec;
    auto* src = Connect(camera, rec, c.model);
    EXPECT_EQ(src->GetVideoParams()->codec, c.codec);
    if (c.width) {
      EXPECT_EQ(src->GetVideoParams()->vih.bmiHeader.biWidth, c.width);
    }
    // The port given to Connect is the HTTP port; the record must hold the one the camera named
    // for its stream.
    EXPECT_EQ(src->GetVideoParams()->port, camera.StreamPort());
    EXPECT_EQ(src->GetAudioParams()->codec, CODEC_AUDIO_PCM);
    EXPECT_EQ(src->GetAudioParams()->wfx.nSamplesPerSec, 8000u);
    EXPECT_EQ(src->GetAudioParams()->wfx.wBitsPerSample, 16);
    // Connect sends several queries, and the test asks only that this one is among them, in any
    // position.
    bool asked = false;
    for (const auto& r : camera.Requests()) asked = asked || r.query == c.portQuery;
    EXPECT_TRUE(asked);
    // The frame time counts units of 100 nanoseconds: 15 frames a second give 10000000 / 15 =
    // 666666, rounded down.
    if (c.codec == CODEC_MPEG4) {
      EXPECT_EQ(src->GetVideoParams()->vih.AvgTimePerFrame, 10000000 / 15);
    }
    Stop(src, rec);
  }
  // A refused VIDEO_STATUS keeps the family's codec, reads no size, sets no audio.
  ActiConfig config;
  config.videoStatus = "ERROR\r\n";
  ActiCamera camera(config);
  CallbackRecorder rec;
  auto* src = Connect(camera, rec);
  EXPECT_EQ(src->GetVideoParams()->codec, CODEC_MPEG4);
  EXPECT_NE(src->GetAudioParams()->codec, CODEC_AUDIO_PCM);
  // The refusal also leaves the camera's stream port out of the record.
  EXPECT_NE(src->GetVideoParams()->port, camera.StreamPort());
  Stop(src, rec);
}

// A model text longer than the base's model field reads the settings of the family its short text
// names.
TEST_F(ActiWire, ALongModelTextChoosesWhatItsShortTextChooses) {
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("acti_cam");
  for (const char* text : {row.shortText, row.longText}) {
    SCOPED_TRACE(text);
    ActiConfig config;
    // This reply carries the size and no encoder. A text that led to the MPEG-4 family would give
    // another codec, so the checks below tell the two families apart.
    config.systemInfo =
        "Production ID = TCM4301\r\nCompany Name = ACTi\r\nVIDEO_RESOLUTION_CURRENT = N1280x720;N640x480\r\n";
    ActiCamera camera(config);
    CallbackRecorder rec;
    auto* src = Connect(camera, rec, text);
    EXPECT_EQ(src->GetVideoParams()->codec, CODEC_H264);
    EXPECT_EQ(src->GetVideoParams()->vih.bmiHeader.biWidth, 1280);
    Stop(src, rec);
  }
}

TEST_F(ActiWire, LoginRecordAndFramesOfEachType) {
  const std::string mpeg4 = Fixture("testsrc_352x288_i.m4v");
  const std::string jpeg = Fixture("testsrc_176x144.jpg");
  // The lengths are explicit because the bytes begin with zeros, at which a plain literal would
  // end. The low five bits of the byte after the start code give the unit type: 0x67 gives 7, a
  // sequence parameter set, and 0x41 gives 1, a slice of a non-key picture.
  const std::string sps("\x00\x00\x00\x01\x67\x42\x00\x1e", 8), slice("\x00\x00\x00\x01\x41\x9a\x00", 7);
  // The two fill bytes differ, so a delivered payload shows whether the 16-byte block was removed.
  const std::string pcm = std::string(16, '\x11') + std::string(320, '\x22');
  // The expected size follows the resolution code in the frame header, not the picture: the same
  // 176 x 144 JPEG is reported as 640 x 480 under code 192 and as 320 x 240 under code 70. The
  // length counts the payload without the headers.
  struct Case {
    const char* name;
    std::string opening;
    CODEC_TYPE codec;
    uint32_t kind;
    int width, height, rate;
    size_t length;
  } cases[] = {
      {"MPEG-4 intra, code 4", ActiFrame(1, mpeg4, 4, 15), CODEC_MPEG4, FRAME_I, 352, 288, 15, mpeg4.size()},
      {"MPEG-4 without a VOP: predicted", ActiFrame(1, "abcdefgh", 1, 10), CODEC_MPEG4, FRAME_P, 352, 240, 10, 8},
      {"H.264 67 key", ActiFrame(5, sps, 65, 30), CODEC_H264, FRAME_I, 1280, 720, 30, sps.size()},
      {"H.264 41 not", ActiFrame(5, slice, 68, 30), CODEC_H264, FRAME_P, 1920, 1080, 30, slice.size()},
      {"MJPEG, code 5", ActiFrame(4, jpeg, 5, 5), CODEC_MJPEG, FRAME_I, 176, 144, 5, jpeg.size()},
      {"unknown code: 640 x 480", ActiFrame(4, jpeg, 192, 0), CODEC_MJPEG, FRAME_I, 640, 480, 0, jpeg.size()},
      {"twelve bytes without the start code skipped", ActiHeader(4, 44, false) + ActiFrame(4, jpeg, 70, 5), CODEC_MJPEG,
       FRAME_I, 320, 240, 5, jpeg.size()},
      {"unknown type passed over by its length", ActiHeader(9, 3) + "xyz" + ActiFrame(4, jpeg, 71, 5), CODEC_MJPEG,
       FRAME_I, 160, 120, 5, jpeg.size()},
      {"PCM without its 16-byte block", ActiFrame(2, pcm), CODEC_AUDIO_PCM, FRAME_AUDIO, 0, 0, 0, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActiConfig config = Streaming(c.opening);
    ActiCamera camera(config);
    CallbackRecorder rec;
    // This is set before the stream starts, so that the first frame's bytes are kept too.
    rec.KeepPayloads(true);
    auto* src = Start(camera, rec);
    ASSERT_TRUE(rec.WaitForFrames(1, 20000));
    // Rows that begin with something to skip also check the first frame, so nothing skipped may
    // reach the host as a frame.
    const auto f = rec.Frames().front();
    EXPECT_EQ(f.codec, c.codec);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(static_cast<size_t>(f.length), c.length);
    if (c.kind != FRAME_AUDIO) {
      EXPECT_EQ(f.width, c.width);
      EXPECT_EQ(f.height, c.height);
      EXPECT_EQ(f.rate, c.rate);
    } else {
      EXPECT_EQ(rec.Payloads().front(), std::vector<uint8_t>(320, 0x22));
    }
    Stop(src, rec);
    const auto logins = camera.Logins();
    ASSERT_FALSE(logins.empty());
    // The explicit length takes in the zero byte that ends the name. The password has its own
    // field at offset 64.
    EXPECT_EQ(logins[0].substr(0, 6), std::string("Admin\0", 6));
    EXPECT_EQ(logins[0].substr(64, 7), std::string("570938\0", 7));
    // The six-character password ends at offset 69, and everything after it must be zero, with no
    // leftover bytes in the record.
    EXPECT_EQ(logins[0].find_first_not_of('\0', 70), std::string::npos);
  }
}

// A stream that ends has the video thread connect again, which reads the stream settings and
// rewrites both stream records while a host thread reads them: the race checker finds no plain
// store.
TEST_F(ActiWire, TheReconnectRewritesTheRecordsWhileTheHostReadsThem) {
  ActiConfig config = Streaming(ActiFrame(4, Fixture("testsrc_176x144.jpg"), 5, 5));
  // The camera closes after a single picture, which forces a new connection each time.
  config.closeAfterOpening = true;
  ActiCamera camera(config);
  CallbackRecorder rec;
  auto* src = Start(camera, rec);
  {
    // The inner scope ends the reader before Stop releases the source whose records it reads.
    netdev_test::RecordReader reader(src);
    // At least one read must have happened before the reconnects are counted, so that the reader
    // is known to be running.
    reader.WaitForReads(1);
    // Each round after the first is the video thread's reconnect, a pause after the stream ended.
    ASSERT_TRUE(rec.WaitFor([&] { return camera.Logins().size() >= 3; }, 30000));
  }
  // The video thread may still be reconnecting, so the record is copied with CopyAudioParams and
  // the checks use the copy.
  const _tagAudioParams audio = CopyAudioParams(*src->GetAudioParams());
  EXPECT_EQ(audio.codec, CODEC_AUDIO_PCM);
  EXPECT_EQ(audio.wfx.nSamplesPerSec, 8000u);
  EXPECT_EQ(audio.wfx.wBitsPerSample, 16);
  Stop(src, rec);
}

TEST_F(ActiWire, AudioOnlyWhileSwitchedOn) {
  const std::string pcm = std::string(16, '\x11') + std::string(32, '\x22');
  const std::string jpeg = Fixture("testsrc_176x144.jpg");
  // Both audio types come before the picture on the same connection. Once the picture arrives, the
  // driver has already passed over the audio, so the exact count of one below needs no further
  // wait.
  ActiCamera camera(Streaming(ActiFrame(2, pcm) + ActiFrame(3, pcm) + ActiFrame(4, jpeg, 5, 5)));
  CallbackRecorder rec;
  auto* src = Start(camera, rec, 0);
  ASSERT_TRUE(rec.WaitForFrames(1, 20000));
  const auto frames = rec.Frames();
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames.front().codec, CODEC_MJPEG);
  Stop(src, rec);
}

// After one good picture the camera sends only whole pictures whose frame header says
// 40000 x 40000 under a resolution code it may use: not one reaches the host, and the stream ends
// with a status once no picture has gone on for the silence limit.
TEST_F(ActiWire, PicturesTooBigToTakeAreDroppedAndEndTheStream) {
  // The JPEG itself says 40000 x 40000 while its frame header carries the ordinary code 5, so the
  // header alone does not give it away.
  const std::string big = netdev_test::BaselineJpeg(40000, 40000, 2000);
  ActiCamera camera(Streaming(ActiFrame(4, Fixture("testsrc_176x144.jpg"), 5, 5), ActiFrame(4, big, 5, 5)));
  CallbackRecorder rec;
  auto* src = Start(camera, rec);
  // The camera does not close the stream, so the status has to come from the driver's own time
  // limit.
  EXPECT_TRUE(rec.WaitFor([&] { return !rec.Statuses().empty(); }, 30000));
  const auto frames = rec.Frames();
  // The good picture may arrive more than once if the driver connects again, so only a minimum is
  // checked.
  EXPECT_GE(frames.size(), 1u);
  // The oversized pictures are recognised by their length, which is the only mark the recorded
  // frames need.
  EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                          [&](const auto& f) { return f.length == static_cast<int32_t>(big.size()); }),
            0);
  Stop(src, rec);
}

TEST_F(ActiWire, RefusedLoginsAndBadLengthsEndTheAttempt) {
  const std::string jpeg = Fixture("testsrc_176x144.jpg");
  // The host sees the same status code in every row, whatever ended the attempt.
  struct Case {
    const char* name;
    // The length in a video header includes a 32-byte information block, so 31 is one byte too
    // short. With the cap at 16 MiB, a length of (16 << 20) + 33 leaves one byte too many once the
    // block is taken off.
    std::string opening;
    uint8_t loginReply;
    int status;
  } cases[] = {
      {"login refused", "", 1, NETDEV_STATUS_NO_DATA},
      {"video below its information block", ActiHeader(1, 31), 0, NETDEV_STATUS_NO_DATA},
      {"negative length", ActiHeader(5, -1), 0, NETDEV_STATUS_NO_DATA},
      {"above the frame cap", ActiHeader(4, (16 << 20) + 33), 0, NETDEV_STATUS_NO_DATA},
      {"payload cut short", ActiFrame(4, jpeg).substr(0, 100), 0, NETDEV_STATUS_NO_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActiConfig config = Streaming(c.opening);
    config.loginReply = c.loginReply;
    // The cut payload: the camera closes after it (not before the driver has logged in).
    config.closeAfterOpening = c.loginReply == 0 && c.opening.size() > 12;
    ActiCamera camera(config);
    CallbackRecorder rec;
    auto* src = Start(camera, rec);
    ASSERT_TRUE(rec.WaitFor([&] { return !rec.Statuses().empty(); }, 20000));
    EXPECT_EQ(rec.Statuses().front().code, c.status);
    // A payload that was only partly received must not be delivered either.
    EXPECT_EQ(rec.FrameCount(), 0u);
    Stop(src, rec);
  }
}

TEST_F(ActiWire, ImageValues) {
  ActiConfig config;
  ActiCamera camera(config);
  CallbackRecorder rec;
  // The ampersand in the password checks the encoding on image writes as well.
  auto* src = Connect(camera, rec, nullptr, 1, "u", "p&q");
  auto* amp = As<IQVNetDevVideoProcAmp>(src, IID_IQVNetDevVideoProcAmp);
  ASSERT_NE(amp, nullptr);
  LONG value = -1;
  // Connect's VIDEO_STATUS gave the values just now: no query yet.
  EXPECT_EQ(amp->GetVideoProcAmp(1, &value), S_OK);
  EXPECT_EQ(value, 40);
  EXPECT_EQ(amp->GetVideoProcAmp(0, &value), S_OK);
  EXPECT_EQ(value, 60);
  EXPECT_EQ(amp->SetVideoProcAmp(3, 9), S_OK);
  // Index 4 is the first one without a key.
  EXPECT_EQ(amp->SetVideoProcAmp(4, 9), E_INVALIDARG);
  // Image writes carry the login twice, in the query and in an Authorization header, while
  // identification sends it in the query alone.
  bool sent = false;
  for (const auto& r : camera.Requests())
    sent = sent || (r.query == "USER=u&PWD=p%26q&VIDEO_HUE=9" && r.HasHeader("Authorization"));
  EXPECT_TRUE(sent);
  // Stop expects the last reference, so this one has to go first.
  amp->Release();
  Stop(src, rec);
}

TEST_F(ActiWire, ImageReadsWithoutAValueAndRefusedWrites) {
  // Reads report E_FAIL for each of these causes, while a write turns status 401 into
  // E_ACCESSDENIED. The row with status 500 has a well-formed value, which must be ignored because
  // of the status.
  struct Case {
    const char* name;
    int status;
    std::string values;
    HRESULT get, set;
  } cases[] = {
      {"refused", 200, "ERROR\r\n", E_FAIL, S_OK},
      {"another status", 500, "VIDEO_HUE='8'", E_FAIL, E_FAIL},
      {"unauthorized", 401, "", E_FAIL, E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActiConfig config;
    config.videoStatus = "ERROR";  // Connect takes no values: the image read asks
    config.imageValues = c.values;
    ActiCamera camera(config);
    CallbackRecorder rec;
    auto* src = Connect(camera, rec);
    auto* amp = As<IQVNetDevVideoProcAmp>(src, IID_IQVNetDevVideoProcAmp);
    ASSERT_NE(amp, nullptr);
    camera.Http().Clear();
    // The failing status is installed only after Connect, which needs working replies to succeed.
    // The handler refers to the row, which outlives the camera of this round.
    if (c.status != 200) {
      camera.Http().OnAny([&](const netdev_test::HttpRequestRecord&) { return netdev_test::HttpReply{c.status, c.values}; });
    }
    LONG value = -1;
    // Index 3 is the hue, the value that the second row's reply contains.
    EXPECT_EQ(amp->GetVideoProcAmp(3, &value), c.get);
    EXPECT_EQ(amp->SetVideoProcAmp(3, 9), c.set);
    amp->Release();
    Stop(src, rec);
  }
}

}  // namespace
