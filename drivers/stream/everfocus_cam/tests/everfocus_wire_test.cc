// everfocus_cam as the host loads it, against the fake EverFocus camera on loopback: the XML
// commands byte for byte, the session and the live request, the 48-byte-header stream with its
// frame types and bad headers, image and relay commands, and the serial-text PTZ with its stop.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "everfocus_device.h"
#include "fake_everfocus_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/fake_media.h"
#include "netdev_test/refused_port.h"

namespace {

using fakes::EverFocusCamera;
using fakes::EverFocusConfig;
using fakes::EverFocusFrame;
using fakes::EverFocusHeader;
using host::CallbackRecorder;
using namespace std::chrono_literals;

const char kUser[] = "admin";
const char kPassword[] = "p:w";
// Spelled out here instead of being built with CommandRequest, so a change of the request text in
// the driver makes the comparisons fail. Its length is also used to cut the PTZ texts out of a
// target.
const std::string kCmd = "/cgi-bin/cgiStream?video=2&xml=<CMD>";

// Googletest calls SetUp before the first test and TearDown after the last, so one host folder
// serves the whole run.
class HostFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
// Registration happens while globals are initialised, before the tests run. Googletest takes
// ownership of the object, so nothing here may delete it.
[[maybe_unused]] HostFolderEnv* const g_env =
    static_cast<HostFolderEnv*>(::testing::AddGlobalTestEnvironment(new HostFolderEnv));

// The fields not set here keep the fake's defaults, and the tests rely on some of them, such as
// the session id S0123.
EverFocusConfig Config(std::string opening = "", std::string repeated = "") {
  EverFocusConfig c;
  c.opening = std::move(opening);
  c.repeated = std::move(repeated);
  return c;
}

// Loads the built library for each test and drives it through its interfaces. Connect makes a
// connected object, Start also begins streaming, and Stop must end both, as it drops the last
// reference.
class EverFocusWire : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib.Load(host::BinFolder() + "everfocus_cam.so")) << lib.Error(); }
  IQVNetDevSrcCtrl* Connect(EverFocusCamera& camera, CallbackRecorder& rec, const char* model = nullptr,
                            HRESULT expected = S_OK) {
    auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    EXPECT_NE(src, nullptr);
    char address[] = "127.0.0.1";
    // The interface takes writable char pointers, so the constants are copied into strings that
    // live for the length of this call.
    std::string user = kUser, password = kPassword, modelText = model ? model : "";
    src->SetAudio(1);
    EXPECT_EQ(src->Connect(rec.Context(), address, 1, camera.Port(), user.data(), password.data(), 1, CODEC_UNKNOWN,
                           model ? modelText.data() : nullptr),
              expected);
    // The object is returned even when Connect was expected to fail, so the caller still has to
    // pass it to Stop.
    return src;
  }
  IQVNetDevSrcCtrl* Start(EverFocusCamera& camera, CallbackRecorder& rec, const char* model = nullptr) {
    auto* src = Connect(camera, rec, model);
    EXPECT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    return src;
  }
  static void Stop(IQVNetDevSrcCtrl* src, CallbackRecorder& rec) {
    src->Disconnect();
    rec.MarkStopped();
    // The count must reach 0 here, so an interface obtained through As has to be released before
    // Stop is called.
    EXPECT_EQ(src->Release(), 0u);
    // The front() in the message is evaluated only when the expectation fails, that is, when the
    // list has an entry.
    EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
  }
  template <class I>
  static I* As(IQVNetDevSrcCtrl* src, REFIID iid) {
    // QueryInterface adds a reference on success, which the caller must release.
    I* p = nullptr;
    EXPECT_EQ(src->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
    return p;
  }
  host::DriverLibrary lib;
};

