// arecontvision_cam against the fake Arecont camera on loopback: the stream request by model
// text, H.264 parts sized from their parameter set and keyed by their headers, JPEG parts and a
// bad one, five empty parts, identification with its suffixes, image values (an unreachable camera
// fails), and the aux input copied into the host's settings file.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "arecont_device.h"
#include "fake_arecont_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/long_model_texts.h"
#include "platform/ini_file.h"

namespace {

using fakes::ArecontCamera;
using fakes::ArecontConfig;
using host::CallbackRecorder;

using Device = netdev::CDriverModule<CArecontVisionDevice>;

// Gives all tests of the program one host folder, created before the first test and removed after
// the last. The pointer puts off its creation until SetUp, out of static initialization.
class HostFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
// Registered during static initialization, which is before the tests run, as GoogleTest requires.
// GoogleTest owns the object and deletes it, so g_env must not be deleted here.
HostFolderEnv* const g_env = static_cast<HostFolderEnv*>(::testing::AddGlobalTestEnvironment(new HostFolderEnv));

// The length is given because the text starts with a zero byte; without it the string would be
// empty.
const std::string kDelimiter("\x00\x00\x01\x09\x10", 5);

// The reply header's end runs into the first boundary, as these cameras send it.
std::string Stream(const std::string& parts) { return "\r\n" + ArecontCamera::Boundary() + parts; }

// Connect takes writable char pointers, hence the local arrays and the string copy. A null model
// is passed on as null, not as an empty text, so that a host without a model text can be played.
// The cameraId matters where a test reads the settings file: 4 belongs to section "Channel04".
HRESULT ConnectTo(Device& d, ArecontCamera& camera, CallbackRecorder& rec, const char* model, int cameraId = 1) {
  char address[] = "127.0.0.1", user[] = "root", password[] = "pw";
  std::string text = model ? model : "";
  return d.Connect(rec.Context(), address, cameraId, camera.Port(), user, password, 1, CODEC_UNKNOWN,
                   model ? text.data() : nullptr);
}

// The recorder is marked stopped only after Disconnect has returned, because callbacks may still
// arrive until then. front() is evaluated only when the check fails, so it is not called on an
// empty list.
void Stop(Device& d, CallbackRecorder& rec) {
  d.Disconnect();
  rec.MarkStopped();
  EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
}

// The expected 25 and 12 are not the 20 and 15 the device's members start with, so the request
// must carry values taken over after construction. The session number varies, so it is left out of
// the compared prefix and checked by range.
TEST(ArecontWire, StreamRequestByModelText) {
  struct Case {
    const char* model;
    const char* line;  // the request line up to the session number
  } cases[] = {
      {nullptr, "GET /h264stream?res=full&qp=25&doublescan=0&fps=0&ssn="},
      {"Arecont Vision - AV3100 (JPEG Half fps:10)", "GET /mjpeg?res=half&quality=12&doublescan=0&fps=10&ssn="},
  };
  for (const Case& c : cases) {
    ArecontConfig cfg;
    // The body has a boundary and no picture; the request is all this test looks at.
    cfg.streamBody = Stream("");
    ArecontCamera camera(cfg);
    Device d(netdev::DefaultLogin{"root", "zeph"});
    CallbackRecorder rec;
    ASSERT_EQ(ConnectTo(d, camera, rec, c.model), S_OK);
    ASSERT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    std::vector<std::string> stream;
    ASSERT_TRUE(rec.WaitFor(
        [&] {
          stream.clear();
          // The camera also records requests that are not for a stream, so these are filtered out.
          // The list is cleared first because the condition may run many times before it holds.
          for (const std::string& r : camera.Requests())
            if (r.rfind("GET /h264stream?", 0) == 0 || r.rfind("GET /mjpeg?", 0) == 0) stream.push_back(r);
          return !stream.empty();
        },
        10000))
        << c.line << " " << ::testing::PrintToString(camera.RequestLines());
    const std::string& request = stream.front();
    const std::string line = request.substr(0, request.find("\r\n"));
    ASSERT_EQ(line.rfind(c.line, 0), 0u) << line;
    // The prefix ends at "ssn=", so atoi starts at the number and stops at the blank before
    // "HTTP/1.1".
    const int ssn = std::atoi(line.c_str() + std::strlen(c.line));
    EXPECT_GE(ssn, 1);
    EXPECT_LE(ssn, 1000);
    EXPECT_EQ(line.substr(line.size() - 9), " HTTP/1.1");
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);
    // The encoded login is the one passed to Connect, not the default login given to the
    // constructor.
    EXPECT_NE(request.find("\r\nConnection: Keep-Alive\r\nAuthorization: Basic cm9vdDpwdw==\r\n\r\n"),
              std::string::npos);
    Stop(d, rec);
    // The next Connect of a model text without "Half" asks for the full picture; the frame rate
    // of the last text that named one stays.
    CallbackRecorder again;
    // The same device connects again without starting its threads; the request text can be read as
    // soon as Connect returns.
    ASSERT_EQ(ConnectTo(d, camera, again, "Arecont Vision - AV3100 (H264)"), S_OK);
    const std::string next = d.StreamRequestText();
    // After the second text of the table the rate stays 10 although "Half" and "JPEG" are gone;
    // after the null model there was no rate to keep, so it is still 0.
    EXPECT_EQ(next.rfind(c.model ? "GET /h264stream?res=full&qp=25&doublescan=0&fps=10&ssn="
                                 : "GET /h264stream?res=full&qp=25&doublescan=0&fps=0&ssn=",
                         0),
              0u)
        << next;
  }
}

