// PTZ worker, relays, inputs and pull-point events against the fake ONVIF device, which records
// every request with its time.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "fake_onvif_device.h"
#include "framework_a/onvif_device.h"
#include "host/stand_in_host.h"
#include "platform/ini_file.h"
#include "platform/sync.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::FakeOnvifIdentity;
using netdev_test::SoapReply;
using netdev_test::SoapRequestRecord;
using Clock = std::chrono::steady_clock;

// Exercises the PTZ command queue and the digital I/O cycle by calling the device and then reading
// the fake's time-stamped request record. PTZ calls only queue work that another thread sends, so
// those tests poll the record with WaitFor, or hold a reply to freeze that thread while they look
// at the queue. The I/O tests mostly run DioCycle on the test's own thread, which makes each pull
// predictable; the last two start the real thread. Replies that shape initialisation must be
// installed before Init.
long long MsBetween(const SoapRequestRecord& a, const SoapRequestRecord& b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at).count();
}

class OnvifPtz : public ::testing::Test {
 protected:
  void SetUp() override {
    device = new COnvifDevice();
    device->BindSecurityAddOn("");
  }
  void TearDown() override {
    // This has to bear a second call: the velocity test has already made it by the time TearDown
    // runs.
    device->DeinitPTZCtrl();
    delete device;
  }
  // A test that wants to look at the capabilities passes its own struct; otherwise a local one
  // takes them and is dropped.
  void Init(_tagPTZINFO* info = nullptr) {
    _tagPTZINFO local{};
    char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw";
    ASSERT_EQ(device->InitPTZCtrl(0, address, fake.Port(), user, pw, info ? info : &local), S_OK);
    // The first message (GetPresets) has gone out.
    ASSERT_TRUE(WaitFor("GetPresets", 2));
    // Initialising causes two GetPresets requests. Waiting for only one would let the second
    // arrive after this Clear and mix with the test's own requests.
    fake.Clear();
  }
  // A limit only for a request that never comes: a sanitized build on a loaded machine takes
  // seconds for a few SOAP exchanges.
  bool WaitFor(const char* op, size_t n, int ms = 30000) {
    // The count starts at the last Clear and n is a minimum, so a test that needs an exact number
    // checks it afterwards.
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (fake.RequestsFor(op).size() >= n) return true;
      platform::SleepMs(10);
    }
    return false;
  }
  // The fake holds each reply to op until release is set or a limit passes; entered is set when
  // a request for op arrives.
  void HoldReplies(const std::string& op, platform::Event& entered, platform::Event& release, uint32_t limitMs) {
    // The events are captured by reference and must outlive every request this handler answers; op
    // is copied because the caller's string may be a temporary.
    fake.On(op, [&entered, &release, op, limitMs](const SoapRequestRecord&) {
      entered.Set();
      // The limit lets the reply go out even if release is never set, so a failed test cannot hold
      // the device for good.
      release.Wait(limitMs);
      return FakeOnvifDevice::Ok("<tptz:" + op + "Response/>");
    });
  }
  void AnswerAtOnce(const std::string& op) {
    // A later On for the same operation takes the place of the earlier one, which is how a test
    // ends the holding.
    fake.On(op, [op](const SoapRequestRecord&) { return FakeOnvifDevice::Ok("<tptz:" + op + "Response/>"); });
  }
  // The PTZ commands in order (ContinuousMove, Stop, GotoPreset, SetPreset).
  std::vector<SoapRequestRecord> Commands() {
    // Device-time reads and other requests are left out, so the indexes in a test count commands
    // alone.
    std::vector<SoapRequestRecord> out;
    for (const auto& r : fake.Requests())
      if (r.operation == "ContinuousMove" || r.operation == "Stop" || r.operation == "GotoPreset" ||
          r.operation == "SetPreset")
        out.push_back(r);
    return out;
  }

  host::HostFolder folder;
  FakeOnvifDevice fake;
  COnvifDevice* device = nullptr;
};

