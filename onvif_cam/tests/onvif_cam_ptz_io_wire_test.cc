// onvif_cam's PTZ, digital I/O and event thread against the fake ONVIF device and its events
// service: JSON motion texts of the selected video source, relay and input states written on
// change, the subscription's renewal, loss and end, and the PTZ worker's queue, labels and
// preset fallbacks in the text log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "fake_onvif_device.h"
#include "host/stand_in_host.h"
#include "netdev_test/read_file.h"
#include "onvif_cam_device.h"
#include "platform/ini_file.h"
#include "platform/thread.h"
#include "recording_client.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::SoapReply;
using netdev_test::SoapRequestRecord;
using Clock = std::chrono::steady_clock;

using netdev_test::ReadFile;

// Polls the condition every 5 ms on the calling thread. The check after the deadline catches a
// condition that came true during the last sleep, so a slow machine does not fail a test for that.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// One motion notification for a video source. With utc left empty the message has no time, and the
// driver uses its own clock.
std::string Motion(const std::string& source, const std::string& state, const std::string& utc = "") {
  return FakeOnvifDevice::Notification("tns1:VideoSource/MotionAlarm", "VideoSourceConfigurationToken", source,
                                       "State", state, utc);
}

// A state change of an input or a relay. The kind completes the topic, and the state word differs
// by kind: the tests send "true" for inputs and "active" or "inactive" for relays.
std::string Trigger(const char* kind, const std::string& token, const std::string& state) {
  return FakeOnvifDevice::Notification(std::string("tns1:Device/Trigger/") + kind, "Token", token, "LogicalState",
                                       state);
}

// Runs the device's event thread against the fake's events service, with pauses short enough for a
// test. Callbacks go to the recorder, which outlives the device in each test.
class OnvifCamIo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Local time is two hours ahead of UTC in this process.
    setenv("TZ", "XYZ-2", 1);
    // localtime_r is not required to read TZ again by itself, so the change is applied here. POSIX
    // counts hours west as positive, which makes -2 two hours ahead: 08:30 UTC is 10:30 local.
    tzset();
    // The fake holds a pull for 50 ms before it answers; other tests set 0 for an immediate answer
    // or 60000 for one that hangs.
    fake.ServeEvents(50);
    device = new onvifcam::COnvifDevice();
    device->BindSecurityAddOn("");
    device->SetConnectInfo(1, "127.0.0.1", fake.Port(), "admin", "pw");
    // Appears in two forms below: as the section name Channel03 in the settings file and, counted
    // from zero, as nCamera 2 in the event text.
    device->m_nCameraID = 3;
    device->SetIoTiming(20, 20, 1, 30000);
    // The first value is the shortest gap between two pulls in milliseconds. The pacing test
    // raises it to 1000.
    device->SetIoSchedule(20, 60000, 60000);
    // EventTexts needs the bytes of each record, not just its header values.
    rec.KeepPayloads(true);
    device->SetHostContext(rec.Context());
    device->SetHostCallbacks(&host::CallbackRecorder::OnData, nullptr);
    device->m_pfnExtStatus = &host::CallbackRecorder::OnExtStatus;
  }
  // The order matters. BeforeDisconnect ends the event thread, MarkStopped then tells the recorder
  // that no more calls are expected, and the delete comes after that, so a callback from the
  // destructor would be listed as misuse. The device is null when a test has already given it up.
  void TearDown() override {
    if (device) device->BeforeDisconnect();
    rec.MarkStopped();
    delete device;
    EXPECT_TRUE(rec.Misuse().empty());
  }
  // Steps a connected host would cause, in the order the event thread needs: the capabilities
  // supply the events service, the token selects whose motion counts, and AfterStartRecieve starts
  // the thread. Answers queued before this call are met by its first pulls.
  void Start() {
    ASSERT_TRUE(device->GetCapabilities());
    device->m_bstrVideoSourceToken = "VideoSource_1";
    device->AfterStartRecieve();
  }
  size_t Pulls() { return fake.RequestsFor("PullMessages").size(); }
  // Requests of an operation made at or after from.
  size_t CountSince(const char* operation, Clock::time_point from) {
    size_t n = 0;
    for (const auto& r : fake.RequestsFor(operation)) n += r.at >= from;
    return n;
  }
  // A CreatePullPointSubscription answer naming address.
  void SubscribeAt(const std::string& address) {
    // The two times are ten minutes apart, so no renewal falls due while a test runs.
    fake.On("CreatePullPointSubscription", [address](const SoapRequestRecord&) {
      return FakeOnvifDevice::Ok(
          "<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference><wsa5:Address>" + address +
          "</wsa5:Address></tev:SubscriptionReference><wsnt:CurrentTime>2024-05-17T08:30:15Z</wsnt:CurrentTime>"
          "<wsnt:TerminationTime>2024-05-17T08:40:15Z</wsnt:TerminationTime></tev:CreatePullPointSubscriptionResponse>");
    });
  }
  // Waits until every queued answer was taken and one more pull came, so the last one was applied.
  void WaitApplied() {
    ASSERT_TRUE(WaitUntil([&] { return fake.QueuedPulls() == 0; }));
    // Counted only after the queue is empty, because a pull counted earlier may be the one that
    // took the last answer. The device pulls again only when it is done with that answer.
    const size_t seen = Pulls();
    ASSERT_TRUE(WaitUntil([&] { return Pulls() > seen; }));
  }
  // The default "-" is no value the driver writes for a state, so it stands for a key that was not
  // written.
  std::string Latest(const char* key) {
    return platform::IniFile::ReadString(folder.LatestSettingsFile(), "Channel03", key, "-");
  }
  // Turns the recorded frames into texts and checks on the way that each is an event record: codec
  // 0, no rate or picture size, and a length equal to the bytes received.
  std::vector<std::string> EventTexts() {
    std::vector<std::string> out;
    auto frames = rec.Frames();
    auto payloads = rec.Payloads();
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].kind, static_cast<uint32_t>(FRAME_EVENT));
      EXPECT_EQ(frames[i].codec, static_cast<CODEC_TYPE>(0));
      EXPECT_EQ(frames[i].rate + frames[i].width + frames[i].height, 0);
      const auto& p = payloads[i];
      EXPECT_EQ(static_cast<size_t>(frames[i].length), p.size());
      EXPECT_FALSE(p.empty());
      // EXPECT does not stop the loop, so an empty payload has to be skipped before back() is
      // called on it.
      if (p.empty()) continue;
      EXPECT_EQ(p.back(), 0) << "the terminating NUL is sent and counted";
      // The last byte is the NUL checked above and is left out of the text.
      out.emplace_back(reinterpret_cast<const char*>(p.data()), p.size() - 1);
    }
    return out;
  }

  host::HostFolder folder;
  FakeOnvifDevice fake;
  host::CallbackRecorder rec;
  onvifcam::COnvifDevice* device = nullptr;
};