TEST_F(EverFocusWire, CommandsByteForByteAndTheLiveRequestOfADisabledStream) {
  EverFocusCamera camera(Config(EverFocusFrame(0x85, "IDR", 320, 240, 15, "STREAM-1")), kUser, kPassword);
  CallbackRecorder rec;
  // Stream 2 is disabled on the camera: stream 1's format and the live request name stream 1.
  auto* src = Start(camera, rec, "EverFocus - EQN2101 (Stream 2)");
  EXPECT_EQ(src->GetVideoParams()->codec, CODEC_H264);
  EXPECT_EQ(src->GetVideoParams()->vih.bmiHeader.biWidth, 320);
  // The frame time is in units of 100 ns: 15 frames per second give 10000000 / 15 = 666666 in
  // integer division.
  EXPECT_EQ(src->GetVideoParams()->vih.AvgTimePerFrame, 10000000 / 15);
  EXPECT_EQ(src->GetAudioParams()->codec, CODEC_AUDIO_IMAADPCM);
  EXPECT_EQ(src->GetAudioParams()->wfx.nAvgBytesPerSec, 4055u);
  EXPECT_EQ(src->GetAudioParams()->extension[0], 0xF9);
  // An empty code selects the live requests, which carry no XML command. The live request comes
  // last of the five, so once it is seen the others are in the list too.
  ASSERT_TRUE(rec.WaitFor([&] { return !camera.Commands("").empty(); }, 20000));
  const auto requests = camera.Requests();
  ASSERT_GE(requests.size(), 5u);
  // The order matters: the session command 00010101 has to precede the last two requests, because
  // both carry the id S0123 that it returned.
  EXPECT_EQ(requests[0].target, kCmd + "00070101</CMD>");
  EXPECT_EQ(requests[1].target, kCmd + "00030102</CMD>");
  EXPECT_EQ(requests[2].target, kCmd + "00010101</CMD>");
  EXPECT_EQ(requests[3].target, kCmd + "00010201<LIVEV>1<CID>S0123</CID><STREAMID>1</STREAMID></LIVEV></CMD>");
  EXPECT_EQ(requests[4].target, "/cgi-bin/cgiStream?video=1&sessionid=S0123");
  char name[64] = "";
  src->GetModelName(name);
  // The end command is sent by Disconnect inside Stop, so the camera's list is read only
  // afterwards.
  Stop(src, rec);
  // The session ends with the stream number of the model text.
  const auto end = camera.Commands("00010202");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].target, kCmd + "00010202<CID>S0123</CID><STREAMID>2</STREAMID></CMD>");
}

// Nine frames go in and six come out. The picture of STREAM-2, the frame of type 0x8A and the
// H.264 picture without a stream text are dropped, while audio passes with any text or none and
// the MJPEG picture passes with "CAM".
TEST_F(EverFocusWire, FrameTypesSizesAndStreams) {
  const std::string picture = netdev_test::BaselineJpeg(176, 144, 300);
  const std::string opening = EverFocusFrame(0x81, "I-VOP", 704, 480, 25, "STREAM-1") +
                              EverFocusFrame(0x82, "P-VOP!", 704, 480, 25, "STREAM-1") +
                              EverFocusFrame(0x85, "H264-IDR", 320, 240, 15, "STREAM-1") +
                              EverFocusFrame(0x86, "H264-P", 320, 240, 15, "STREAM-2") +  // another stream
                              EverFocusFrame(0x8A, "type 138", 320, 240, 15, "STREAM-1") +
                              EverFocusFrame(0x86, "no text", 320, 240, 15, "") +
                              EverFocusFrame(0x91, "ADPCM", 0, 0, 0, "STREAM-3") +  // audio, any text
                              EverFocusFrame(0x88, picture, 176, 144, 5, "CAM") +
                              EverFocusFrame(0x92, "ADPCM2", 0, 0, 0, "");
  EverFocusCamera camera(Config(opening), kUser, kPassword);
  CallbackRecorder rec;
  auto* src = Start(camera, rec);
  ASSERT_TRUE(rec.WaitForFrames(6, 20000));
  // Six frames are already there; the extra wait gives a frame that should have been dropped time
  // to arrive, so that the exact count below can catch it.
  std::this_thread::sleep_for(200ms);
  const auto f = rec.Frames();
  ASSERT_EQ(f.size(), 6u);
  // The length is that of the payload without the 48-byte header: "H264-IDR" gives 8 and the JPEG
  // gives its 300 bytes. Audio frames carry neither rate nor size.
  struct Expect {
    CODEC_TYPE codec;
    uint32_t kind;
    int length, rate, width, height;
  } expected[] = {
      {CODEC_MPEG4, FRAME_I, 5, 25, 704, 480},           {CODEC_MPEG4, FRAME_P, 6, 25, 704, 480},
      {CODEC_H264, FRAME_I, 8, 15, 320, 240},            {CODEC_AUDIO_MAKER_800, FRAME_AUDIO, 5, 0, 0, 0},
      {CODEC_MJPEG, FRAME_I, 300, 5, 176, 144},          {CODEC_AUDIO_MAKER_800, FRAME_AUDIO, 6, 0, 0, 0},
  };
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(f[i].codec, expected[i].codec) << i;
    EXPECT_EQ(f[i].kind, expected[i].kind) << i;
    EXPECT_EQ(f[i].length, expected[i].length) << i;
    EXPECT_EQ(f[i].rate, expected[i].rate) << i;
    EXPECT_EQ(f[i].width, expected[i].width) << i;
    EXPECT_EQ(f[i].height, expected[i].height) << i;
  }
  // Dropped frames are passed over in silence: they neither end the stream nor raise a status.
  EXPECT_TRUE(rec.Statuses().empty());
  Stop(src, rec);
}

