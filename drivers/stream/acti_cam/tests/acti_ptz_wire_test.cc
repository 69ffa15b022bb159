// acti_cam's serial PTZ against the KMpeg4 stand-in and its recorder, with the fake camera's PORT
// table: the session's calls and both blocks, refused baud rates and protocol file names, the
// stop calls between commands, the stop after a held move, presets, and a new session after a
// failed call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "acti_device.h"
#include "fake_acti_camera.h"
#include "host/stand_in_host.h"
#include "kmpeg4_recorder.h"
#include "netdev_test/refused_port.h"

namespace {

using fakes::ActiCamera;
using fakes::ActiConfig;
using netdev_test::KMpeg4Recorder;

// Reads a little-endian number out of a recorded block. The bytes are taken as unsigned first,
// since a plain char may be negative and would spill ones into the higher bits.
uint32_t Le32(const std::string& b, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data() + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}

// Gives each test its own PTZ folder, fake camera and driver. The recorder is a member, so it
// exists before SetUp creates the driver and outlives the release in TearDown.
class ActiPtz : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests running at the same time out of each other's
    // folder.
    folder = ::testing::TempDir() + "acti_ptz_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(host::BinFolder() + "KMpeg4.so", folder + "KMpeg4.so");
    // The second section names a file outside the protocol folder on purpose, for the test that
    // expects it to be refused.
    std::ofstream(folder + "ACTiPTZSettings.ini") << "[PelcoD]\nFile=PelcoD.ptz\n[PelcoP]\nFile=../x\n";
    ActiConfig config;
    // These ports differ from the defaults 6005, 6006, 6000 and 6001, so a block filled from
    // defaults would be noticed.
    config.portsExtra = "PORT_SEARCH_1='7005'\r\nPORT_SEARCH_2='7006'\r\nPORT_REGISTER='7000'\r\nPORT_CONTROL='7001'\r\n";
    camera = std::make_unique<ActiCamera>(config);
    dev = new CActiDriver;
    // The test holds its own reference until TearDown, which releases it before the folder is
    // removed.
    dev->NonDelegatingAddRef();
    dev->SetPtzFolder(folder);
  }
  void TearDown() override {
    dev->NonDelegatingRelease();
    std::filesystem::remove_all(folder);
  }
  // Writes the host's record and starts the PTZ set-up. The four settings lie in hostArea as
  // consecutive 32-bit integers in the order protocol, address, baud, parity, which differs from
  // the order of the parameters here.
  HRESULT Init(int protocol, int baud, int parity = 1, int address = 9) {
    std::memset(&info, 0, sizeof info);
    const int32_t fields[4] = {protocol, address, baud, parity};
    std::memcpy(info.hostArea, fields, sizeof fields);
    char ip[] = "127.0.0.1", user[] = "Admin", password[] = "570938";
    return dev->InitPTZCtrl(0, ip, camera->Port(), user, password, &info);
  }
  // The head-moving calls in the order they were made. Waits do not appear, as they are no library
  // calls.
  std::vector<std::string> Moves() { return rec.Briefs({"KPTZMove", "KPTZZoom", "KPTZFocus", "KPTZIris", "KPTZPreset"}); }

  KMpeg4Recorder rec;
  std::string folder;
  std::unique_ptr<ActiCamera> camera;
  CActiDriver* dev = nullptr;
  _tagPTZINFO info{};
};