TEST_F(OnvifCamIo, MotionOfTheSelectedSourceGivesOneTextPerChange) {
  // Three answers in a row: motion begins, motion goes on beside another source's changes, motion
  // ends. Only the first and the third change the state of the selected source, hence two texts.
  fake.QueuePull(fake.PullReply({Motion("VideoSource_1", "true", "2024-05-17T08:30:16Z")}));
  // Motion that goes on, and motion of another source: nothing.
  fake.QueuePull(fake.PullReply({Motion("VideoSource_1", "true"), Motion("VideoSource_2", "true"),
                                 Motion("VideoSource_2", "false")}));
  fake.QueuePull(fake.PullReply({Motion("VideoSource_1", "false")}));
  Start();
  WaitApplied();
  const auto texts = EventTexts();
  ASSERT_EQ(texts.size(), 2u);
  // The start time is the message's 08:30:16 UTC turned into local time, written as date, time and
  // milliseconds without separators: 20240517 103016 000. nCamera is 2 for camera 3.
  EXPECT_EQ(texts[0],
            "{\"nSite\":1,\"nCamera\":2,\"strCameraName\":\"ONVIFCamera\",\"nEventID\":1,\"nSensor\":0,\"nInOut\":0,"
            "\"strSensorName\":\"\",\"nStartTime\":20240517103016000,\"bTestEvent\":false,\"bIsStatus\":false,"
            "\"strSiteUUID\":\"00000000-0000-0000-0000-000000000000\",\"strMessage\":\"\"}");
  // Without UtcTime: the current local time, 17 digits.
  const size_t at = texts[1].find("\"nEndTime\":");
  ASSERT_NE(at, std::string::npos) << texts[1];
  // The key with its quotes and colon has 11 characters, so the digits start there. The comma
  // expected at 11 + 17 = 28 shows that there is no eighteenth digit.
  const std::string digits = texts[1].substr(at + 11, 17);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(texts[1][at + 28], ',');
  char year[12];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::snprintf(year, sizeof year, "%04d", local.tm_year + 1900);
  // The exact moment cannot be known, so only the year is compared with the clock.
  EXPECT_EQ(digits.substr(0, 4), year);
  // A start text and an end text each carry one time only.
  EXPECT_EQ(texts[1].find("nStartTime"), std::string::npos);
}

// Waiting until both answers were applied is what gives the zero its meaning; without it the test
// could pass before the thread had read them.
TEST_F(OnvifCamIo, MotionOfAnotherSourceAloneSendsNothing) {
  fake.QueuePull(fake.PullReply({Motion("VideoSource_2", "true")}));
  fake.QueuePull(fake.PullReply({Motion("VideoSource_2", "false")}));
  Start();
  WaitApplied();
  EXPECT_EQ(rec.FrameCount(), 0u);
}

TEST_F(OnvifCamIo, RelayAndInputStatesAreWrittenOnlyOnChange) {
  Start();
  // The lists are read with the first pull (both were empty).
  ASSERT_TRUE(WaitUntil([&] { return !fake.RequestsFor("GetDigitalInputs").empty(); }));
  fake.QueuePull(fake.PullReply({Trigger("DigitalInput", "DigitalInputToken_2", "true")}));
  // The number in the key is the token's position in the device's list, counted from zero:
  // DigitalInputToken_2 is second and becomes DigitalInput1.
  ASSERT_TRUE(WaitUntil([&] { return Latest("DigitalInput1") == "1"; }));
  EXPECT_EQ(Latest("DigitalInput0"), "-");
  // A repeat of the known state writes nothing (the marker stays); a relay change is written.
  platform::IniFile::WriteString(folder.LatestSettingsFile(), "Channel03", "DigitalInput1", "9");
  // One answer with three messages: the repeat leaves the marker 9 alone, the known relay is
  // written, and a token missing from the list is ignored.
  fake.QueuePull(fake.PullReply({Trigger("DigitalInput", "DigitalInputToken_2", "true"),
                                 Trigger("Relay", "RelayOutputToken_1", "active"),
                                 Trigger("Relay", "UnknownToken", "active")}));
  ASSERT_TRUE(WaitUntil([&] { return Latest("DigitalOutput0") == "1"; }));
  WaitApplied();
  EXPECT_EQ(Latest("DigitalInput1"), "9");
  EXPECT_EQ(Latest("DigitalOutput1"), "-");
  fake.QueuePull(fake.PullReply({Trigger("Relay", "RelayOutputToken_1", "inactive")}));
  ASSERT_TRUE(WaitUntil([&] { return Latest("DigitalOutput0") == "0"; }));
  // No JSON text for relays and inputs.
  EXPECT_EQ(rec.FrameCount(), 0u);
  // The lists were read once: they were not empty any more.
  EXPECT_EQ(fake.RequestsFor("GetRelayOutputs").size(), 1u);
}