// A model text longer than the base's model field asks for the codec, half picture and frame rate
// its short text asks for, at the host's Connect and at the video thread's reconnect.
TEST(ArecontWire, ALongModelTextChoosesWhatItsShortTextChooses) {
  // The short and the long text must give the same request, so one expected prefix serves both
  // rounds.
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("arecontvision_cam");
  const std::string chosen = "GET /mjpeg?res=half&quality=12&doublescan=0&fps=10&ssn=";
  for (const char* text : {row.shortText, row.longText}) {
    SCOPED_TRACE(text);
    ArecontConfig cfg;
    cfg.streamBody = Stream("");
    ArecontCamera camera(cfg);
    Device d(netdev::DefaultLogin{"root", "zeph"});
    CallbackRecorder rec;
    ASSERT_EQ(ConnectTo(d, camera, rec, text), S_OK);
    EXPECT_EQ(d.StreamRequestText().rfind(chosen, 0), 0u) << d.StreamRequestText();
    // Clearing the flag makes CheckDeviceAlive connect again. StartRecieve was not called, so no
    // video thread competes with the test thread for the device. The second check then shows that
    // the reconnect did not choose from a shortened model text.
    d.m_bConnected = 0;  // as after a failed round of the video thread
    d.CheckDeviceAlive();
    EXPECT_EQ(d.StreamRequestText().rfind(chosen, 0), 0u) << d.StreamRequestText();
    Stop(d, rec);
  }
}