TEST_F(OnvifPtz, CapabilitiesFromTheNode) {
  _tagPTZINFO info{};
  Init(&info);
  EXPECT_EQ(info.presetCount, 32);
  // Speeds run from 0 to 50 and a move sends speed / 50, so the default of 5 gives the velocity
  // 0.100000 seen in the tests below.
  EXPECT_EQ(info.panSpeedMax, 50);
  EXPECT_EQ(info.panSpeedDefault, 5);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(info.caps[i], i < 6 ? 1 : 0);
  EXPECT_EQ(info.pText, device->m_szPTZInfoText);
}

// Every move carries a velocity that can move the camera and that the node's space holds.
TEST_F(OnvifPtz, MovesKeepAStepAndStayInsideTheVelocitySpace) {
  // When the node lists several velocity spaces, the generic one wins whatever its place in the
  // list: that row expects 1.0, where the narrow space listed first would have held the move to
  // 0.5.
  const std::string generic = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace";
  const std::string zoomGeneric = "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace";
  // The velocity is speed / 50, held to the limit of the chosen space. In the narrow row 50 / 50 =
  // 1.0 becomes 0.5 for pan, 0.25 for tilt and 0.75 for zoom, each axis by its own range. In the
  // last row 10 / 50 = 0.2 passes unchanged. Without a node the speed does not count: 5 gives a
  // full 1.0.
  struct Case {
    const char* name;
    SoapReply node;
    int speed;  // pan, tilt and zoom (0 to 50)
    const char* left;  // PanTilt of PanLeft
    const char* up;    // PanTilt of TiltUp
    // Zoom has a single axis, written as x; zooming out is its negative direction.
    const char* zoomOut;
  } cases[] = {
      {"node without speed spaces", FakeOnvifDevice::NodeReply(""), 5, "x=\"-0.100000\" y=\"0.000000\"",
       "x=\"0.000000\" y=\"0.100000\"", "x=\"-0.100000\""},
      {"no node", FakeOnvifDevice::Fault("ter:NoEntity", "No such node"), 5, "x=\"-1.000000\" y=\"0.000000\"",
       "x=\"0.000000\" y=\"1.000000\"", "x=\"-1.000000\""},
      {"narrow velocity space",
       FakeOnvifDevice::NodeReply(
           FakeOnvifDevice::PtzSpace("ContinuousPanTiltVelocitySpace", "urn:narrow", -0.5f, 0.5f, -0.25f, 0.25f) +
           FakeOnvifDevice::PtzSpace("ContinuousZoomVelocitySpace", "urn:narrowzoom", -0.75f, 0.75f) +
           FakeOnvifDevice::PtzSpace("PanTiltSpeedSpace", "urn:s", 0, 1)),
       50, "x=\"-0.500000\" y=\"0.000000\"", "x=\"0.000000\" y=\"0.250000\"", "x=\"-0.750000\""},
      {"generic space listed after another",
       FakeOnvifDevice::NodeReply(
           FakeOnvifDevice::PtzSpace("ContinuousPanTiltVelocitySpace", "urn:narrow", -0.5f, 0.5f, -0.5f, 0.5f) +
           FakeOnvifDevice::PtzSpace("ContinuousPanTiltVelocitySpace", generic, -1, 1, -1, 1) +
           FakeOnvifDevice::PtzSpace("ContinuousZoomVelocitySpace", zoomGeneric, -1, 1) +
           FakeOnvifDevice::PtzSpace("PanTiltSpeedSpace", "urn:s", 0, 2)),
       50, "x=\"-1.000000\" y=\"0.000000\"", "x=\"0.000000\" y=\"1.000000\"", "x=\"-1.000000\""},
      {"velocity space without 0",
       FakeOnvifDevice::NodeReply(
           FakeOnvifDevice::PtzSpace("ContinuousPanTiltVelocitySpace", "urn:odd", 0.2f, 0.6f, 0.2f, 0.6f)),
       10, "x=\"-0.200000\" y=\"0.000000\"", "x=\"0.000000\" y=\"0.200000\"", "x=\"-0.200000\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply is copied into the handler, which stays in the fake after the cases array is gone.
    // It must be in place before Init, since the node is read there.
    fake.On("GetNode", [node = c.node](const SoapRequestRecord&) { return node; });
    delete device;
    // A new device for each row, so no space or speed from the row before carries over.
    device = new COnvifDevice();
    device->BindSecurityAddOn("");
    Init();
    device->SetPanSpeed(c.speed);
    device->SetTiltSpeed(c.speed);
    device->m_nPTZZoomSpeed = c.speed;
    // One move at a time: a move finds at most two messages waiting (the speeds are two).
    for (int i = 0; i < 1000 && device->GetThreadMsgCount() != 0; ++i) platform::SleepMs(10);
    device->PanLeft(true);
    // Each move must arrive before the next is asked for; otherwise the order of the three could
    // not be relied on below.
    ASSERT_TRUE(WaitFor("ContinuousMove", 1));
    device->TiltUp(true);
    ASSERT_TRUE(WaitFor("ContinuousMove", 2));
    device->ZoomOut(true);
    ASSERT_TRUE(WaitFor("ContinuousMove", 3));
    // The Stops sent between the moves are not in this list, so index 0 is the pan, 1 the tilt and
    // 2 the zoom.
    const auto moves = fake.RequestsFor("ContinuousMove");
    EXPECT_NE(moves[0].body.find(std::string("<PanTilt ") + c.left), std::string::npos) << moves[0].body;
    EXPECT_NE(moves[1].body.find(std::string("<PanTilt ") + c.up), std::string::npos) << moves[1].body;
    EXPECT_NE(moves[2].body.find(std::string("<Zoom ") + c.zoomOut), std::string::npos) << moves[2].body;
    device->DeinitPTZCtrl();
  }
}

TEST_F(OnvifPtz, GetNodeGoesToThePtzService) {
  Init();
  device->DeinitPTZCtrl();
  fake.Clear();
  char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw";
  _tagPTZINFO info{};
  // Called directly because the fixture's Init would clear the record this test wants to read. The
  // request is looked up without waiting, so GetNode must go out before InitPTZCtrl returns.
  device->InitPTZCtrl(0, address, fake.Port(), user, pw, &info);
  auto node = fake.RequestsFor("GetNode");
  ASSERT_EQ(node.size(), 1u);
  EXPECT_EQ(node[0].target, "/onvif/ptz_service");
  EXPECT_NE(node[0].body.find("<NodeToken>PTZNode_1</NodeToken>"), std::string::npos);
}

TEST_F(OnvifPtz, PanLeftMovesAndStopsByItself) {
  Init();
  device->PanLeft(false);  // the flag is not used: every call starts the move
  // The test never asks for a stop, so this one comes from the device's own timer.
  ASSERT_TRUE(WaitFor("Stop", 1));
  auto cmds = Commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].operation, "ContinuousMove");
  EXPECT_NE(cmds[0].body.find("<PanTilt x=\"-0.100000\" y=\"0.000000\""), std::string::npos) << cmds[0].body;
  EXPECT_NE(cmds[0].body.find("<ProfileToken>Profile_1</ProfileToken>"), std::string::npos);
  EXPECT_EQ(cmds[1].operation, "Stop");
  // One Stop ends both pan/tilt and zoom, whichever of them was moving.
  EXPECT_NE(cmds[1].body.find("<PanTilt>true</PanTilt><Zoom>true</Zoom>"), std::string::npos);
  // The move runs 350 to 400 ms before its own stop. No upper bound on the gap: a loaded machine
  // delays the stop timer by any amount, and a stop that never comes by itself fails the WaitFor.
  EXPECT_GE(MsBetween(cmds[0], cmds[1]), 340);
  // Each command is preceded by a device-time read.
  auto all = fake.Requests();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].operation == "ContinuousMove" || all[i].operation == "Stop") {
      // Guards the i - 1 below, which would wrap around at index 0.
      ASSERT_GT(i, 0u);
      // The read has to be the request directly before, so nothing else may slip between it and
      // its command.
      EXPECT_EQ(all[i - 1].operation, "GetSystemDateAndTime");
    }
  // Longer than the 350 to 400 ms of a move, so a second timed stop would have shown up by now.
  platform::SleepMs(500);
  EXPECT_EQ(Commands().size(), 2u);  // nothing more to stop
}