TEST_F(OnvifCamIo, TenFailedPullsLeadToANewSubscription) {
  // Atomic because the handler runs on the fake's side while the test thread waits.
  std::atomic<int> failures{0};
  fake.On("PullMessages", [&](const SoapRequestRecord&) -> SoapReply {
    // fetch_add returns the count before the call, so values 0 to 9 fail. Those are exactly ten
    // pulls, and the eleventh succeeds.
    if (failures.fetch_add(1) < 10) {
      SoapReply r = FakeOnvifDevice::Fault("ter:InvalidArgVal", "Subscription lost", 500);
      return r;
    }
    // This handler replaces the fake's own hold, so it slows the good answers itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fake.PullReply({});
  });
  Start();
  ASSERT_TRUE(WaitUntil([&] { return fake.RequestsFor("CreatePullPointSubscription").size() >= 2; }));
  ASSERT_TRUE(WaitUntil([&] { return Pulls() >= 11; }));
  const auto pulls = fake.RequestsFor("PullMessages");
  // The first ten pulls stay on the old subscription; a switch any earlier would show as a second
  // path here.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(pulls[i].target, "/onvif/event_subscription_1") << i;
  EXPECT_EQ(pulls[10].target, "/onvif/event_subscription_2");
  EXPECT_EQ(fake.RequestsFor("CreatePullPointSubscription").size(), 2u);
  int reports = 0;
  // Finding the prefix at position 0 means that the message starts with it. Each of the ten
  // failures is reported to the host, not just the one that leads to the new subscription.
  for (const auto& s : rec.Statuses())
    if (s.extended && s.code == 0 && s.message.rfind("PullMessages Error\tHttpCode: 500\n", 0) == 0) ++reports;
  EXPECT_EQ(reports, 10);
  // The pull asks for ten seconds and at most 1024 messages.
  EXPECT_NE(pulls[0].body.find("<Timeout>PT10S</Timeout><MessageLimit>1024</MessageLimit>"), std::string::npos);
}

// A device that answers every pull at once is pulled at most once a second; its lists and its
// clock are not read after every pull.
TEST_F(OnvifCamIo, AnEarlyAnswerIsPacedAndTheListsAndClockKeepTheirSchedule) {
  fake.ServeEvents(0);
  auto id = fake.Identity();
  // Empty lists are the hard case: a driver that reads again until it finds entries would ask
  // after every pull.
  id.relayTokens.clear();
  id.inputTokens.clear();
  fake.SetIdentity(id);
  device->SetIoSchedule(1000, 60000, 60000);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Pulls() >= 1; }));
  const Clock::time_point first = fake.RequestsFor("PullMessages")[0].at;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Measured instead of taken as 3, since a sleep may last longer on a busy machine and would then
  // allow more pulls.
  const double seconds = std::chrono::duration<double>(Clock::now() - first).count();
  // Counts over the window, bounded from above only (a loaded machine makes fewer requests).
  EXPECT_LE(static_cast<double>(CountSince("PullMessages", first)), seconds + 1);
  EXPECT_LE(CountSince("GetRelayOutputs", first), 1u);
  EXPECT_LE(CountSince("GetSystemDateAndTime", first), 1u);
  EXPECT_EQ(fake.RequestsFor("CreatePullPointSubscription").size(), 1u);
}

// A subscription address without a path is pulled, and cancelled, at the device's root.
TEST_F(OnvifCamIo, APathlessSubscriptionIsPulledAtTheRoot) {
  // The second round starts the same device again after BeforeDisconnect, so the test also covers
  // a new event thread on an old object.
  for (const char* suffix : {"", "/"}) {
    SCOPED_TRACE(suffix);
    fake.Clear();
    SubscribeAt("http://127.0.0.1:" + std::to_string(fake.Port()) + suffix);
    Start();
    // Several pulls on a single subscription show that the address was accepted and not thrown
    // away after each try.
    ASSERT_TRUE(WaitUntil([&] { return Pulls() >= 3; }));
    device->BeforeDisconnect();
    for (const auto& pull : fake.RequestsFor("PullMessages")) EXPECT_EQ(pull.target, "/");
    EXPECT_EQ(fake.RequestsFor("CreatePullPointSubscription").size(), 1u);
    const auto unsubscribe = fake.RequestsFor("Unsubscribe");
    ASSERT_EQ(unsubscribe.size(), 1u);
    EXPECT_EQ(unsubscribe[0].target, "/");
  }
}

// An address whose path cannot be pulled is a failed subscription, tried again after the pause.
TEST_F(OnvifCamIo, AnUnusableSubscriptionAddressWaitsBeforeTheNextTry) {
  // Raises the pause after a failed subscription to 10 s. The window below lasts 1.5 s, so the
  // bound is 1.5 / 10 + 1, which allows a single request.
  device->SetIoTiming(10000, 20, 1, 30000);
  // The first address has a blank in its path; the second is a bare name without scheme or host.
  for (const char* address : {"http://127.0.0.1/event subscription", "event_subscription_1"}) {
    SCOPED_TRACE(address);
    fake.Clear();
    SubscribeAt(address);
    Start();
    ASSERT_TRUE(WaitUntil([&] { return !fake.RequestsFor("CreatePullPointSubscription").empty(); }));
    const Clock::time_point first = fake.RequestsFor("CreatePullPointSubscription")[0].at;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double seconds = std::chrono::duration<double>(Clock::now() - first).count();
    EXPECT_LE(static_cast<double>(fake.RequestsFor("CreatePullPointSubscription").size()), seconds / 10 + 1);
    EXPECT_TRUE(fake.RequestsFor("PullMessages").empty());
    device->BeforeDisconnect();
    // No subscription was held, so there is none to cancel at the end.
    EXPECT_TRUE(fake.RequestsFor("Unsubscribe").empty());
  }
}