TEST_F(ActiPtz, SessionGetsTheCamerasPortsTheSerialLineAndTheProtocolFile) {
  ASSERT_EQ(Init(1, 9600, 1), S_OK);
  // Parity 1 gives 0x18, which is 24, and 9600 baud gives code 3.
  EXPECT_EQ(rec.Briefs({"KOpenInterface", "KConnect", "KSendRS232Setting", "KEnablePTZProtocol"}),
            (std::vector<std::string>{"KOpenInterface()", "KConnect()", "KSendRS232Setting(24,3,0)",
                                      "KEnablePTZProtocol(1)"}));
  std::string media, protocol;
  for (const auto& c : rec.Calls()) {
    if (c.name == "KSetMediaConfig") media = c.Block(1);
    if (c.name == "KPTZLoadProtocol") protocol = c.Block(1);
  }
  ASSERT_EQ(media.size(), 468u);
  EXPECT_EQ(Le32(media, 0), 5u);
  EXPECT_STREQ(media.data() + 8, "127.0.0.1");
  EXPECT_STREQ(media.data() + 296, "Admin");
  EXPECT_STREQ(media.data() + 360, "570938");
  // Same order as in the block: registration, video, control, 5000, both search ports, HTTP, 7070.
  // The video port is the fake camera's own stream port.
  const uint32_t ports[] = {7000, static_cast<uint32_t>(camera->StreamPort()), 7001, 5000, 7005, 7006,
                            static_cast<uint32_t>(camera->Port()), 7070};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(Le32(media, 424 + 4 * i), ports[i]) << i;
  ASSERT_EQ(protocol.size(), 584u);
  EXPECT_EQ(Le32(protocol, 0), 2u);
  // Building the string from the pointer stops at the first zero, so the padding of the path field
  // is not compared.
  EXPECT_EQ(std::string(protocol.data() + 68), folder + "ACTiPTZ-Protocol/PelcoD.ptz");
  EXPECT_EQ(Le32(protocol, 580), 9u);
  EXPECT_TRUE(dev->PtzSessionOpen());
  // The record the host reads.
  EXPECT_EQ(info.caps[0] + info.caps[6] + info.caps[8], 3);
  EXPECT_EQ(info.caps[7] + info.caps[9], 0);
  // The host is offered speeds from 2, although StartCalls would accept 1.
  EXPECT_EQ(info.panSpeedMin, 2);
  EXPECT_EQ(info.panSpeedMax, 5);
  EXPECT_EQ(info.tiltSpeedDefault, 3);
  EXPECT_EQ(info.presetCount, 32);
  EXPECT_STREQ(info.pText, "ACTi - ACM4200");

  dev->DeinitPTZCtrl();
  EXPECT_FALSE(dev->PtzSessionOpen());
  const auto calls = rec.Briefs();
  ASSERT_GE(calls.size(), 2u);
  // The disconnect has to come before the interface is closed, and nothing may follow the two.
  EXPECT_EQ(calls[calls.size() - 2], "KDisconnect()");
  EXPECT_EQ(calls.back(), "KCloseInterface()");
}

// The PTZ set-up, and the host's CheckIPCamModel of another address, identify the camera they are
// given on the side: a silent one leaves the "camera answered" flag that a reconnect of the stream
// reads as the stream's identification set it.
TEST_F(ActiPtz, SideIdentificationsAtASilentCameraLeaveWhatTheReconnectReads) {
  host::CallbackRecorder host;
  char ip[] = "127.0.0.1", user[] = "Admin", password[] = "570938";
  // The stream connects first, so the identification at the real camera has set what AfterConnect
  // reads.
  ASSERT_EQ(dev->Connect(host.Context(), ip, 1, camera->Port(), user, password, 1, CODEC_UNKNOWN, nullptr), S_OK);
  const int32_t fields[4] = {1, 9, 9600, 1};
  std::memcpy(info.hostArea, fields, sizeof fields);
  // The port refuses connections, so this identification gets no answer. Its result is left
  // unchecked because the test is about AfterConnect.
  dev->InitPTZCtrl(0, ip, netdev_test::RefusingLoopbackPort(), user, password, &info);
  EXPECT_EQ(dev->AfterConnect(), S_OK);
  char model[64] = "";
  dev->CheckIPCamModel(ip, netdev_test::RefusingLoopbackPort(), user, password, model);
  EXPECT_EQ(dev->AfterConnect(), S_OK);
  dev->DeinitPTZCtrl();
  dev->Disconnect();
  host.MarkStopped();
}