// Frames must take their size from the stream, not from the model text, which is null here.
TEST(ArecontWire, H264PartsSizedFromTheirParameterSet) {
  ArecontConfig cfg;
  // The middle part is plain filler without a parameter set, so it has to keep the 640x480 of the
  // key part before it. The last key part changes the size in mid-stream.
  cfg.streamBody = Stream(ArecontCamera::Part("video/H.264I", ArecontCamera::H264Key(640, 480, 3000)) +
                          ArecontCamera::Part("video/H.264P", std::string(1000, 'p')) +
                          ArecontCamera::Part("video/H.264I", ArecontCamera::H264Key(320, 240, 2000)));
  ArecontCamera camera(cfg);
  Device d(netdev::DefaultLogin{"root", "zeph"});
  CallbackRecorder rec;
  rec.KeepPayloads(true);
  ASSERT_EQ(ConnectTo(d, camera, rec, nullptr), S_OK);
  // Before any part has arrived the device reports a preset width; the check after the frames
  // expects the width of the last key part instead.
  EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biWidth, 2048);
  ASSERT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(3, 15000));
  const auto frames = rec.Frames();
  const auto payloads = rec.Payloads();
  struct Want {
    uint32_t kind;
    // Each length is the part's size plus the 5 bytes of the delimiter, for example 3000 + 5 =
    // 3005.
    int length, width, height;
  } want[] = {{FRAME_I, 3005, 640, 480}, {FRAME_P, 1005, 640, 480}, {FRAME_I, 2005, 320, 240}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].codec, CODEC_H264) << i;
    EXPECT_EQ(frames[i].kind, want[i].kind) << i;
    EXPECT_EQ(frames[i].length, want[i].length) << i;
    EXPECT_EQ(frames[i].width, want[i].width) << i;
    EXPECT_EQ(frames[i].height, want[i].height) << i;
    // Without this check a shorter payload would make end() - 5 point before its first byte.
    ASSERT_GE(payloads[i].size(), 5u);
    EXPECT_EQ(std::string(payloads[i].end() - 5, payloads[i].end()), kDelimiter) << i;
  }
  EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biWidth, 320);
  Stop(d, rec);
}

TEST(ArecontWire, JpegPartsAndABadOneDroppedWithoutAMiss) {
  ArecontConfig cfg;
  const std::string bad = ArecontCamera::Part("image/jpeg", std::string(500, 'b'));
  // Five bad parts are as many as the misses that end a stream in the empty-parts test, so they
  // would end this one if each counted. The differing sizes, 2000 and 1500, tell the two good
  // pictures apart.
  cfg.streamBody = Stream(ArecontCamera::Part("image/jpeg", ArecontCamera::Jpeg(800, 600, 2000)) + bad + bad + bad +
                          bad + bad + ArecontCamera::Part("image/jpeg", ArecontCamera::Jpeg(800, 600, 1500)));
  ArecontCamera camera(cfg);
  Device d(netdev::DefaultLogin{"root", "zeph"});
  CallbackRecorder rec;
  ASSERT_EQ(ConnectTo(d, camera, rec, "Arecont Vision - AV3100 (JPEG)"), S_OK);
  ASSERT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  // A second frame can only come once the reader has passed all the bad parts.
  ASSERT_TRUE(rec.WaitForFrames(2, 15000));
  const auto frames = rec.Frames();
  for (const auto& f : frames) {
    EXPECT_EQ(f.codec, CODEC_MJPEG);
    EXPECT_EQ(f.kind, FRAME_I);
    EXPECT_EQ(f.width, 800);
    EXPECT_EQ(f.height, 600);
  }
  // A JPEG picture goes out as the camera sent it, without the H.264 delimiter.
  EXPECT_EQ(frames[1].length, 1500);
  // Five bad pictures after the header's miss: no end of the stream.
  EXPECT_TRUE(rec.Statuses().empty());
  Stop(d, rec);
}

// In contrast to bad pictures, parts without any data count as misses, and the fifth one is
// reported to the host as a lack of data.
TEST(ArecontWire, FiveEmptyPartsEndTheStreamWith85) {
  ArecontConfig cfg;
  cfg.streamBody = Stream(ArecontCamera::Part("image/jpeg", ArecontCamera::Jpeg(800, 600, 2000)) +
                          ArecontCamera::Boundary() + ArecontCamera::Boundary() + ArecontCamera::Boundary() +
                          ArecontCamera::Boundary());
  ArecontCamera camera(cfg);
  Device d(netdev::DefaultLogin{"root", "zeph"});
  CallbackRecorder rec;
  ASSERT_EQ(ConnectTo(d, camera, rec, "AV3100 (JPEG)"), S_OK);
  ASSERT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  // The header's part and four empty ones: five misses.
  ASSERT_TRUE(rec.WaitForStatus(NETDEV_STATUS_NO_DATA, 15000));
  // The picture ahead of the empty parts must still have been delivered, and the empty ones must
  // not have produced frames.
  EXPECT_EQ(rec.Frames().size(), 1u);
  Stop(d, rec);
}