TEST_F(OnvifCamIo, ASubscriptionCloseToItsEndIsRenewed) {
  fake.On("CreatePullPointSubscription", [&](const SoapRequestRecord&) {
    const std::string base = "http://127.0.0.1:" + std::to_string(fake.Port()) + "/onvif/";
    // The device time is 08:30:15: 299 s are left.
    return FakeOnvifDevice::Ok(
        "<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference><wsa5:Address>" + base +
        "sub_short</wsa5:Address></tev:SubscriptionReference><wsnt:CurrentTime>2024-05-17T08:30:15Z"
        "</wsnt:CurrentTime><wsnt:TerminationTime>2024-05-17T08:35:14Z</wsnt:TerminationTime>"
        "</tev:CreatePullPointSubscriptionResponse>");
  });
  Start();
  ASSERT_TRUE(WaitUntil([&] { return !fake.RequestsFor("Renew").empty(); }));
  const auto renew = fake.RequestsFor("Renew");
  EXPECT_EQ(renew[0].target, "/onvif/sub_short");
  // The renewal asks for another ten minutes.
  EXPECT_NE(renew[0].body.find("PT600S"), std::string::npos);
  // Renewed to 600 s: no second renewal while pulls go on.
  const size_t seen = Pulls();
  // Four more pulls give the driver the chance to renew again if it had kept the old end time.
  ASSERT_TRUE(WaitUntil([&] { return Pulls() > seen + 3; }));
  EXPECT_EQ(fake.RequestsFor("Renew").size(), 1u);
}

// The stop has to reach a thread that is waiting for an answer the device will not give for a
// minute, and it must still cancel the subscription on the device.
TEST_F(OnvifCamIo, DisconnectEndsTheThreadWithUnsubscribe) {
  // A device that holds every pull for a minute.
  fake.ServeEvents(60000);
  Start();
  ASSERT_TRUE(fake.WaitForRequests(1, 10000));
  ASSERT_TRUE(WaitUntil([&] { return !fake.RequestsFor("CreatePullPointSubscription").empty(); }));
  // Gives the thread time to send its pull, so that the stop finds it waiting and not between two
  // requests.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = Clock::now();
  device->BeforeDisconnect();
  // Far below the minute the device holds the pull, so a stop that merely waited for the answer
  // would fail here.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  const auto unsubscribe = fake.RequestsFor("Unsubscribe");
  ASSERT_EQ(unsubscribe.size(), 1u);
  EXPECT_EQ(unsubscribe[0].target, "/onvif/event_subscription_1");
  EXPECT_NE(unsubscribe[0].body.find("<Unsubscribe xmlns=\"http://docs.oasis-open.org/wsn/b-2\"/>"),
            std::string::npos);
  // No longer joinable means that the thread was joined, not left running.
  EXPECT_FALSE(device->m_hIoThread.joinable());
  // The cut pull is no failure the host hears of.
  for (const auto& s : rec.Statuses()) EXPECT_EQ(s.message.find("PullMessages"), std::string::npos) << s.message;
}

// A host that acts once from inside an event record, on the event thread itself.
struct EventActingHost {
  onvifcam::COnvifDevice* device = nullptr;
  bool release = false;  // else Disconnect
  // records counts every event record; afterRelease counts calls that arrive once the host has
  // given up its reference. Both are written on the event thread and read by the test, hence
  // atomic.
  std::atomic<int> records{0}, afterRelease{0};
  std::atomic<bool> acted{false}, done{false}, released{false};
  // Static so that it fits a plain function pointer; the host object comes back through the user
  // argument set with SetHostContext.
  static void OnData(void* user, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
    auto* h = static_cast<EventActingHost*>(user);
    if (h->released) ++h->afterRelease;
    ++h->records;
    // exchange lets only the first record act; a later one is counted and then left.
    if (h->acted.exchange(true)) return;
    if (h->release) {
      h->device->NonDelegatingRelease();
      // Set only after the release has returned, so any call from then on is counted as one too
      // many.
      h->released = true;
    } else {
      h->device->Disconnect();
    }
    // Set last, so a test that sees it knows that the call made from inside the record has come
    // back.
    h->done = true;
  }
  static void OnExtStatus(void* user, int, char*) {
    auto* h = static_cast<EventActingHost*>(user);
    if (h->released) ++h->afterRelease;
  }
};

TEST_F(OnvifCamIo, DisconnectInsideAnEventRecordLeavesTheThreadToEndByItself) {
  EventActingHost h;
  h.device = device;
  // Replaces the recorder set up by the fixture, so the acting host receives the events.
  device->SetHostContext(&h);
  device->SetHostCallbacks(&EventActingHost::OnData, nullptr);
  device->m_pfnExtStatus = &EventActingHost::OnExtStatus;
  fake.QueuePull(fake.PullReply({Motion("VideoSource_1", "true")}));
  Start();
  // Generous: a Disconnect that waited for its own thread would never return.
  ASSERT_TRUE(WaitUntil([&] { return h.done.load(); }, 60000));
  // The thread ends by itself, with its Unsubscribe; the next stop joins it.
  ASSERT_TRUE(WaitUntil([&] { return !fake.RequestsFor("Unsubscribe").empty(); }));
  // A stop from another thread can wait for the event thread, which the Disconnect inside the
  // record could not do for itself.
  device->BeforeDisconnect();
  EXPECT_FALSE(device->m_hIoThread.joinable());
  // The motion was still the only record: ending the thread sends no further one.
  EXPECT_EQ(h.records.load(), 1);
  // A new stream gets an event thread again.
  device->AfterStartRecieve();
  // Shows that the earlier stop leaves no flag behind that would keep a later stream from getting
  // its events.
  EXPECT_TRUE(device->m_hIoThread.joinable());
}