TEST_F(EverFocusWire, BadStreamsEndWith85AndTheBasePauses) {
  // The wrong magic differs from the good one, 0xA74F80E6, in its last byte only. The length
  // 0xFFFFFFFB is -5 as a signed 32-bit number, and 0x7FFFFFFF is the largest positive one. The
  // 600 filler characters hold no blank line, so that reply header passes 511 bytes without
  // ending.
  struct Case {
    const char* name;
    std::string head, opening;
  } cases[] = {
      {"wrong magic", "", EverFocusHeader(0xA74F80E7, 4, 0x85, "STREAM-1")},
      {"length above the frame cap", "", EverFocusHeader(0xA74F80E6, 0x7FFFFFFF, 0x85, "STREAM-1")},
      {"negative length", "", EverFocusHeader(0xA74F80E6, 0xFFFFFFFB, 0x85, "STREAM-1")},
      {"a reply header without its end within 511 bytes", "HTTP/1.1 200 OK\r\nX: " + std::string(600, 'h'), ""},
      {"a reply header broken off", "HTTP/1.1 200 OK\r\nX: y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EverFocusConfig config = Config(c.opening);
    // An empty head means the fake's own reply header is kept, so in those cases the fault lies in
    // the frame header alone.
    if (!c.head.empty()) config.streamHead = c.head;
    EverFocusCamera camera(config, kUser, kPassword);
    CallbackRecorder rec;
    auto* src = Start(camera, rec);
    // "broken off": the camera closes after its head.
    if (c.opening.empty() && c.head.find("X: y") != std::string::npos) {
      // The live request must have come before the connections are dropped, and the short sleep
      // lets the partial header reach the driver first. Otherwise the case would test a connection
      // lost without any reply.
      ASSERT_TRUE(rec.WaitFor([&] { return !camera.Commands("").empty(); }, 20000));
      std::this_thread::sleep_for(100ms);
      camera.DropAll();
    }
    ASSERT_TRUE(rec.WaitForStatus(NETDEV_STATUS_NO_DATA, 20000));
    const auto at = rec.Statuses().front().at;
    // The base pauses before its next attempt (a new session, a new stream connection).
    ASSERT_TRUE(rec.WaitFor([&] { return camera.Commands("").size() >= 2; }, 20000));
    // The time runs from the first status to the second live request. The lower limit shows that
    // the driver does not reconnect at once, and the 20 second wait above bounds it from the other
    // side.
    EXPECT_GE(camera.Commands("")[1].at - at, 2900ms);
    EXPECT_EQ(rec.FrameCount(), 0u);
    Stop(src, rec);
  }
}

TEST_F(EverFocusWire, ASessionIdThatIsNotUrlSafeIsRefused) {
  EverFocusConfig config = Config();
  // The space would split the request line that carries the id, so ParseSessionId reports kUnsafe
  // for it.
  config.sessionId = "a b";
  EverFocusCamera camera(config, kUser, kPassword);
  CallbackRecorder rec;
  auto* src = Connect(camera, rec, nullptr, E_FAIL);
  // The refusal has to come before the id is used, so the command that would carry it is not sent
  // at all.
  EXPECT_TRUE(camera.Commands("00010201").empty());
  Stop(src, rec);
}

TEST_F(EverFocusWire, ImageAndRelay) {
  EverFocusCamera camera(Config(), kUser, kPassword);
  CallbackRecorder rec;
  auto* src = Connect(camera, rec);
  auto* amp = As<IQVNetDevVideoProcAmp>(src, IID_IQVNetDevVideoProcAmp);
  LONG value = 0;
  EXPECT_EQ(amp->GetVideoProcAmp(1, &value), S_OK);
  EXPECT_EQ(value, 40);
  EXPECT_EQ(amp->GetVideoProcAmp(0, &value), S_OK);
  EXPECT_EQ(value, 60);
  // One reply holds all four image values, so the second read is answered from the first query and
  // the camera sees a single 00040502.
  EXPECT_EQ(camera.Commands("00040502").size(), 1u);
  // A write names only the property being changed; property 0 is the contrast.
  EXPECT_EQ(amp->SetVideoProcAmp(0, 70), S_OK);
  EXPECT_EQ(camera.Commands("00040505").back().target,
            kCmd + "00040505<CHANNEL>1<CONTRAST>70</CONTRAST></CHANNEL></CMD>");
  // The image properties are 0 to 3, so 4 is the first number out of range.
  EXPECT_EQ(amp->SetVideoProcAmp(4, 70), E_INVALIDARG);
  amp->Release();

  auto* dio = As<IQVNetDevDioCtrl>(src, IID_IQVNetDevDioCtrl);
  char address[] = "127.0.0.1";
  std::string user = kUser, password = kPassword;
  // On a connected object the relay login is taken without a new Connect (no second session).
  EXPECT_EQ(dio->InitDioCtrl(address, camera.Port(), user.data(), password.data(), nullptr), S_OK);
  EXPECT_EQ(camera.Commands("00010101").size(), 1u);
  int state = -1;
  EXPECT_EQ(dio->GetDiStatus(0, &state), E_NOTIMPL);
  EXPECT_EQ(dio->GetDoStatus(0, &state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(dio->SetDoStatus(0, 1), S_OK);
  // Ports count from 0 on the host's side and from 1 on the camera's: port 0 is sent as ALMID 1.
  EXPECT_EQ(camera.Commands("00060403").back().target, kCmd + "00060403<ALMID>1<ACT>ASSERT</ACT></ALMID></CMD>");
  EXPECT_EQ(dio->SetAlarmInterval(1000), S_OK);
  // Both intervals lie outside the range that is sent. Taken as milliseconds, 1000 is 1 second and
  // is raised to 5, and 400000 is 400 seconds and is cut to 300.
  EXPECT_EQ(dio->SetAlarmInterval(400000), S_OK);
  const auto alarm = camera.Commands("00060401");
  ASSERT_EQ(alarm.size(), 2u);
  // The driver starts out with a normally open contact, so NC here shows that the type was read
  // from the camera's relay configuration and is sent back unchanged.
  EXPECT_EQ(alarm[0].target, kCmd + "00060401<ALMID>1<TYPE>NC</TYPE><DURATION>5</DURATION></ALMID></CMD>");
  EXPECT_EQ(alarm[1].target, kCmd + "00060401<ALMID>1<TYPE>NC</TYPE><DURATION>300</DURATION></ALMID></CMD>");
  // Stop expects the last reference to be its own, so this one has to go first.
  dio->Release();
  Stop(src, rec);
}

TEST_F(EverFocusWire, ImageWriteAnswersTheCameraStatus) {
  struct Case {
    int status;
    HRESULT result;
  } cases[] = {{200, S_OK}, {401, E_ACCESSDENIED}, {500, E_FAIL}};
  for (const Case& c : cases) {
    EverFocusConfig config = Config();
    // Only the image write answers with this status; the commands of Connect still succeed, so the
    // result checked below comes from the write alone.
    config.imageSetStatus = c.status;
    EverFocusCamera camera(config, kUser, kPassword);
    CallbackRecorder rec;
    auto* src = Connect(camera, rec);
    auto* amp = As<IQVNetDevVideoProcAmp>(src, IID_IQVNetDevVideoProcAmp);
    EXPECT_EQ(amp->SetVideoProcAmp(3, 9), c.result) << c.status;
    amp->Release();
    Stop(src, rec);
  }
}

// The PTZ set-up, and the host's CheckIPCamModel of another address, identify the camera they are
// given on the side: a silent one leaves the "camera answered" flag that a reconnect of the stream
// reads as the stream's identification set it.
TEST_F(EverFocusWire, SideIdentificationsAtASilentCameraLeaveWhatTheReconnectReads) {
  EverFocusCamera camera(Config(), kUser, kPassword);
  CallbackRecorder rec;
  // Made directly from the class linked into the test, not through the library, because
  // AfterConnect is called on the object itself.
  auto* d = new CEverFocusDriver;
  d->NonDelegatingAddRef();
  char address[] = "127.0.0.1";
  std::string user = kUser, password = kPassword;
  ASSERT_EQ(d->Connect(rec.Context(), address, 1, camera.Port(), user.data(), password.data(), 1, CODEC_UNKNOWN, nullptr),
            S_OK);
  _tagPTZINFO info{};
  // The port refuses connections, so this identification gets no answer. Its result is not
  // checked; the AfterConnect that follows shows whether the stream's own flag was left alone.
  d->InitPTZCtrl(1, address, netdev_test::RefusingLoopbackPort(), user.data(), password.data(), &info);
  EXPECT_EQ(d->AfterConnect(), S_OK);
  char model[64] = "";
  d->CheckIPCamModel(address, netdev_test::RefusingLoopbackPort(), user.data(), password.data(), model);
  EXPECT_EQ(d->AfterConnect(), S_OK);
  // Ends the PTZ worker before the object is disconnected and released.
  d->DeinitPTZCtrl();
  d->Disconnect();
  rec.MarkStopped();
  d->NonDelegatingRelease();
}

// Sets up PTZ on an object that was not connected for video, so the tests see PTZ commands without
// a session or a stream beside them. The worker sends on its own, and for that reason the tests
// poll the camera's list instead of reading it right after a call.
class EverFocusPtz : public EverFocusWire {
 protected:
  void SetUp() override {
    EverFocusWire::SetUp();
    camera = std::make_unique<EverFocusCamera>(Config(), kUser, kPassword);
    src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    ASSERT_NE(src, nullptr);
    ptz = As<IQVNetDevPTZCtrl>(src, IID_IQVNetDevPTZCtrl);
    char address[] = "127.0.0.1";
    std::string user = kUser, password = kPassword;
    ASSERT_EQ(ptz->InitPTZCtrl(1, address, camera->Port(), user.data(), password.data(), &info), S_OK);
  }
  // Googletest calls TearDown even after a fatal failure in SetUp, so either pointer may still be
  // null. The PTZ interface is released first, as the count of src must end at 0.
  void TearDown() override {
    if (ptz) {
      ptz->DeinitPTZCtrl();
      ptz->Release();
    }
    if (src) {
      EXPECT_EQ(src->Release(), 0u);
    }
  }
  std::vector<fakes::EverFocusRequest> Ptz() { return camera->Commands("00080101"); }
  static std::string Texts(const fakes::EverFocusRequest& r) {
    // Cuts off the common prefix, the eight digits of the command code and the six characters of
    // "</CMD>", leaving only the TEXT elements.
    return r.target.substr(kCmd.size() + 8, r.target.size() - kCmd.size() - 8 - 6);
  }
  std::unique_ptr<EverFocusCamera> camera;
  IQVNetDevSrcCtrl* src = nullptr;
  IQVNetDevPTZCtrl* ptz = nullptr;
  _tagPTZINFO info{};
};

// The default speed 10 is sent as 100, 0x64. The checksum is (250 + 3 + 32 + 100) % 128 = 385 %
// 128 = 1.
const std::string kPanLeft10 = "<TEXT>0xFA:0x03:0x20:0x00:0x64:0x00:0x01</TEXT>";
// The same code with value 0: 285 % 128 = 29, which is 0x1D.
const std::string kPanLeftStop = "<TEXT>0xFA:0x03:0x20:0x00:0x00:0x00:0x1D</TEXT>";

TEST_F(EverFocusPtz, PanLeftThenTheStopAloneAfterTheQuietTime) {
  EXPECT_EQ(info.panSpeedMax, 23);
  EXPECT_EQ(info.panSpeedDefault, 10);
  EXPECT_EQ(info.presetCount, 192);
  EXPECT_EQ(info.caps[7], 0);
  EXPECT_EQ(info.caps[8], 1);
  EXPECT_STREQ(info.pText, "EverFocus - EQN2101");
  ptz->PanLeft(true);
  // The request may not be there yet, so the lambda polls for up to 2 seconds, 200 times 10 ms.
  ASSERT_TRUE(camera->Commands("00080101").size() >= 1 || [&] {
    for (int i = 0; i < 200 && Ptz().empty(); ++i) std::this_thread::sleep_for(10ms);
    return !Ptz().empty();
  }());
  // The move is not repeated, so the worker has to send the stop by itself, and up to 3 seconds
  // are allowed for it.
  for (int i = 0; i < 300 && Ptz().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  const auto r = Ptz();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(Texts(r[0]), kPanLeft10);
  EXPECT_EQ(Texts(r[1]), kPanLeftStop);
  EXPECT_GE(r[1].at - r[0].at, 350ms);
  // Waits longer than the quiet time checked above, so that a second stop would show up in the
  // count.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Ptz().size(), 2u) << "one stop only";
}

TEST_F(EverFocusPtz, SwitchingMovesSendsTheStopAndTheStartInOneRequest) {
  ptz->PanLeft(true);
  for (int i = 0; i < 200 && Ptz().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(Ptz().size(), 1u);
  // This has to come before the quiet time of the pan runs out; otherwise the stop would go alone
  // and the second request would not hold both texts.
  ptz->TiltUp(true);
  for (int i = 0; i < 200 && Ptz().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  const auto r = Ptz();
  // At least two, since the stop of the tilt itself may already have followed. The checksum of the
  // tilt start is 383 % 128 = 127, 0x7F.
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(Texts(r[1]), kPanLeftStop + "<TEXT>0xFA:0x01:0x20:0x00:0x64:0x00:0x7F</TEXT>");
}

TEST_F(EverFocusPtz, PresetsAndSpeeds) {
  ptz->GotoPreset(0);
  for (int i = 0; i < 200 && Ptz().empty(); ++i) std::this_thread::sleep_for(10ms);
  // Longer than the quiet time after which a move gets its stop, so a stop after the preset would
  // have been counted.
  std::this_thread::sleep_for(700ms);
  auto r = Ptz();
  ASSERT_EQ(r.size(), 1u) << "a preset is never followed by a stop";
  // Preset 0 is sent as 1 with code 118, 0x76, and the checksum is 401 % 128 = 17, 0x11.
  EXPECT_EQ(Texts(r[0]), "<TEXT>0xFA:0x76:0x20:0x00:0x01:0x00:0x11</TEXT>");
  // Speed 30 is cut to 23 and sent as 230, which is the 0xE6 expected below.
  ptz->SetPanSpeed(30);
  ptz->PanRight(true);
  for (int i = 0; i < 200 && Ptz().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  r = Ptz();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(Texts(r[1]), "<TEXT>0xFA:0x04:0x20:0x00:0xE6:0x00:0x04</TEXT>");
}

TEST_F(EverFocusPtz, TheStopIsSentOnceTheCameraIsBack) {
  ptz->PanLeft(true);
  for (int i = 0; i < 200 && Ptz().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(Ptz().size(), 1u);
  // The camera turns away before the quiet time has passed, and stays away for longer than it, so
  // the stop falls due while it cannot be delivered.
  camera->TurnAway(true);
  std::this_thread::sleep_for(1500ms);
  camera->TurnAway(false);
  for (int i = 0; i < 1000; ++i) {
    const auto r = Ptz();
    // Compares the last text and not the number of requests, so the test holds however many
    // attempts the worker needed. The loop allows up to 10 seconds.
    if (!r.empty() && Texts(r.back()) == kPanLeftStop) break;
    std::this_thread::sleep_for(10ms);
  }
  // Read again after the loop, so a run that timed out fails here with the text that was sent
  // last.
  const auto r = Ptz();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(Texts(r.back()), kPanLeftStop);
}

}  // namespace