TEST_F(OnvifPtz, NewMoveStopsTheRunningOne) {
  Init();
  device->PanLeft(true);
  ASSERT_TRUE(WaitFor("ContinuousMove", 1));
  device->TiltUp(true);
  ASSERT_TRUE(WaitFor("ContinuousMove", 2));
  auto cmds = Commands();
  // At least three, not exactly three: the tilt's own stop may already have arrived.
  ASSERT_GE(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].operation, "ContinuousMove");
  // Without this Stop in the middle, the camera would get the new direction while still panning.
  EXPECT_EQ(cmds[1].operation, "Stop");
  EXPECT_EQ(cmds[2].operation, "ContinuousMove");
  EXPECT_NE(cmds[2].body.find("<PanTilt x=\"0.000000\" y=\"0.100000\""), std::string::npos);
  // The Stop that ends the pan goes out under the pan's label.
  const std::string log = [&] {
    std::ifstream in(folder.Path() + "onvif_cam.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  EXPECT_NE(log.find("<Request>SendPTZCmd(1)</Request>"), std::string::npos);
}

TEST_F(OnvifPtz, ASlowAutoStopLeavesRoomForTheNextMove) {
  Init();
  platform::Event release, entered;
  HoldReplies("Stop", entered, release, 10000);
  device->PanLeft(true);
  ASSERT_TRUE(entered.Wait(30000));  // the auto-stop now waits on the device
  platform::SleepMs(300);            // the repeat thread looks again several times meanwhile
  // The waiting stop is out of the queue and must not be queued again at each look. Moves are
  // dropped once two messages wait, so repeated stops would cost the next move its place.
  EXPECT_EQ(device->GetThreadMsgCount(), 0);
  // Asked for while the stop is still held, so the move has to wait in the queue and go out after
  // the release.
  device->TiltUp(true);
  release.Set();
  AnswerAtOnce("Stop");
  ASSERT_TRUE(WaitFor("ContinuousMove", 2));
  EXPECT_NE(fake.RequestsFor("ContinuousMove")[1].body.find("<PanTilt x=\"0.000000\" y=\"0.100000\""),
            std::string::npos);
}

TEST_F(OnvifPtz, QueueHoldsAtMostTwoWaitingMoves) {
  Init();
  platform::Event release, entered;
  HoldReplies("ContinuousMove", entered, release, 5000);
  device->PanRight(true);
  ASSERT_TRUE(entered.Wait(10000));  // the worker now waits on the device
  // The first move is already with the device and does not count as waiting. Of these ten, two are
  // queued and eight dropped.
  for (int i = 0; i < 10; ++i) device->PanRight(true);
  device->GotoPreset(7);  // presets are queued whatever waits
  // Two waiting moves and the preset.
  EXPECT_EQ(device->GetThreadMsgCount(), 3);
  release.Set();
  AnswerAtOnce("ContinuousMove");
  ASSERT_TRUE(WaitFor("Stop", 1));
  platform::SleepMs(300);
  // One move in flight and two waiting make three. Fewer is fine, since the later ones may not
  // have gone out yet.
  EXPECT_LE(fake.RequestsFor("ContinuousMove").size(), 3u);
}

TEST_F(OnvifPtz, PresetsAreNamedFromOne) {
  FakeOnvifIdentity id;
  id.presets = {{"1", "tokA"}, {"3", "tokC"}};
  // Set before Init, because the preset list is read there.
  fake.SetIdentity(id);
  Init();
  // Indexes start at 0 and device names at 1, so index 2 is looked up as "3" and its token sent.
  device->GotoPreset(2);  // device preset "3"
  ASSERT_TRUE(WaitFor("GotoPreset", 1));
  EXPECT_NE(fake.RequestsFor("GotoPreset")[0].body.find("<PresetToken>tokC</PresetToken>"), std::string::npos);
  // The silence is proved further down: commands leave in order, so a request for this one would
  // raise the final GotoPreset count to 3.
  device->GotoPreset(9);  // no preset "10": nothing is sent
  device->SetPreset(4);
  ASSERT_TRUE(WaitFor("SetPreset", 1));
  const std::string set = fake.RequestsFor("SetPreset")[0].body;
  EXPECT_NE(set.find("<PresetName>5</PresetName>"), std::string::npos);
  // No preset "5" exists yet, so the request carries only the name and leaves the token to the
  // device.
  EXPECT_EQ(set.find("PresetToken"), std::string::npos);
  // Works only if the token of the new preset is known by now. The wait above ends when SetPreset
  // arrives, not when it is answered; the queue keeps this command behind it.
  device->GotoPreset(4);
  ASSERT_TRUE(WaitFor("GotoPreset", 2));
  auto gotos = fake.RequestsFor("GotoPreset");
  ASSERT_EQ(gotos.size(), 2u);
  EXPECT_NE(gotos[1].body.find("<PresetToken>preset_5</PresetToken>"), std::string::npos);
}

TEST_F(OnvifPtz, SpeedsAndSilentCommands) {
  Init();
  device->SetPanSpeed(100);
  // Values outside 0 to 50 are clamped, not refused.
  EXPECT_EQ(device->m_nPTZPanSpeed, 50);
  device->SetPanSpeed(-3);
  EXPECT_EQ(device->m_nPTZPanSpeed, 0);
  device->SetPanSpeed(50);
  // These four calls are accepted but lead to no PTZ command.
  device->FocusFar(true);
  device->IrisOpen(true);
  device->AutopanStart();
  device->Reset();
  // Nothing signals that a request stays away, so the test gives the queue time to send one.
  platform::SleepMs(300);
  EXPECT_TRUE(Commands().empty());
  device->PanLeft(true);
  ASSERT_TRUE(WaitFor("ContinuousMove", 1));
  // The speed of 50 set above is the maximum: 50 / 50 gives a full 1.0.
  EXPECT_NE(fake.RequestsFor("ContinuousMove")[0].body.find("x=\"-1.000000\""), std::string::npos);
}

// ---- digital I/O and events ----

class OnvifDio : public ::testing::Test {
 protected:
  void SetUp() override {
    device = new COnvifDevice();
    device->BindSecurityAddOn("");
    // The number names the settings section the states are written to, Channel03.
    device->m_nCameraID = 3;
    fake.On("CreatePullPointSubscription", [this](const SoapRequestRecord&) {
      // Counted before use, so the first subscription has Idx=1 and each new one its own path, by
      // which the tests tell them apart.
      ++creates;
      return FakeOnvifDevice::Ok(
          "<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference><wsa5:Address>"
          "http://203.0.113.5/onvif/Subscription?Idx=" + std::to_string(creates) +
          "</wsa5:Address></tev:SubscriptionReference><wsnt:CurrentTime>2024-05-01T10:00:00Z</wsnt:CurrentTime>"
          "<wsnt:TerminationTime>" + termination + "</wsnt:TerminationTime></tev:CreatePullPointSubscriptionResponse>");
    });
    fake.On("PullMessages", [this](const SoapRequestRecord&) {
      // A handler may run while the test thread changes these values, so both sides take the lock.
      std::lock_guard<std::mutex> g(m);
      if (pullFault) return FakeOnvifDevice::Fault("ter:InvalidArgVal");
      return FakeOnvifDevice::Ok("<tev:PullMessagesResponse><tev:CurrentTime>" + current + "</tev:CurrentTime>"
                                 "<tev:TerminationTime>" + termination + "</tev:TerminationTime>" + notifications +
                                 "</tev:PullMessagesResponse>");
    });
    fake.On("Renew", [](const SoapRequestRecord&) {
      // Twenty past ten, unlike either time in the other replies, so a test can see that the end
      // time came from the renewal.
      return FakeOnvifDevice::Ok("<wsnt:RenewResponse><wsnt:TerminationTime>2024-05-01T10:20:00Z</wsnt:TerminationTime>"
                                 "<wsnt:CurrentTime>2024-05-01T10:10:00Z</wsnt:CurrentTime></wsnt:RenewResponse>");
    });
  }
  void TearDown() override {
    // Called before the delete so that no I/O thread is left using the device. It must also cope
    // when no thread was started or when the test has already called it.
    device->BeforeDisconnect();
    delete device;
  }
  void Init() {
    char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw";
    ASSERT_EQ(device->InitDioCtrl(address, fake.Port(), user, pw, nullptr), S_OK);
  }
  // Builds one notification; several can be joined into one pull. The token tells which port is
  // meant, and the value "active" is read back as 1.
  static std::string Note(const char* topic, const char* token, const char* value) {
    return std::string("<wsnt:NotificationMessage><wsnt:Topic>") + topic +
           "</wsnt:Topic><wsnt:Message><tt:Message><tt:Source><tt:SimpleItem Name=\"Token\" Value=\"" + token +
           "\"/></tt:Source><tt:Data><tt:SimpleItem Name=\"LogicalState\" Value=\"" + value +
           "\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
  }

  host::HostFolder folder;
  FakeOnvifDevice fake;
  COnvifDevice* device = nullptr;
  std::mutex m;
  int creates = 0;
  bool pullFault = false;
  // By default ten minutes are left, far above the 60 s at which a renewal starts.
  std::string current = "2024-05-01T10:00:00Z", termination = "2024-05-01T10:10:00Z", notifications;
};

TEST_F(OnvifDio, ListsAndRelaySwitching) {
  Init();
  int inputs = -1, outputs = -1;
  ASSERT_EQ(device->GetCountsOfDioPorts(&inputs, &outputs), S_OK);
  EXPECT_EQ(inputs, 2);
  EXPECT_EQ(outputs, 1);
  EXPECT_EQ(fake.RequestsFor("GetDigitalInputs")[0].target, "/onvif/deviceio_service");
  ASSERT_EQ(device->SetDoStatus(0, 1), S_OK);
  auto set = fake.RequestsFor("SetRelayOutputState");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_NE(set[0].body.find("<RelayOutputToken>RelayOutputToken_1</RelayOutputToken><LogicalState>active"),
            std::string::npos);
  // A port outside the list: refused, nothing sent.
  EXPECT_EQ(device->SetDoStatus(5, 0), E_INVALIDARG);
  EXPECT_EQ(device->SetDoStatus(-1, 0), E_INVALIDARG);
  // Still the single request of the valid write.
  EXPECT_EQ(fake.RequestsFor("SetRelayOutputState").size(), 1u);
  int s = 7;
  // Reading differs from writing: an unknown port is no error and gives 0. The 7 before shows that
  // the value really is written.
  EXPECT_EQ(device->GetDoStatus(-1, &s), S_OK);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(device->GetDiStatus(0, nullptr), E_POINTER);
  EXPECT_EQ(device->SetAlarmInterval(5), E_FAIL);
  device->DeinitDioCtrl();
  // After the deinit the counts can still be asked for; both lists are simply empty.
  ASSERT_EQ(device->GetCountsOfDioPorts(&inputs, &outputs), S_OK);
  EXPECT_EQ(inputs + outputs, 0);
}

TEST_F(OnvifDio, PlaceholderForASingleRelay) {
  FakeOnvifIdentity id;
  id.relayTokens.clear();
  // The device claims one relay but lists no token for it, so the count comes from a placeholder
  // entry.
  id.relays = 1;
  fake.SetIdentity(id);
  Init();
  int inputs = 0, outputs = 0;
  device->GetCountsOfDioPorts(&inputs, &outputs);
  EXPECT_EQ(outputs, 1);
  EXPECT_EQ(device->GetRelayOutputToken(0), "");
  // The placeholder has no token to switch: it is never written.
  fake.Clear();
  // E_FAIL, not E_INVALIDARG: port 0 exists, it just cannot be switched.
  EXPECT_EQ(device->SetDoStatus(0, 1), E_FAIL);
  EXPECT_TRUE(fake.RequestsFor("SetRelayOutputState").empty());
}

// A relay write is done only when the device says so: a 2xx reply without a Fault.
TEST_F(OnvifDio, RelayWriteSucceedsOnlyOnA2xxReplyWithoutFault) {
  Init();
  for (const auto& c : netdev_test::WriteReplyCases()) {
    fake.On("SetRelayOutputState", [reply = c.reply](const SoapRequestRecord&) { return reply; });
    // Cleared in every round, so the last check sees this row's request and not an earlier one.
    fake.Clear();
    EXPECT_EQ(device->SetDoStatus(0, 1), c.accepted ? S_OK : E_FAIL) << c.name;
    // The request must go out in the refused rows too; otherwise E_FAIL could come from a check
    // made before sending.
    EXPECT_FALSE(fake.RequestsFor("SetRelayOutputState").empty()) << c.name;
  }
}

TEST_F(OnvifDio, NotificationsSetStatesAndWriteTheChannelSection) {
  Init();
  // Tokens are matched to their place in the lists read by Init: DigitalInputToken_2 is input 1
  // and RelayOutputToken_1 is output 0.
  notifications = Note("tns1:Device/Trigger/DigitalInput", "DigitalInputToken_2", "active") +
                  Note("tns1:Device/Trigger/Relay", "RelayOutputToken_1", "active");
  int inputs = 0, outputs = 0;
  // One cycle both creates the missing subscription and pulls from it.
  device->DioCycle(&inputs, &outputs);
  // The query is part of the path and must be kept; only the host of the returned address is
  // dropped.
  EXPECT_EQ(device->m_bstrSubscriptionPath, "onvif/Subscription?Idx=1");
  auto pulls = fake.RequestsFor("PullMessages");
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0].target, "/onvif/Subscription?Idx=1");  // at the device's own address
  // WS-Addressing: without a header from the add-on only the namespace is declared.
  EXPECT_NE(pulls[0].body.find("xmlns:a=\"http://www.w3.org/2005/08/addressing\""), std::string::npos);
  int s = 0;
  device->GetDiStatus(1, &s);
  EXPECT_EQ(s, 1);
  device->GetDoStatus(0, &s);
  EXPECT_EQ(s, 1);
  const std::string path = CNetDevice::LatestSettingsPath();
  // Input 0 had no notification, yet its 0 is written as well. A missing key would give the
  // default "x".
  EXPECT_EQ(platform::IniFile::ReadString(path, "Channel03", "DigitalInput0", "x"), "0");
  EXPECT_EQ(platform::IniFile::ReadString(path, "Channel03", "DigitalInput1", "x"), "1");
  EXPECT_EQ(platform::IniFile::ReadString(path, "Channel03", "DigitalOutput0", "x"), "1");
}