// The last reference is dropped on the very thread that the destructor has to wait for, so the
// destruction has to take place elsewhere.
TEST_F(OnvifCamIo, ReleaseInsideAnEventRecordFinishesOffTheEventThread) {
  EventActingHost h;
  h.device = device;
  h.release = true;
  device->NonDelegatingAddRef();  // the host's one reference
  device->SetHostContext(&h);
  device->SetHostCallbacks(&EventActingHost::OnData, nullptr);
  device->m_pfnExtStatus = &EventActingHost::OnExtStatus;
  fake.QueuePull(fake.PullReply({Motion("VideoSource_1", "true")}));
  // Queued so that an event thread still at work would have another change to report; none may
  // arrive after the release.
  fake.QueuePull(fake.PullReply({Motion("VideoSource_1", "false")}));
  Start();
  ASSERT_TRUE(WaitUntil([&] { return h.done.load(); }, 60000));
  // The object is no longer the test's to use or delete; TearDown checks for null and leaves it
  // alone.
  device = nullptr;
  // The joiner's delete waits for the event thread, which ends with its Unsubscribe.
  platform::DrainJoiner();
  // Zero live objects shows that the deletion really took place, not just that the release
  // returned.
  EXPECT_EQ(CNetDevice::LiveObjectCount(), 0);
  EXPECT_EQ(h.afterRelease.load(), 0);
  EXPECT_EQ(fake.RequestsFor("Unsubscribe").size(), 1u);
}

TEST_F(OnvifCamIo, DeviceWithoutPullPointGetsNoSubscription) {
  // The events service has an address here, but the pull-point flag is false, so the flag alone
  // has to keep the driver from subscribing.
  fake.On("GetCapabilities", [&](const SoapRequestRecord&) {
    const std::string base = "http://127.0.0.1:" + std::to_string(fake.Port()) + "/onvif/";
    return FakeOnvifDevice::Ok("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Events><tt:XAddr>" + base +
                               "event_service</tt:XAddr><tt:WSPullPointSupport>false</tt:WSPullPointSupport>"
                               "</tt:Events><tt:Media><tt:XAddr>" + base +
                               "media_service</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>");
  });
  Start();
  // Start asks once itself; the further requests come from the event thread. By the fourth it has
  // come round several times, so the empty lists below are no accident of timing.
  ASSERT_TRUE(WaitUntil([&] { return fake.RequestsFor("GetCapabilities").size() >= 4; }));
  EXPECT_TRUE(fake.RequestsFor("CreatePullPointSubscription").empty());
  EXPECT_TRUE(fake.RequestsFor("PullMessages").empty());
  // Nothing is reported for that reason (the fake has no GetServices, which the set-up asked).
  for (const auto& s : rec.Statuses())
    if (s.message.rfind("GetServices", 0) != 0) ADD_FAILURE() << s.code << " " << s.message;
}

TEST_F(OnvifCamIo, DioInterfaceAnswers) {
  auto id = fake.Identity();
  id.relayTokens = {"R_a", "R_b"};
  id.inputTokens = {};
  fake.SetIdentity(id);
  // 7 is a marker: the status calls must leave the output untouched when they refuse.
  int inputs = 0, outputs = 0, state = 7;
  EXPECT_EQ(device->GetCountsOfDioPorts(&inputs, &outputs), S_OK);
  // One input and one output are reported although the fake lists no input and two relays, so
  // these counts do not come from the device's lists.
  EXPECT_EQ(inputs, 1);
  EXPECT_EQ(outputs, 1);
  EXPECT_EQ(device->GetCountsOfDioPorts(&inputs, nullptr), E_POINTER);
  EXPECT_EQ(device->GetDiStatus(0, &state), E_NOTIMPL);
  EXPECT_EQ(device->GetDoStatus(0, &state), E_NOTIMPL);
  EXPECT_EQ(state, 7);
  // A null pointer is refused ahead of the answer that the call is not implemented.
  EXPECT_EQ(device->GetDiStatus(0, nullptr), E_POINTER);

  // Before any event cycle: capabilities and the relay list first, then the switch with its token.
  EXPECT_EQ(device->SetDoStatus(1, 1), S_OK);
  const auto requests = fake.Requests();
  std::vector<std::string> ops;
  for (const auto& r : requests) ops.push_back(r.operation);
  // A missing operation gets the position past the end. The two comparisons below therefore fail
  // if either of the first two requests was never made, and the count of writes covers the third.
  auto pos = [&](const char* op) { return std::find(ops.begin(), ops.end(), op) - ops.begin(); };
  EXPECT_LT(pos("GetCapabilities"), pos("GetRelayOutputs"));
  EXPECT_LT(pos("GetRelayOutputs"), pos("SetRelayOutputState"));
  const auto set = fake.RequestsFor("SetRelayOutputState");
  ASSERT_EQ(set.size(), 1u);
  // The host's output number is a zero-based place in the relay list: 1 selects the second token,
  // R_b.
  EXPECT_NE(set[0].body.find("<RelayOutputToken>R_b</RelayOutputToken>"), std::string::npos) << set[0].body;
  EXPECT_NE(set[0].body.find("active"), std::string::npos);

  // The connected camera keeps its id; without a connection it is -1.
  char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw";
  device->m_bConnected = 1;
  EXPECT_EQ(device->InitDioCtrl(address, fake.Port(), user, pw, nullptr), S_OK);
  // The 1 is the id given to SetConnectInfo in SetUp; the call repeats the address but must not
  // reset the id.
  EXPECT_EQ(device->ConnTarget().cameraId, 1);
  device->m_bConnected = 0;
  EXPECT_EQ(device->InitDioCtrl(address, fake.Port(), user, pw, nullptr), S_OK);
  EXPECT_EQ(device->ConnTarget().cameraId, -1);
  EXPECT_EQ(device->InitDioCtrl(nullptr, fake.Port(), user, pw, nullptr), E_FAIL);
  // With digital I/O marked as unsupported, even a complete address is refused.
  device->m_bDioSupported = 0;
  EXPECT_EQ(device->InitDioCtrl(address, fake.Port(), user, pw, nullptr), E_FAIL);
}