// Either reply line alone is enough to refuse: the first case has a wrong status, the second a 200
// whose next line is not a Content-Type.
TEST(ArecontWire, ReplyLinesOtherThan200AndContentTypeRefuse) {
  struct Case {
    const char* status;
    const char* type;
  } cases[] = {{"HTTP/1.1 401 Unauthorized", "Content-Type: text/html"}, {"HTTP/1.1 200 OK", "Server: cam"}};
  for (const Case& c : cases) {
    ArecontConfig cfg;
    cfg.streamStatus = c.status;
    cfg.streamType = c.type;
    // The body holds a good key part, so the missing frames can only be due to the reply lines.
    cfg.streamBody = Stream(ArecontCamera::Part("video/H.264I", ArecontCamera::H264Key(640, 480, 3000)));
    ArecontCamera camera(cfg);
    Device d(netdev::DefaultLogin{"root", "zeph"});
    CallbackRecorder rec;
    // Connect succeeds even here, since the stream's reply is read later on the video thread; the
    // refusal reaches the host as a status.
    ASSERT_EQ(ConnectTo(d, camera, rec, nullptr), S_OK);
    ASSERT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    EXPECT_TRUE(rec.WaitForStatus(NETDEV_STATUS_CONNECT_FAILED, 15000)) << c.status;
    EXPECT_EQ(rec.FrameCount(), 0u);
    Stop(d, rec);
  }
}

// The same suffix rules as in the text table, this time with token and register fetched over HTTP.
// 2100 with register value 2 chooses "AI" but belongs to no family that shows it.
TEST(ArecontWire, IdentificationSuffixes) {
  struct Case {
    const char* token;
    int reg;
    const char* model;
  } cases[] = {{"3155", 222, "Arecont Vision - AV3155DN"},
               {"3155", 2, "Arecont Vision - AV3155AI"},
               {"3130", 0, "Arecont Vision - AV3130"},
               {"2100", 2, "Arecont Vision - AV2100"}};
  for (const Case& c : cases) {
    ArecontConfig cfg;
    cfg.modelToken = c.token;
    cfg.registerValue = c.reg;
    ArecontCamera camera(cfg);
    Device d(netdev::DefaultLogin{"root", "zeph"});
    char address[] = "127.0.0.1", user[] = "root", password[] = "pw", model[64] = "";
    EXPECT_EQ(d.CheckIPCamModel(address, camera.Port(), user, password, model), S_OK);
    EXPECT_STREQ(model, c.model);
  }
  ArecontConfig none;
  // An empty token must fail the identification instead of giving the bare "Arecont Vision - AV".
  none.modelToken = "";
  ArecontCamera camera(none);
  Device d(netdev::DefaultLogin{"root", "zeph"});
  char address[] = "127.0.0.1", user[] = "root", password[] = "pw", model[64] = "";
  EXPECT_EQ(d.CheckIPCamModel(address, camera.Port(), user, password, model), E_FAIL);
}

