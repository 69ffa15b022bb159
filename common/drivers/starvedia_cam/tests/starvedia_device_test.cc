// CStarVediaDevice against a helper program played by the test on 127.0.0.1:6037. Each suite
// runs in a network namespace of its own, so the helper's fixed port is free.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "fake_gss_helper.h"
#include "platform/udp_loopback.h"
#include "host/stand_in_host.h"
#include "netdev_test/record_reader.h"
#include "platform/thread.h"
#include "starvedia_device.h"
#include "ts_packets.h"

namespace starvedia {
namespace {

using testing::Bytes;
using testing::Message;
using testing::TextItem;
using testing::UdpPeer;
using Device = netdev::CDriverModule<CStarVediaDevice>;
using platform::CloseFd;
using platform::LocalPort;
using platform::UdpBindLoopback;

// One host folder for the whole process: the base keeps the first one it sees.
host::HostFolder& Folder() {
  static host::HostFolder folder;
  return folder;
}

class StarVediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder();
    ASSERT_TRUE(m_helper.Bound()) << "port 6037 is taken: run inside a network namespace";
  }

  // A device whose helper program is the test (no program path is configured).
  std::unique_ptr<Device> NewDevice(int cameraId = 0) {
    StarVediaConfig c;
    c.login.user = "admin";
    auto d = std::make_unique<Device>(c);
    d->m_nCameraID = cameraId;
    d->SetHostCallbacks(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
    d->SetHostContext(m_recorder.Context());
    std::snprintf(d->m_szIPAddr, sizeof d->m_szIPAddr, "127.0.0.1");
    std::snprintf(d->m_szUser, sizeof d->m_szUser, "admin");
    std::snprintf(d->m_szPassword, sizeof d->m_szPassword, "pw");
    return d;
  }

  static Bytes Garbled() { return {0xAB, 0xCD, 0x00, 0x40, 0x01, 0x04, 10, 1, 1}; }

  UdpPeer m_helper{kGssHelperPort};
  // Created by the tests that answer requests; reads the helper socket from then on.
  std::unique_ptr<testing::ScriptedHelper> m_script;
  testing::ScriptedHelper& Script() {
    if (!m_script) m_script = std::make_unique<testing::ScriptedHelper>(m_helper);
    return *m_script;
  }
  host::CallbackRecorder m_recorder;
};

// ---- listener ----

using StarVediaListener = StarVediaTest;

TEST_F(StarVediaListener, BindsLoopbackOnlyAndTakesTheNextFreePort) {
  auto first = NewDevice(2);
  auto second = NewDevice(3);
  first->StartGssListener();
  second->StartGssListener();
  EXPECT_EQ(first->ListeningPort(), 6050);
  EXPECT_EQ(second->ListeningPort(), 6060);
  EXPECT_EQ(first->ChannelId(), 2);
  EXPECT_EQ(second->ChannelId(), 3);
  // Bound to 127.0.0.1 alone: another loopback address can still take the port.
  int other = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = testing::LoopbackAddress(6050);
  a.sin_addr.s_addr = htonl(0x7F000002);
  EXPECT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(other);
  first->StopGssListener();
  EXPECT_FALSE(first->ListenerRunning());
  // A restarted listener finds its port again.
  first->StartGssListener();
  EXPECT_EQ(first->ListeningPort(), 6050);
}

TEST_F(StarVediaListener, TakesMessagesOnlyFromTheHelpersPortAndSkipsGarbledOnes) {
  auto d = NewDevice();
  d->StartGssListener();
  const uint16_t port = d->ListeningPort();
  UdpPeer foreign;
  ASSERT_TRUE(foreign.Bound());
  foreign.SendTo(port, Message(4, {10, 1, 1}));  // would report 91
  m_helper.SendTo(port, Garbled());              // would report 91, but its length lies
  m_helper.SendTo(port, {0xAB, 0xCE, 0x00, 0x05, 0x01, 0x04, 10, 1, 1});  // wrong magic
  m_helper.SendTo(port, Message(4, {10, 1, 3}));
  ASSERT_TRUE(m_recorder.WaitForStatus(92, 5000));
  std::vector<int> codes;
  for (const auto& s : m_recorder.Statuses()) codes.push_back(s.code);
  EXPECT_EQ(codes, std::vector<int>{92});

  // Items a listener message carries change the device's state.
  m_helper.SendTo(port, Message(78, Bytes{8, 2, 0x1B, 0x58, 4, 2, 0x60, 0x01, 5, 2, 0x20, 0x01}));
  m_helper.SendTo(port, Message(78, TextItem(77, "9-RQPreSetPoint01")));
  ASSERT_TRUE(m_recorder.WaitFor([&] { return d->PresetName(9) == "RQPreSetPoint01"; }, 5000));
  EXPECT_EQ(d->DataPort(), 7000);
  EXPECT_EQ(d->m_VideoParams.vih.bmiHeader.biWidth, 352);
  EXPECT_EQ(d->m_VideoParams.vih.bmiHeader.biHeight, 288);
}

// ---- PTZ ----

using StarVediaPtz = StarVediaTest;

TEST_F(StarVediaPtz, InitFillsTheCapabilities) {
  auto d = NewDevice();
  _tagPTZINFO info{};
  std::memset(info.caps, 0xEE, sizeof info.caps);
  ASSERT_EQ(d->InitPTZCtrl(4, nullptr, 80, const_cast<char*>("u"), const_cast<char*>("p"), &info), S_OK);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(info.caps[i], (i <= 5 || i == 8) ? 1 : 0) << i;
  EXPECT_EQ(info.panSpeedMin, 8);
  EXPECT_EQ(info.panSpeedMax, 10);
  EXPECT_EQ(info.panSpeedDefault, 8);
  EXPECT_EQ(info.tiltSpeedMin, 5);
  EXPECT_EQ(info.tiltSpeedMax, 10);
  EXPECT_EQ(info.tiltSpeedDefault, 5);
  EXPECT_EQ(info.presetCount, 48);
  ASSERT_NE(info.pText, nullptr);
  EXPECT_STREQ(info.pText, "");
  EXPECT_EQ(d->ChannelId(), 4);
}

TEST_F(StarVediaPtz, EachStartSendsOneStepAndAStopSendsNothing) {
  auto d = NewDevice();
  ASSERT_EQ(d->InitPTZCtrl(2, nullptr, 80, nullptr, nullptr, nullptr), S_OK);
  struct Case {
    const char* name;
    std::function<void(CStarVediaDevice&)> call;
    Bytes expected;  // empty: nothing is sent
  };
  auto Move = [&](uint8_t code) { return Message(32, {1, 1, 2, 41, 1, code}); };
  auto Command = [&](uint8_t command, uint8_t tag, uint8_t value) {
    return Message(33, {1, 1, 2, 50, 1, command, tag, 1, value});
  };
  const Case cases[] = {
      {"pan left", [](auto& x) { x.PanLeft(true); }, Move(8)},
      {"pan right", [](auto& x) { x.PanRight(true); }, Move(9)},
      {"tilt up", [](auto& x) { x.TiltUp(true); }, Move(6)},
      {"tilt down", [](auto& x) { x.TiltDown(true); }, Move(7)},
      {"reset", [](auto& x) { x.Reset(); }, Move(5)},
      {"zoom in", [](auto& x) { x.ZoomIn(true); }, Command(9, 82, 1)},
      {"zoom out", [](auto& x) { x.ZoomOut(true); }, Command(9, 82, 0)},
      {"focus far", [](auto& x) { x.FocusFar(true); }, Command(10, 83, 1)},
      {"focus near", [](auto& x) { x.FocusNear(true); }, Command(10, 83, 0)},
      {"pan speed", [](auto& x) { x.SetPanSpeed(9); }, Command(8, 42, 9)},
      {"tilt speed", [](auto& x) { x.SetTiltSpeed(6); }, Command(8, 42, 6)},
      {"pan left stop", [](auto& x) { x.PanLeft(false); }, {}},
      {"pan right stop", [](auto& x) { x.PanRight(false); }, {}},
      {"tilt up stop", [](auto& x) { x.TiltUp(false); }, {}},
      {"tilt down stop", [](auto& x) { x.TiltDown(false); }, {}},
      {"zoom in stop", [](auto& x) { x.ZoomIn(false); }, {}},
      {"zoom out stop", [](auto& x) { x.ZoomOut(false); }, {}},
      {"focus far stop", [](auto& x) { x.FocusFar(false); }, {}},
      {"focus near stop", [](auto& x) { x.FocusNear(false); }, {}},
      {"unlisted preset", [](auto& x) { x.GotoPreset(3); }, {}},
      {"unlisted preset set", [](auto& x) { x.SetPreset(3); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.call(*d);
    // Reset afterwards marks the end: what came before it is what the call sent.
    d->Reset();
    auto first = m_helper.Receive(2000);
    ASSERT_TRUE(first);
    if (!c.expected.empty()) {
      EXPECT_EQ(first->bytes, c.expected);
      first = m_helper.Receive(2000);
      ASSERT_TRUE(first);
    }
    EXPECT_EQ(first->bytes, Move(5));
  }
}

TEST_F(StarVediaPtz, PresetsUseTheNamesTheHelperListed) {
  auto d = NewDevice();
  ASSERT_EQ(d->InitPTZCtrl(2, nullptr, 80, nullptr, nullptr, nullptr), S_OK);
  d->StartGssListener();
  // The helper lists preset 3 under its number 5.
  m_helper.SendTo(d->ListeningPort(), Message(78, TextItem(77, "5-RQPreSetPoint03")));
  ASSERT_TRUE(m_recorder.WaitFor([&] { return d->PresetName(5) == "RQPreSetPoint03"; }, 5000));
  d->GotoPreset(3);
  auto go = m_helper.Receive(2000);
  ASSERT_TRUE(go);
  EXPECT_EQ(go->bytes, Message(33, {1, 1, 2, 50, 1, 7, 51, 1, 5}));
  d->SetPreset(3);
  auto set = m_helper.Receive(2000);
  auto name = m_helper.Receive(2000);
  ASSERT_TRUE(set && name);
  EXPECT_EQ(set->bytes, Message(33, {1, 1, 2, 50, 1, 11, 51, 1, 3}));
  Bytes nameItems = {1, 1, 2, 50, 1, 12};
  const Bytes text = TextItem(77, "RQPreSetPoint03");
  nameItems.insert(nameItems.end(), text.begin(), text.end());
  EXPECT_EQ(name->bytes, Message(33, nameItems));
}

// ---- requests on the command socket ----

using StarVediaCommands = StarVediaTest;

TEST_F(StarVediaCommands, ImageReadWaitsBrieflyForTheAnswerAndFailsWithoutOne) {
  auto d = NewDevice();
  Script().Answer(GSS_MSG_GET_SETTINGS_REQ, {Garbled(), Message(kGssSettingsAnswer, {25, 1, 7})});
  Script().Answer(GSS_MSG_GET_SETTINGS_REQ, {Message(kGssSettingsAnswer, {})});
  LONG value = -1;
  EXPECT_EQ(d->GetVideoProcAmpImpl(0, &value), S_OK);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(d->GetProcAmp(1), 7);

  // An answer without the setting, and no answer at all, are failures.
  EXPECT_EQ(d->GetVideoProcAmpImpl(0, &value), E_FAIL);
  const uint32_t start = platform::GetTickCount();
  EXPECT_EQ(d->GetVideoProcAmpImpl(0, &value), E_FAIL);
  EXPECT_GE(platform::TicksSince(start), 400u);
  EXPECT_LT(platform::TicksSince(start), 3000u);

  EXPECT_EQ(d->GetVideoProcAmpImpl(1, &value), E_PROP_ID_UNSUPPORTED);
  LONG min, max, step, def;
  ASSERT_EQ(d->GetVideoProcRangeImpl(0, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(std::vector<LONG>({min, max, step, def}), std::vector<LONG>({1, 10, 1, 5}));
  EXPECT_EQ(d->GetVideoProcRangeImpl(2, &min, &max, &step, &def), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(d->SetVideoProcAmpImpl(0, 3), E_NOTIMPL);
}

// A free UDP port for a data port the test announces.
uint16_t UnusedPort() {
  int fd = UdpBindLoopback(0);
  const uint16_t port = LocalPort(fd);
  CloseFd(fd);
  return port;
}

Bytes PlayAnswer(uint16_t dataPort) {
  return Message(4, {1, 1, 0, 8, 2, static_cast<uint8_t>(dataPort >> 8), static_cast<uint8_t>(dataPort), 7, 1, 25});
}

TEST_F(StarVediaCommands, PlayBindsTheAnnouncedDataPortOnLoopback) {
  auto d = NewDevice();
  d->StartGssListener();
  const uint16_t dataPort = UnusedPort();
  Script().Answer(GSS_MSG_PLAY_REQ, {Garbled(), PlayAnswer(dataPort)});
  SOCKET video = INVALID_SOCKET;
  {
    // The answer's port and rate go into the record on the listener's thread while a host thread
    // copies it: the race checker finds no plain store.
    netdev_test::RecordReader reader(d.get());
    reader.WaitForReads(1);
    ASSERT_EQ(d->BeforeVideoStreaming(video), 0);
  }
  EXPECT_EQ(video, INVALID_SOCKET);  // the base's TCP video socket is not used
  const int data = d->DataSocket();
  ASSERT_GE(data, 0);
  sockaddr_in bound{};
  socklen_t n = sizeof bound;
  ASSERT_EQ(::getsockname(data, reinterpret_cast<sockaddr*>(&bound), &n), 0);
  EXPECT_EQ(ntohs(bound.sin_port), dataPort);
  EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(d->m_VideoParams.port, dataPort);
  EXPECT_EQ(d->m_VideoParams.vih.AvgTimePerFrame, 400000);
  // A camera on 127.0.0.1 gets no address item.
  auto request = Script().WaitForRequest(GSS_MSG_PLAY_REQ, 0);
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, Message(3, {1, 1, 0, 2, 10, 'a', 'd', 'm', 'i', 'n', 0, 0, 0, 0, 0, 3, 3, 'p', 'w', 0}));
  EXPECT_TRUE(Script().WaitForRequest(GSS_MSG_RS485_GET_SETTINGS_REQ, 2000));

  // The helper's message that the data stream is closed ends the reader at once.
  auto reader = std::async(std::launch::async, [&] { return d->StreamingVideoData(video); });
  m_helper.SendTo(d->ListeningPort(), Message(kGssDataClosed, {}));
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(reader.get(), NETDEV_STATUS_NO_DATA);
}

TEST_F(StarVediaCommands, ReaderDeliversFramesAndDropsEmptyUnits) {
  auto d = NewDevice();
  d->m_bUseAudio = 1;
  d->m_VideoParams.vih.bmiHeader.biWidth = 320;
  d->m_VideoParams.vih.bmiHeader.biHeight = 240;
  const uint16_t dataPort = UnusedPort();
  Script().Answer(GSS_MSG_PLAY_REQ, {PlayAnswer(dataPort)});
  SOCKET video = INVALID_SOCKET;
  ASSERT_EQ(d->BeforeVideoStreaming(video), 0);
  auto reader = std::async(std::launch::async, [&] { return d->StreamingVideoData(video); });
  using testing::Packet;
  using testing::Pes;
  const Bytes predicted = {0x00, 0x00, 0x01, 0xB6, 0x50, 0x11, 0x22, 0x33};
  const Bytes sound = {0xFF, 0xFD, 0x10, 0x20, 0x30, 0x40, 0x50};
  // In order: a 6-byte video unit, a unit without an intra or predicted picture, a predicted
  // picture, a 6-byte audio unit, an audio unit; each ends at the next start of its PID.
  const Bytes datagram = testing::Join({
      Packet(0x100, true, Pes({0x00, 0x00, 0x01, 0xB6, 0x10, 0x00})),
      Packet(0x100, true, Pes({0x00, 0x00, 0x01, 0xB2, 0x41, 0x42, 0x43})),
      Packet(0x100, true, Pes(predicted)),
      Packet(0x101, true, Pes({1, 2, 3, 4, 5, 6}, 3, 0xC0)),
      Packet(0x101, true, Pes(sound, 3, 0xC0)),
      Packet(0x100, true, Pes({0x00})),
      Packet(0x101, true, Pes({0x00}, 3, 0xC0)),
  });
  UdpPeer camera;
  camera.SendTo(dataPort, datagram);
  ASSERT_TRUE(m_recorder.WaitForFrames(2, 5000));
  // A stopping device ends the reader after the datagram in hand.
  d->m_bTerminate = 1;
  camera.SendTo(dataPort, Packet(0x200, false, {}));
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0);
  const auto frames = m_recorder.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].codec, CODEC_MPEG4);
  EXPECT_EQ(frames[0].kind, FRAME_P);
  EXPECT_EQ(frames[0].length, 8);
  EXPECT_EQ(frames[0].rate, 30);
  EXPECT_EQ(frames[0].width, 320);  // not a key frame: the record's size
  EXPECT_EQ(frames[0].height, 240);
  EXPECT_EQ(frames[1].codec, CODEC_AUDIO_MP2);
  EXPECT_EQ(frames[1].kind, FRAME_AUDIO);
  EXPECT_EQ(frames[1].length, 7);
}

TEST_F(StarVediaCommands, RefusedPlayReportsTheStatusAndFails) {
  auto d = NewDevice();
  std::snprintf(d->m_szIPAddr, sizeof d->m_szIPAddr, "192.168.1.20");
  Script().Answer(GSS_MSG_PLAY_REQ, {Message(4, {10, 1, 1})});
  SOCKET video = INVALID_SOCKET;
  EXPECT_EQ(d->BeforeVideoStreaming(video), NETDEV_STATUS_CONNECT_FAILED);
  EXPECT_EQ(video, INVALID_SOCKET);
  EXPECT_TRUE(m_recorder.WaitForStatus(91, 1000));
  // Another camera's address goes first in the request, in network order.
  auto request = Script().WaitForRequest(GSS_MSG_PLAY_REQ, 0);
  ASSERT_TRUE(request);
  const Bytes address = {11, 4, 192, 168, 1, 20};
  EXPECT_TRUE(std::equal(address.begin(), address.end(), request->begin() + 6));
  // A refusal is not an unanswered request: the wait stays.
  EXPECT_EQ(d->PlayWaitUs(), CStarVediaDevice::kInitialPlayWaitUs);
}

TEST_F(StarVediaCommands, FirstAliveCheckAnswersAtOnceLaterOnesAskTheHelper) {
  auto d = NewDevice();
  d->StartGssListener();
  d->m_bConnected = 0;
  EXPECT_EQ(d->CheckDeviceAlive(), 0);
  Script().Answer(GSS_MSG_SYN_REQ, {Message(2, {})});
  Script().Answer(GSS_MSG_SYN_REQ, {Message(2, {9, 1, 1})});
  EXPECT_FALSE(Script().WaitForRequest(GSS_MSG_SYN_REQ, 100));  // the first check sent nothing
  EXPECT_EQ(d->CheckDeviceAlive(), 0);
  EXPECT_EQ(d->m_bConnected, 1);
  auto syn = Script().WaitForRequest(GSS_MSG_SYN_REQ, 0);
  ASSERT_TRUE(syn);
  EXPECT_EQ(*syn, Message(GSS_MSG_SYN_REQ, {13, 2, 0x17, 0xA2}));  // listening on 6050
  EXPECT_EQ(d->CheckDeviceAlive(), NETDEV_STATUS_CONNECT_FAILED);  // a refusal
}

TEST_F(StarVediaCommands, TheLastDeviceClosesTheHelperAndTellsTheHostNothingAfterDisconnect) {
  auto d = NewDevice(5);
  d->StartGssListener();
  Script().Answer(GSS_MSG_GET_SETTINGS_REQ, {Message(kGssSettingsAnswer, {25, 1, 4})});
  Script().Answer(GSS_MSG_CLOSE_ALL_REQ, {Message(241, {10, 1, 1})});
  LONG value = 0;
  ASSERT_EQ(d->GetVideoProcAmpImpl(0, &value), S_OK);  // the command socket is open
  d->Disconnect();
  m_recorder.MarkStopped();
  d.reset();
  auto close = Script().WaitForRequest(GSS_MSG_CLOSE_ALL_REQ, 0);
  ASSERT_TRUE(close);
  EXPECT_EQ(*close, (Bytes{0xAB, 0xCD, 0x00, 0x08, 0x01, 0xF0, 0x01, 0x01, 0x05, 0xFE, 0x01, 0x00}));
  EXPECT_TRUE(m_recorder.Statuses().empty());
  EXPECT_TRUE(m_recorder.Misuse().empty());
}

TEST(StarVediaPlayWait, GrowsByFiveSecondsUpToForty) {
  uint32_t wait = CStarVediaDevice::kInitialPlayWaitUs;
  std::vector<uint32_t> seen;
  for (int i = 0; i < 8; ++i) seen.push_back(wait = CStarVediaDevice::NextPlayWaitUs(wait));
  EXPECT_EQ(seen[2], 25'000'000u);  // three unanswered requests
  EXPECT_EQ(seen, (std::vector<uint32_t>{15'000'000, 20'000'000, 25'000'000, 30'000'000, 35'000'000,
                                         40'000'000, 40'000'000, 40'000'000}));
}

// ---- search ----

using StarVediaSearch = StarVediaTest;

TEST_F(StarVediaSearch, CountsTheDevicesTheHelperFound) {
  auto d = NewDevice();
  Bytes items = TextItem(12, "0-192.168.1.20-M1-80");
  const Bytes second = TextItem(12, "1-192.168.1.21-AS series-8080");
  items.insert(items.end(), second.begin(), second.end());
  Script().Answer(GSS_MSG_CLOSE_REQ, {Message(kGssSearchAnswer, items)});
  int count = -1;
  ASSERT_EQ(d->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 2);
  char model[64], address[128];
  int port = 0;
  d->GetIPCamModelFromSearch(0, model, address, &port);
  EXPECT_STREQ(model, "StarVedia - M1");
  EXPECT_STREQ(address, "192.168.1.20");
  EXPECT_EQ(port, 80);
  EXPECT_FALSE(d->ListenerRunning());
}

}  // namespace
}  // namespace starvedia