// A relay write is done only when the device says so; a relay listed without a token is never
// written.
TEST_F(OnvifCamIo, RelayWriteSucceedsOnlyOnA2xxReplyWithoutFault) {
  auto id = fake.Identity();
  // The entry without a token still takes up position 1, so the positions of the other relays do
  // not shift.
  id.relayTokens = {"R_a", ""};
  fake.SetIdentity(id);
  for (const auto& c : netdev_test::WriteReplyCases()) {
    // The reply is copied into the handler, which stays registered after this pass of the loop.
    fake.On("SetRelayOutputState", [reply = c.reply](const SoapRequestRecord&) { return reply; });
    fake.Clear();
    EXPECT_EQ(device->SetDoStatus(0, 1), c.accepted ? S_OK : E_FAIL) << c.name;
    // Exactly one request for every reply, so a refused write is not sent a second time.
    EXPECT_EQ(fake.RequestsFor("SetRelayOutputState").size(), 1u) << c.name;
  }
  fake.Clear();
  // The write fails before anything is sent, because there is no token to name.
  EXPECT_EQ(device->SetDoStatus(1, 1), E_FAIL);
  EXPECT_TRUE(fake.RequestsFor("SetRelayOutputState").empty());
}

// ---- PTZ ----

class OnvifCamPtz : public ::testing::Test {
 protected:
  void SetUp() override {
    device = new onvifcam::COnvifDevice();
    device->BindSecurityAddOn("");
  }
  // A handler may still be waiting for the flag. It is let go first, so that deleting the device
  // does not depend on an answer the fake is holding back.
  void TearDown() override {
    Release();
    delete device;
  }
  // The flag changes under the lock that the waiting handler uses for its check, so the wake-up
  // cannot fall between that check and the wait.
  void Release() {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_release = true;
    }
    m_cv.notify_all();
  }
  // Goes through the host's PTZ entry. It also reads the presets, which is why PTZ_GetPresets
  // comes first in the log.
  void Init() {
    char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw";
    ASSERT_EQ(device->InitPTZCtrl(0, address, fake.Port(), user, pw, &info), S_OK);
  }
  std::string Log() { return ReadFile(folder.Path() + device->TextLogPath()); }
  // The text log's lines without their stamps.
  std::vector<std::string> LogLines() {
    // Cuts each line after the first blank that follows "CameraID:", which leaves the label and
    // what comes after it. A line without that mark is kept whole.
    std::vector<std::string> out;
    std::istringstream in(Log());
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("CameraID:");
      const size_t space = at == std::string::npos ? std::string::npos : line.find(' ', at);
      out.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return out;
  }

  host::HostFolder folder;
  FakeOnvifDevice fake;
  onvifcam::COnvifDevice* device = nullptr;
  _tagPTZINFO info{};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_release = false;
};

TEST_F(OnvifCamPtz, ThreeQuickMovesAreAllQueued) {
  std::atomic<int> entered{0};
  fake.On("ContinuousMove", [&](const SoapRequestRecord& r) {
    // Holds back only the first move, which keeps the worker busy while the test fills the queue
    // behind it.
    if (entered.fetch_add(1) == 0) {
      std::unique_lock<std::mutex> g(m_mutex);
      m_cv.wait(g, [&] { return m_release; });
    }
    (void)r;
    return FakeOnvifDevice::Ok("<tptz:ContinuousMoveResponse/>");
  });
  Init();
  device->PanLeft(true);
  ASSERT_TRUE(WaitUntil([&] { return entered.load() == 1; }));
  device->PanRight(true);
  device->TiltUp(true);
  device->TiltDown(true);
  EXPECT_EQ(device->GetThreadMsgCount(), 3);
  // Three moves already wait, so this one is dropped: the count stays at 3 and no zoom appears in
  // the requests or in the log.
  device->ZoomIn(true);  // a fourth waits no more
  EXPECT_EQ(device->GetThreadMsgCount(), 3);
  Release();
  // One move in progress and three from the queue.
  ASSERT_TRUE(WaitUntil([&] { return fake.RequestsFor("ContinuousMove").size() == 4; }));
  const auto moves = fake.RequestsFor("ContinuousMove");
  EXPECT_NE(moves[3].body.find("y=\"-"), std::string::npos) << moves[3].body;  // TiltDown last
  // The log line comes after the request, so seeing the fourth request is not enough to read a
  // complete log.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& l : LogLines())
      if (l == "PTZ_StopMoveDown") return true;
    return false;
  }));
  const auto lines = LogLines();
  std::vector<std::string> ptz;
  for (const auto& l : lines)
    if (l.rfind("PTZ_", 0) == 0) ptz.push_back(l);
  // Each move is followed by its own stop before the next begins, in the order the host asked.
  const std::vector<std::string> expected = {"PTZ_GetPresets",    "PTZ_MoveLeft",     "PTZ_StopMoveLeft",
                                             "PTZ_MoveRight",     "PTZ_StopMoveRight", "PTZ_MoveUp",
                                             "PTZ_StopMoveUp",    "PTZ_MoveDown",     "PTZ_StopMoveDown"};
  EXPECT_EQ(ptz, expected);
}