TEST_F(OnvifDio, RenewBelowSixtySecondsOnly) {
  Init();
  int inputs = 0, outputs = 0;
  // The time left is taken between the two times in the device's replies, not from the local
  // clock, so fixed dates work here.
  termination = "2024-05-01T10:01:00Z";  // 60 s left after the pull at 10:00:00: no renewal
  device->DioCycle(&inputs, &outputs);
  EXPECT_EQ(fake.RequestsFor("Renew").size(), 0u);
  {
    std::lock_guard<std::mutex> g(m);
    current = "2024-05-01T10:00:01Z";  // 59 s left
  }
  device->DioCycle(&inputs, &outputs);
  ASSERT_EQ(fake.RequestsFor("Renew").size(), 1u);
  EXPECT_EQ(fake.RequestsFor("Renew")[0].target, "/onvif/Subscription?Idx=1");
  // The end time now comes from the Renew reply, 10:20.
  EXPECT_EQ(device->m_stTerminationTime.wMinute, 20);
}

TEST_F(OnvifDio, LostSubscriptionIsCreatedAgain) {
  Init();
  int inputs = 0, outputs = 0;
  device->DioCycle(&inputs, &outputs);
  ASSERT_EQ(creates, 1);
  {
    std::lock_guard<std::mutex> g(m);
    pullFault = true;
  }
  // Three faulted pulls in a row give the subscription up. The path is empty right after them and
  // creates ends at 2, so no cycle in this loop made a new one.
  for (int i = 0; i < 3; ++i) device->DioCycle(&inputs, &outputs);
  EXPECT_EQ(device->m_bstrSubscriptionPath, "");
  {
    std::lock_guard<std::mutex> g(m);
    pullFault = false;
  }
  device->DioCycle(&inputs, &outputs);
  EXPECT_EQ(creates, 2);
  EXPECT_EQ(device->m_bstrSubscriptionPath, "onvif/Subscription?Idx=2");
}