TEST_F(ActiPtz, UnknownBaudRateFailsAndOpensNothing) {
  // 14400 has no baud code, and the set-up must fail before the library is called at all.
  EXPECT_EQ(Init(1, 14400), E_FAIL);
  EXPECT_TRUE(rec.Calls().empty());
  EXPECT_FALSE(dev->PtzSessionOpen());
  dev->PanLeft(true);  // no worker: nothing is queued
  EXPECT_TRUE(rec.Calls().empty());
  // The same driver object must accept a good record after the failed one. Parity 2 gives 8 and
  // 2400 baud gives code 1.
  ASSERT_EQ(Init(0, 2400, 2), S_OK);
  EXPECT_EQ(rec.Briefs({"KSendRS232Setting"}), (std::vector<std::string>{"KSendRS232Setting(8,1,0)"}));
}

TEST_F(ActiPtz, ProtocolFileNameThatLeavesItsFolderIsRefused) {
  // Protocol 2 reads the section whose file is "../x". The set-up still succeeds, and the path
  // handed over is the folder with an empty file name.
  ASSERT_EQ(Init(2, 9600), S_OK);
  std::string protocol;
  for (const auto& c : rec.Calls())
    if (c.name == "KPTZLoadProtocol") protocol = c.Block(1);
  ASSERT_EQ(protocol.size(), 584u);
  EXPECT_EQ(std::string(protocol.data() + 68), folder + "ACTiPTZ-Protocol/");
}

TEST_F(ActiPtz, AnotherCommandStopsTheMoveFirst) {
  ASSERT_EQ(Init(1, 9600), S_OK);
  dev->PanLeft(true);
  dev->ZoomIn(true);
  ASSERT_TRUE(rec.WaitForCalls("KPTZZoom", 2));  // the zoom and, once it is not renewed, its stop
  // The first value is the head's address, 9. The zoom makes the worker run the pan's three stop
  // calls before its own start, and the zoom's stop follows later by itself.
  EXPECT_EQ(Moves(), (std::vector<std::string>{"KPTZMove(9,2,2)", "KPTZMove(9,0,8)", "KPTZMove(9,0,0)",
                                               "KPTZMove(9,0,2)", "KPTZZoom(9,1,0)", "KPTZZoom(9,0,2)"}));
  // Presets have no stop.
  rec.Clear();
  dev->SetPreset(4);
  dev->GotoPreset(4);
  ASSERT_TRUE(rec.WaitForCalls("KPTZPreset", 2));
  // Long enough for a stop to show up if presets had one.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The host counts presets from 0 and the library call carries one more, so 4 becomes 5. The last
  // value tells set (0) from go to (1).
  EXPECT_EQ(Moves(), (std::vector<std::string>{"KPTZPreset(9,5,0)", "KPTZPreset(9,5,1)"}));
  dev->SetPanSpeed(9);
  // Speeds are brought into the host's range of 2 to 5: 9 becomes 5, and 0 becomes 2 below.
  EXPECT_EQ(dev->PanSpeed(), 5);
  dev->SetTiltSpeed(0);
  EXPECT_EQ(dev->TiltSpeed(), 2);
}