// A node without speed spaces keeps a step, and a velocity stays inside the node's space, else
// inside -1 to 1.
TEST_F(OnvifCamPtz, MovesKeepAStepAndStayInsideTheVelocitySpace) {
  // The same speed of 5 gives 0.1 with a node that lists no speed spaces and the full 1 when there
  // is no node at all. In the last row a speed of 50 ends at 0.5, the upper bound of the node's
  // own space.
  const struct {
    const char* name;
    SoapReply node;
    int speed;
    const char* right;  // PanTilt of PanRight
  } cases[] = {
      {"node without speed spaces", FakeOnvifDevice::NodeReply(""), 5, "x=\"0.100000\" y=\"0.000000\""},
      {"no node", FakeOnvifDevice::Fault("ter:NoEntity", "No such node"), 5, "x=\"1.000000\" y=\"0.000000\""},
      {"narrow velocity space",
       FakeOnvifDevice::NodeReply(
           FakeOnvifDevice::PtzSpace("ContinuousPanTiltVelocitySpace", "urn:narrow", -0.5f, 0.5f, -0.5f, 0.5f)),
       50, "x=\"0.500000\" y=\"0.000000\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.On("GetNode", [node = c.node](const SoapRequestRecord&) { return node; });
    fake.Clear();
    // A new device for each row, so nothing learned from the previous node carries over.
    delete device;
    device = new onvifcam::COnvifDevice();
    device->BindSecurityAddOn("");
    Init();
    device->SetPanSpeed(c.speed);
    device->PanRight(true);
    ASSERT_TRUE(WaitUntil([&] { return !fake.RequestsFor("ContinuousMove").empty(); }));
    const std::string body = fake.RequestsFor("ContinuousMove")[0].body;
    EXPECT_NE(body.find(std::string("<PanTilt ") + c.right), std::string::npos) << body;
  }
}

// The host asks only for the move; the worker sends the Stop by itself afterwards.
TEST_F(OnvifCamPtz, PanLeftThenNothingLogsTheMoveAndItsStop) {
  Init();
  device->PanLeft(true);
  ASSERT_TRUE(WaitUntil([&] { return !fake.RequestsFor("Stop").empty(); }));
  // Waited for separately, since the log entry may be written after the fake has recorded the
  // request.
  ASSERT_TRUE(WaitUntil([&] { return Log().find("PTZ_StopMoveLeft") != std::string::npos; }));
  const std::string log = Log();
  EXPECT_LT(log.find("PTZ_MoveLeft"), log.find("PTZ_StopMoveLeft"));
  EXPECT_EQ(log.find("InitPTZ Error"), std::string::npos);
  EXPECT_EQ(device->m_bPTZNodeFound, 1);
  EXPECT_EQ(device->m_bPTZLog.load(), 1);  // ptz_log absent: on
  EXPECT_EQ(fake.RequestsFor("GetNode").size(), 1u);
}

TEST_F(OnvifCamPtz, GotoPresetFallsBackToThePositionThenTheName) {
  auto id = fake.Identity();
  id.presets = {{"1", "tokOne"}, {"7", "tokSeven"}};
  fake.SetIdentity(id);
  Init();
  const struct {
    // The host counts from 0, the camera and the log from 1. Preset 0 finds the name "1". Preset 1
    // finds no "2" and takes the second entry in the list. Preset 2 finds neither a name nor a
    // third entry, so "3" itself is sent. Preset 6 finds the name "7".
    int preset;
    const char* token;
  } cases[] = {{0, "tokOne"}, {1, "tokSeven"}, {2, "3"}, {6, "tokSeven"}};
  size_t sent = 0;
  for (const auto& c : cases) {
    device->GotoPreset(c.preset);
    ++sent;
    // Waits for each command before the next is given, so back() is this row's request and the
    // queue does not fill up.
    ASSERT_TRUE(WaitUntil([&] { return fake.RequestsFor("GotoPreset").size() == sent; }));
    const auto last = fake.RequestsFor("GotoPreset").back();
    EXPECT_NE(last.body.find(std::string("<PresetToken>") + c.token + "</PresetToken>"), std::string::npos)
        << c.preset << ": " << last.body;
  }
  ASSERT_TRUE(WaitUntil([&] { return Log().find("PTZ_GotoPreset(7)") != std::string::npos; }));
  const std::string log = Log();
  for (const char* label : {"PTZ_GotoPreset(1)", "PTZ_GotoPreset(2)", "PTZ_GotoPreset(3)"})
    EXPECT_NE(log.find(label), std::string::npos) << label;
}

TEST_F(OnvifCamPtz, WithoutPtzServiceEveryCommandAsksForCapabilitiesAndLogsItsFailure) {
  // The answer names a media service but no PTZ service, so only the PTZ part of the set-up can
  // fail; the log must not complain about media.
  fake.On("GetCapabilities", [&](const SoapRequestRecord&) {
    const std::string base = "http://127.0.0.1:" + std::to_string(fake.Port()) + "/onvif/";
    return FakeOnvifDevice::Ok("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>" + base +
                               "media_service</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>");
  });
  fake.On("GetNode", [](const SoapRequestRecord&) { return FakeOnvifDevice::Fault("ter:NoEntity", "No such node"); });
  Init();
  // The host still gets usable ranges, 255 presets and a top speed of 50, although the device
  // supplied none.
  EXPECT_EQ(info.presetCount, 255);
  EXPECT_EQ(info.panSpeedMax, 50);
  const std::string log = Log();
  EXPECT_NE(log.find("InitPTZ Error"), std::string::npos) << log;
  EXPECT_NE(log.find("No PTZ service."), std::string::npos);
  EXPECT_NE(log.find("No PTZ node."), std::string::npos);
  EXPECT_EQ(log.find("No media service."), std::string::npos);
  const size_t before = fake.RequestsFor("GetCapabilities").size();
  device->TiltUp(true);
  // Code 0 stands for a move that got no HTTP answer, as none was sent.
  ASSERT_TRUE(WaitUntil([&] { return Log().find("PTZ_MoveUp Error\tHttpCode: 0") != std::string::npos; }));
  // The command looked for the service again, so a camera that gains one later needs no new
  // set-up.
  EXPECT_GT(fake.RequestsFor("GetCapabilities").size(), before);
  EXPECT_TRUE(fake.RequestsFor("ContinuousMove").empty());
}

TEST_F(OnvifCamPtz, PtzLogOffWritesNothing) {
  platform::IniFile::WriteString(folder.Path() + "QVNetDevice.ini", "Setting", "ptz_log", "0");
  // The first device was made in SetUp, before the setting was written, so a new one is made to
  // take it up.
  delete device;
  device = new onvifcam::COnvifDevice();
  device->BindSecurityAddOn("");
  Init();
  device->PanRight(true);
  // The Stop proves that the command ran to its end; without it an empty log would prove nothing.
  ASSERT_TRUE(WaitUntil([&] { return !fake.RequestsFor("Stop").empty(); }));
  EXPECT_EQ(device->m_bPTZLog.load(), 0);
  EXPECT_EQ(Log().find("PTZ_"), std::string::npos);
}

// The host's PTZ reference outlives its Disconnect: neither a command the camera still holds when
// Disconnect cuts it nor a refused command after it reports to the host once Disconnect returned.
TEST(OnvifCamAfterDisconnect, ThePtzReferenceReportsNothingToTheHost) {
  host::HostFolder folder;
  FakeOnvifDevice fake;
  std::mutex lock;
  std::condition_variable released;
  // hold decides whether a new move is kept waiting; open lets a waiting one go. Two flags are
  // needed because the second move must be answered at once.
  bool hold = true, open = false;
  std::atomic<int> held{0};
  fake.On("ContinuousMove", [&](const SoapRequestRecord&) {
    std::unique_lock<std::mutex> g(lock);
    if (hold) {
      ++held;
      // Limited to 20 s, so that a failing test does not block the fake forever.
      released.wait_for(g, std::chrono::seconds(20), [&] { return open; });
    }
    return FakeOnvifDevice::Fault("ter:InvalidArgVal", "No such move", 500);
  });
  host::CallbackRecorder rec;
  auto* device = new onvifcam::COnvifDevice();
  // The test's own reference, given back at the end. It keeps the object alive past Disconnect.
  device->NonDelegatingAddRef();
  device->BindSecurityAddOn("");
  ASSERT_NE(netdev_test::LoadRecordingClient(device), nullptr);
  char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw", model[] = "ONVIF";
  ASSERT_EQ(device->Connect(rec.Context(), address, 0, fake.Port(), user, pw, 1, CODEC_H264, model), S_OK);
  ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  _tagPTZINFO info{};
  ASSERT_EQ(device->InitPTZCtrl(0, address, fake.Port(), user, pw, &info), S_OK);
  // Taken while the camera is connected, so the same log file is read before and after Disconnect.
  const std::string log = folder.Path() + device->TextLogPath();
  device->PanLeft(true);
  // From here on the worker is inside a request, which is the state Disconnect has to meet.
  ASSERT_TRUE(WaitUntil([&] { return held.load() == 1; }));
  device->Disconnect();
  // Any callback after this point is recorded as misuse, so it comes directly after Disconnect has
  // returned.
  rec.MarkStopped();
  {
    std::lock_guard<std::mutex> g(lock);
    hold = false;
    open = true;
  }
  released.notify_all();
  // The failure still goes to the text log. Only the host must hear nothing, and waiting for the
  // line makes sure that the worker is past the point where it would have reported.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("PTZ_MoveLeft Error") != std::string::npos; }));
  // This move is sent after Disconnect and refused at once, since hold is false by now.
  device->PanRight(true);
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("PTZ_MoveRight Error\tHttpCode: 500") != std::string::npos; }))
      << ReadFile(log);
  device->DeinitPTZCtrl();
  // front() is evaluated only when the check fails, and then the list has an entry.
  EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
  device->NonDelegatingRelease();
}