TEST_F(OnvifDio, WithoutEventsNoPullAndABackOff) {
  fake.On("CreatePullPointSubscription", [](const SoapRequestRecord&) { return FakeOnvifDevice::Fault("ter:ActionNotSupported"); });
  FakeOnvifIdentity id;
  id.relayTokens.clear();
  id.inputTokens.clear();
  // No relays, no inputs and no subscription: the cycle has nothing to pull.
  id.relays = id.inputs = 0;
  fake.SetIdentity(id);
  char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw";
  device->InitDioCtrl(address, fake.Port(), user, pw, nullptr);
  // Removes the requests made by InitDioCtrl, so the counts below belong to the thread alone.
  fake.Clear();
  // A cycle every 20 ms, but 60 s before a refused subscription is tried again, far longer than
  // this test runs.
  device->SetDioTiming(20, 60000);
  device->AfterStartRecieve();
  // The subscription and the relay list of the first cycle, however slowly the thread runs.
  ASSERT_TRUE(fake.WaitForRequests(2, 10000));
  platform::SleepMs(600);  // thirty cycles' worth without the back-off
  // The thread is ended before counting, so the record no longer changes.
  device->BeforeDisconnect();
  EXPECT_EQ(fake.RequestsFor("CreatePullPointSubscription").size(), 1u);
  EXPECT_EQ(fake.RequestsFor("GetRelayOutputs").size(), 1u);
  EXPECT_EQ(fake.RequestsFor("PullMessages").size(), 0u);
}