TEST(ArecontWire, ImageValues) {
  // Held by pointer so that the camera can be destroyed in mid-test while the device still has its
  // address.
  auto camera = std::make_unique<ArecontCamera>(ArecontConfig{});
  Device d(netdev::DefaultLogin{"root", "zeph"});
  CallbackRecorder rec;
  ASSERT_EQ(ConnectTo(d, *camera, rec, nullptr), S_OK);
  LONG value = -1, min = 0, max = 0, step = 0, def = 0;
  EXPECT_EQ(d.GetVideoProcAmp(0, &value), S_OK);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(d.SetVideoProcAmp(3, 50), S_OK);
  EXPECT_EQ(camera->Value("saturation"), "50");
  EXPECT_EQ(d.GetVideoProcRange(0, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(min, -99);
  EXPECT_EQ(max, 99);
  EXPECT_EQ(def, 5);
  // The count is compared after the three calls below to show that unsupported properties are
  // refused without asking the camera.
  const size_t before = camera->Requests().size();
  EXPECT_EQ(d.GetVideoProcAmp(1, &value), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(d.SetVideoProcAmp(2, 1), E_PROP_ID_UNSUPPORTED);
  // Reset because the earlier call may have set it; the 1 found afterwards must come from the
  // failing call itself.
  step = 0;
  EXPECT_EQ(d.GetVideoProcRange(1, &min, &max, &step, &def), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(camera->Requests().size(), before);
  // Unreachable: a failure, not a success without a value.
  camera.reset();
  // A marker value: a failed read must leave the caller's variable as it was.
  value = 123;
  EXPECT_EQ(d.GetVideoProcAmp(0, &value), E_FAIL);
  EXPECT_EQ(value, 123);
  EXPECT_EQ(d.SetVideoProcAmp(0, 1), E_FAIL);
  d.Disconnect();
}

TEST(ArecontWire, AuxInputWrittenIntoTheHostSettings) {
  ArecontConfig cfg;
  cfg.streamBody = Stream("");
  ArecontCamera camera(cfg);
  Device d(netdev::DefaultLogin{"root", "zeph"});
  CallbackRecorder rec;
  ASSERT_EQ(ConnectTo(d, camera, rec, nullptr, 4), S_OK);
  ASSERT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  const std::string path = g_env->folder->LatestSettingsFile();
  // A missing key reads as "?", which can never be taken for a state of "0" or "1".
  auto value = [&](const char* key) { return platform::IniFile::ReadString(path, "Channel04", key, "?"); };
  // The poller writes the file on its own thread, so the value is awaited, read every 20 ms for up
  // to 10 seconds. The last read decides, so a value arriving right at the limit still counts.
  auto waitFor = [&](const char* key, const char* want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (value(key) != want && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return value(key) == want;
  };
  EXPECT_TRUE(waitFor("DigitalInput0", "1"));
  EXPECT_TRUE(waitFor("DigitalOutput0", "0"));
  // The input was "1" before, so seeing "0" proves that polling goes on after its first round.
  camera.SetValue("auxin", "off");
  EXPECT_TRUE(waitFor("DigitalInput0", "0"));
  int state = -1;
  // State 1 must reach the camera as "on", and reading it back must turn "on" into 1 again.
  EXPECT_EQ(d.SetDoStatus(0, 1), S_OK);
  EXPECT_EQ(camera.Value("auxout"), "on");
  EXPECT_EQ(d.GetDoStatus(0, &state), S_OK);
  EXPECT_EQ(state, 1);
  Stop(d, rec);
  // Disconnect joins the polling thread, so it must have ended by now, not merely been told to
  // stop.
  EXPECT_FALSE(d.DioPoller().Running());
}

// The library as a host loads it: frames through the host contract.
TEST(ArecontWire, StreamsThroughTheLoadedLibrary) {
  ArecontConfig cfg;
  cfg.streamBody = Stream(ArecontCamera::Part("video/H.264I", ArecontCamera::H264Key(640, 480, 3000)));
  ArecontCamera camera(cfg);
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "arecontvision_cam.so")) << lib.Error();
  // The object is reached only through its interface, as the host does it, and the test holds the
  // one reference to it.
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  CallbackRecorder rec;
  char address[] = "127.0.0.1", empty[] = "";
  // No user: the INI file's factory login.
  ASSERT_EQ(src->Connect(rec.Context(), address, 1, camera.Port(), empty, empty, 1, CODEC_UNKNOWN, nullptr), S_OK);
  ASSERT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(1, 15000));
  EXPECT_EQ(rec.Frames()[0].width, 640);
  const auto stream = camera.WaitForRequests("GET /h264stream", 1, 1000);
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_NE(stream[0].find("Authorization: Basic cm9vdDp6ZXBo\r\n"), std::string::npos);  // root:zeph
  src->Disconnect();
  rec.MarkStopped();
  // A result of 0 shows that neither the driver's threads nor the connection kept a reference. The
  // call has to come while the library is still loaded, because the object's code lives in it.
  EXPECT_EQ(src->Release(), 0u);
  EXPECT_TRUE(rec.Misuse().empty());
}

}  // namespace