// A reopen on the client's thread reads the capabilities while the host's Connect reads them too
// and the host sets its extended status callback, which reports the pull-point flag they store:
// the race checker finds no plain access to the flag.
TEST(OnvifCamAfterDisconnect, CapabilitiesReadWhileTheHostAsksForEventSupport) {
  host::HostFolder folder;
  FakeOnvifDevice fake;
  fake.ServeEvents(50);
  auto* device = new onvifcam::COnvifDevice();
  device->BindSecurityAddOn("");
  device->SetConnectInfo(1, "127.0.0.1", fake.Port(), "admin", "pw");
  constexpr int kQueries = 3;
  std::atomic<int> answered{0};
  std::atomic<bool> done{false};
  auto query = [&] {
    // A fixed number of queries on each thread lets the test check afterwards that none was lost.
    for (int i = 0; i < kQueries; ++i) answered += device->QueryCapabilities() ? 1 : 0;
  };
  // Plays the client's reopen. done ends the loop on the test thread, which stands for the host
  // setting its callback.
  std::thread reopen([&] {
    query();
    done = true;
  });
  std::thread connect(query);
  while (!done) device->SetExtStatusCallback(nullptr);
  reopen.join();
  connect.join();
  // Both threads together make 2 * 3 = 6 queries, and every one must succeed although they
  // overlap.
  EXPECT_EQ(answered.load(), 2 * kQueries);
  EXPECT_EQ(static_cast<int>(device->m_bWSPullPointSupport), 1);
  delete device;
}

}  // namespace