TEST_F(OnvifDio, ThreadEndsPromptlyOnDisconnect) {
  // A device holding the pull open for a minute; the test lets it go once Disconnect has returned.
  auto release = std::make_shared<platform::Event>();
  // The handler holds its own share of the event, because it stays in the fake after the test's
  // local variables are gone.
  fake.On("PullMessages", [release](const SoapRequestRecord&) {
    release->Wait(60000);
    return FakeOnvifDevice::Ok("<tev:PullMessagesResponse/>");
  });
  Init();
  device->AfterStartRecieve();
  ASSERT_TRUE([&] {
    // Up to 500 looks 10 ms apart, about 5 s, for the thread to subscribe.
    for (int i = 0; i < 500; ++i) {
      if (!fake.RequestsFor("CreatePullPointSubscription").empty()) return true;
      platform::SleepMs(10);
    }
    return false;
  }());
  // The pull follows the subscription; this gives the thread time to be inside it when the
  // disconnect comes.
  platform::SleepMs(300);
  const auto start = Clock::now();
  device->BeforeDisconnect();
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // Set only after the time is taken, so a disconnect that waits for the reply would need most of
  // the minute. It also frees the fake from the held request before the fixture is torn down.
  release->Set();
  // Far beyond any scheduler delay, far below the held pull: the thread was cut, not waited out.
  EXPECT_LT(tookMs, 20000);
}

}  // namespace