TEST_F(ActiPtz, HeldMoveStopsOnceTheHostStopsRepeatingIt) {
  ASSERT_EQ(Init(1, 9600), S_OK);
  dev->SetPanSpeed(4);
  // Repeats come about 100 ms apart, well inside the time after which an unrenewed move is
  // stopped.
  for (int i = 0; i < 8; ++i) {
    dev->PanRight(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Eight starts and the three calls of one stop make 11.
  ASSERT_TRUE(rec.WaitForCalls("KPTZMove", 11));
  std::chrono::steady_clock::time_point lastStart{}, stop{};
  std::vector<std::string> moves;
  for (const auto& c : rec.Calls()) {
    if (c.name != "KPTZMove") continue;
    moves.push_back(c.Brief());
    if (c.Brief() == "KPTZMove(9,4,3)") lastStart = c.at;
    // The first stop call is kept while lastStart moves on to the latest start, so the difference
    // is the pause after the final repeat.
    if (c.Brief() == "KPTZMove(9,0,8)" && stop == std::chrono::steady_clock::time_point{}) stop = c.at;
  }
  ASSERT_EQ(moves.size(), 11u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(moves[i], "KPTZMove(9,4,3)") << i;  // repeated without a stop
  EXPECT_EQ(moves[8], "KPTZMove(9,0,8)");
  // A lower bound alone: the stop must not come early, and a slow machine may make it later.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(stop - lastStart).count(), 350);
}

TEST_F(ActiPtz, AHeldButtonQueuesAtMostThreeCommands) {
  ASSERT_EQ(Init(1, 9600), S_OK);
  // Each move takes 300 ms, which holds the worker in its first call while the loop below posts
  // the other commands.
  rec.SetDelay("KPTZMove", 300);
  dev->PanLeft(true);
  // The worker is inside the first call: three more wait, the rest are dropped.
  ASSERT_TRUE(rec.WaitForCalls("KPTZMove", 1));
  for (int i = 0; i < 9; ++i) dev->PanLeft(true);
  ASSERT_TRUE(rec.WaitForCalls("KPTZMove", 5, 20000));  // four starts, then the stop's first call
  const auto moves = rec.Briefs({"KPTZMove"});
  // One start in progress plus three waiting make 4, so six of the nine further commands were
  // dropped.
  EXPECT_EQ(std::count(moves.begin(), moves.end(), "KPTZMove(9,2,2)"), 4);
  EXPECT_EQ(moves[4], "KPTZMove(9,0,8)");
}

TEST_F(ActiPtz, FailedCallOpensANewSession) {
  ASSERT_EQ(Init(1, 9600), S_OK);
  rec.Clear();
  // A single failure: the move is refused once and later calls succeed again.
  rec.SetResultOnce("KPTZMove", 0);
  dev->TiltUp(true);
  // Loading the protocol belongs to opening a session. The recorder was cleared after Init, so
  // this call is from the new session.
  ASSERT_TRUE(rec.WaitForCalls("KPTZLoadProtocol", 1));
  EXPECT_EQ(rec.Briefs({"KPTZMove", "KDisconnect", "KCloseInterface", "KOpenInterface", "KConnect"}),
            (std::vector<std::string>{"KPTZMove(9,2,0)", "KDisconnect()", "KCloseInterface()", "KOpenInterface()",
                                      "KConnect()"}));
  // The refused move is not the last command: nothing is stopped later.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The refused move is not sent again in the new session either.
  EXPECT_EQ(rec.Briefs({"KPTZMove"}).size(), 1u);
  // A new session that cannot be opened leaves none; the next command opens one before any call.
  rec.Clear();
  // This failure persists, unlike the move's, so the attempt to replace the session after the
  // refused move fails too.
  rec.SetResult("KOpenInterface", 0);
  rec.SetResultOnce("KPTZMove", 0);
  dev->TiltDown(true);
  ASSERT_TRUE(rec.WaitForCalls("KOpenInterface", 1));
  // Any result but 0 counts as an opened interface, so opening works again from here.
  rec.SetResult("KOpenInterface", 7);
  dev->TiltDown(true);
  ASSERT_TRUE(rec.WaitForCalls("KOpenInterface", 2));
  // The one move so far is the refused one: the second command had to open a session before
  // anything could be sent to the head.
  EXPECT_EQ(rec.Briefs({"KPTZMove"}).size(), 1u);
  dev->TiltDown(true);
  ASSERT_TRUE(rec.WaitForCalls("KPTZMove", 2));
  // Index 1 is the first move to reach the new session, a tilt down at speed 2.
  EXPECT_EQ(rec.Briefs({"KPTZMove"})[1], "KPTZMove(9,2,1)");
}

}  // namespace
