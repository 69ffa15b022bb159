// mrs_cam against a fake server (the device summary over HTTP) and the recording client of the
// third generation: the list per device and channel, the URL a summary gives, the not-found
// warning, the summaries refused, the request log, and the re-point after a lost stream.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <iterator>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "mrs_device.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/model_list.h"
#include "platform/warning_sink.h"
#include "recording_client.h"

namespace {

using Device = netdev::CObjectLifetime<mrs::CMrsDevice>;

// The devices of a process keep the first host folder they saw: one for the whole program.
host::HostFolder& Folder() {
  // Built at the first call and kept until the program ends. The namespace-scope reference below
  // makes that call during start-up, before a test body can create a device.
  static host::HostFolder folder;
  return folder;
}
// Made before any device of the program.
[[maybe_unused]] const host::HostFolder& kMadeFirst = Folder();

constexpr const char* kSummaryPage = "/queries/getdevicessummary";

// A null streaming leaves the Streaming element out, which the parser counts as streaming; "False"
// is needed to get a channel that does not stream.
std::string Channel(int index, const char* streaming, const std::string& name = "c") {
  std::string out = "<mrs:VideoChannel><mrs:Index>" + std::to_string(index) + "</mrs:Index><mrs:Name>" + name +
                    "</mrs:Name>";
  if (streaming) out += std::string("<mrs:Streaming>") + streaming + "</mrs:Streaming>";
  return out + "</mrs:VideoChannel>";
}

// Two capture devices, 7 and 9; the second's channel of Index 2 streams as given.
std::string Summary(const char* thirdStreams = "True", int secondId = 9, const std::string& name = "Back") {
  // The name goes in unescaped, so a test can place an entity reference in it. The XML declaration
  // stands ahead of the start text and is therefore not part of the body the reader keeps.
  return "<?xml version=\"1.0\"?><mrs:Message xmlns:mrs=\"urn:x-mrs\"><mrs:DevicesSummary>"
         "<mrs:CaptureDevices DeviceID=\"7\"><mrs:Name>Front</mrs:Name><mrs:VideoChannels>" +
         Channel(0, "True") + "</mrs:VideoChannels></mrs:CaptureDevices><mrs:CaptureDevices DeviceID=\"" +
         std::to_string(secondId) + "\"><mrs:Name>" + name + "</mrs:Name><mrs:VideoChannels>" + Channel(0, "True") +
         Channel(1, nullptr) + Channel(2, thirdStreams) +
         "</mrs:VideoChannels><mrs:AudioChannels><mrs:AudioChannel><mrs:Index>2</mrs:Index></mrs:AudioChannel>"
         "</mrs:AudioChannels></mrs:CaptureDevices></mrs:DevicesSummary></mrs:Message>";
}

// Each call overwrites the same file. The temporary stream closes at the end of its statement, so
// the text is on disk before the path is returned.
std::string WriteIni(const std::string& body) {
  const std::string ini = Folder().Path() + "mrs_cam.ini";
  std::ofstream(ini) << body;
  return ini;
}

// Three devices with three channels are offered although the summaries here have two devices,
// which lets a test pick a device that does not exist.
constexpr const char* kIni = "[brand]\nname=MRS\n[model1]\nname=A, B\ndevice_count=3\nchannel_count=3\n";

// Counts exact matches in a sink shared by the process, so callers compare with a count taken
// beforehand rather than with zero.
size_t ShownCount(const std::string& text) {
  size_t n = 0;
  for (const auto& w : platform::WarningSink::Instance().Current()) n += w.text == text;
  return n;
}

// Gives a test a fake server, a device with the recording client loaded and a callback recorder.
// The constructor cannot stop a test with a fatal assertion, so the tests that use api first
// assert that it is not null.
class MrsConnect : public ::testing::Test {
 protected:
  MrsConnect() {
    d.SetIniPath(WriteIni(kIni));
    api = netdev_test::LoadRecordingClient(&d, 3);
  }
  HRESULT Connect(const std::string& modelText, int cameraId = 0) {
    // Connect takes writable character pointers, hence the local strings, which live just for this
    // call. The password holds a colon, which Basic authentication permits because the first colon
    // is the one that ends the user name.
    std::string address = "127.0.0.1", user = "admin", password = "pa:ss", model = modelText;
    return d.Connect(rec.Context(), address.data(), cameraId, camera.Port(), user.data(), password.data(), 1,
                     CODEC_H264, model.data());
  }
  fakes::FakeIniCamera camera;
  Device d;
  const RtspRecorderApi* api = nullptr;
  host::CallbackRecorder rec;
};

TEST(MrsModels, EveryDeviceAndChannelOfEachName) {
  Device d;
  d.SetIniPath(WriteIni("[brand]\nname=MRS\n[model1]\nname=A, B\ndevice_count=2\nchannel_count=2\n"));
  // The vectors are compared whole, so the order counts: name first, then device, then channel, 2
  // x 2 x 2 = 8 entries.
  std::vector<std::string> expected;
  for (const char* m : {"A", "B"})
    for (const char* e : {"(Device1 Channel1)", "(Device1 Channel2)", "(Device2 Channel1)", "(Device2 Channel2)"})
      expected.push_back(std::string("MRS - ") + m + e);
  EXPECT_EQ(netdev_test::SupportedModels(d), expected);
  _tagIPCAM_SUPPORTED_CAPS caps{};
  ASSERT_EQ(d.GetSupportedCaps(&caps), S_OK);
  EXPECT_EQ(d.GetDriverVersion(), ini::kIniDriverVersion);
  char name[64] = "";
  ASSERT_EQ(d.GetDriverName(name), S_OK);
  EXPECT_STREQ(name, "MRS");
}

TEST_F(MrsConnect, TheSummaryGivesTheChannelsUrl) {
  ASSERT_NE(api, nullptr);
  // A channel that is not found does not fail the connect: a URL is still built and the warning
  // flag is set. Device 3 of a two-device summary gives id 0 and so "device_0_camera_1", while a
  // missing channel of device 1 keeps the id 7.
  struct Case {
    const char* name;
    std::string model;
    bool audio;
    const char* streams;
    const char* path;
    bool warned;
  } cases[] = {
      {"second device, third channel", "A(Device2 Channel3)", false, "True", "stream/device_9_camera_3.sdp", false},
      {"with audio", "A(Device2 Channel3)", true, "True", "stream/device_9_camera_3_mic_3.sdp", false},
      {"not streaming", "B(Device2 Channel3)", false, "False", "stream/device_9_camera_3.sdp", true},
      {"no such device", "A(Device3 Channel1)", false, "True", "stream/device_0_camera_1.sdp", true},
      {"no such channel index", "A(Device1 Channel2)", false, "True", "stream/device_7_camera_2.sdp", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A device of its own for each case, since a device keeps its last summary and its warning
    // state could otherwise reach the next case.
    Device fresh;
    fresh.SetIniPath(WriteIni(kIni));
    const RtspRecorderApi* journal = netdev_test::LoadRecordingClient(&fresh, 3);
    ASSERT_NE(journal, nullptr);
    camera.SetPage(kSummaryPage, Summary(c.streams));
    // Clears the recorded requests, not the page, so that the count of one below covers this
    // connect alone.
    camera.Clear();
    fresh.SetAudio(c.audio ? 1 : 0);
    std::string address = "127.0.0.1", user = "admin", password = "pa:ss", model = c.model;
    ASSERT_EQ(fresh.Connect(rec.Context(), address.data(), 4, camera.Port(), user.data(), password.data(), 1,
                            CODEC_H264, model.data()),
              S_OK);
    const std::string url = std::string("rtsp://127.0.0.1:554/") + c.path;
    EXPECT_EQ(fresh.StreamUrl(), url);
    const std::string open = netdev_test::LastOpenEvent(journal);
    // The space after the URL makes the match end there; a longer path that merely begins with the
    // expected one does not pass.
    EXPECT_NE(open.find("url=" + url + " "), std::string::npos) << open;
    EXPECT_NE(open.find(" transport=-1"), std::string::npos) << open;
    EXPECT_EQ(fresh.HasChannelWarning(), c.warned);
    // The request of the summary, with the host's login.
    const auto asked = camera.RequestsContaining(kSummaryPage);
    // Exactly one request: the connect fetches the summary a single time.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "GET");
    EXPECT_EQ(asked[0].authorization, "Basic YWRtaW46cGE6c3M=");
    ASSERT_EQ(fresh.Devices().size(), 2u);
    fresh.Disconnect();
  }
}

// A model text longer than the base's model field connects the device and channel its short text
// names, at the host's Connect and at the video thread's reconnect (which passes the kept text back).
TEST_F(MrsConnect, ALongModelTextChoosesWhatItsShortTextChooses) {
  ASSERT_NE(api, nullptr);
  camera.SetPage(kSummaryPage, Summary());
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("mrs_cam");
  for (const char* text : {row.shortText, row.longText}) {
    SCOPED_TRACE(text);
    // The two entries are the URL of the connect and that of the reconnect. Both must name device
    // 9 and camera 3, so a text cut before its parentheses would show up as another URL.
    EXPECT_EQ(netdev_test::UrlsOfConnectAndReconnect(d, rec, api, camera.Port(), "admin", "pa:ss", text),
              std::vector<std::string>(2, "rtsp://127.0.0.1:554/stream/device_9_camera_3.sdp"));
    EXPECT_FALSE(d.HasChannelWarning());
    d.Disconnect();
  }
}

TEST_F(MrsConnect, TheNotFoundWarningIsShownOncePerDevice) {
  ASSERT_NE(api, nullptr);
  camera.SetPage(kSummaryPage, Summary("False"));
  // The host's camera id counts from 0 and the warning from 1: id 2 passed to Connect below
  // appears as Camera3. Device and channel appear as in the model text.
  const std::string text = "Camera3 device2/channel3 is not found , please change it to another.";
  const size_t before = ShownCount(text);
  // The same device object connects twice and finds the channel missing both times, yet the count
  // may rise by one in total.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Connect("A(Device2 Channel3)", 2), S_OK);
    // The URL is still built with the device's id.
    EXPECT_EQ(d.StreamUrl(), "rtsp://127.0.0.1:554/stream/device_9_camera_3.sdp");
    d.Disconnect();
  }
  EXPECT_EQ(ShownCount(text), before + 1);
}

TEST_F(MrsConnect, SummariesThatAreRefusedOrTooBig) {
  ASSERT_NE(api, nullptr);
  const std::string longName(3000, 'n');
  // In the cap case the padding goes in after byte 60, when the start text (bytes 22 to 33) has
  // passed, so it counts as body and outgrows the cap. Cutting the last 8 bytes removes
  // "Message>", so the end text never completes. The last case lacks the "mrs:" prefix that the
  // start text includes.
  struct Case {
    const char* name;
    std::string body;
    size_t devices;  // after the fetch (the list before it was empty)
  } cases[] = {
      {"a body above 1024 bytes is read whole", Summary("True", 9, longName), 2},
      // The body starts at the start text: a DOCTYPE ahead of it is skipped with the headers, and the
      // entity it declares is unknown to the document.
      {"the entity of a DOCTYPE ahead of the body", "<!DOCTYPE x [<!ENTITY e \"y\">]>" + Summary("True", 9, "&e;"), 0},
      {"over the cap", Summary().substr(0, 60) + std::string(mrs::kMaxSummaryBytes, ' ') + Summary().substr(60), 0},
      {"no end text before the close", Summary().substr(0, Summary().size() - 8), 0},
      {"no start text", "<Message><DevicesSummary/></Message>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device fresh;
    fresh.SetIniPath(WriteIni(kIni));
    ASSERT_NE(netdev_test::LoadRecordingClient(&fresh, 3), nullptr);
    camera.SetPage(kSummaryPage, c.body);
    // The fixture's device reads the same page and may hold a list from an earlier case; the
    // checks below look at the fresh device, whose list starts empty.
    ASSERT_EQ(Connect("A(Device2 Channel3)"), S_OK);  // the old device's connect: its own list
    d.Disconnect();
    std::string address = "127.0.0.1", user = "admin", password = "pa:ss", model = "A(Device2 Channel3)";
    ASSERT_EQ(fresh.Connect(rec.Context(), address.data(), 0, camera.Port(), user.data(), password.data(), 1,
                            CODEC_H264, model.data()),
              S_OK);
    const auto devices = fresh.Devices();
    ASSERT_EQ(devices.size(), c.devices);
    if (c.devices) {
      // The name of 3000 characters also shows that the long body arrived whole: the second device
      // is parsed after it and its channel 3 is found.
      EXPECT_EQ(devices[1].name, longName.substr(0, 1023));  // names are cut to 1023 characters
      EXPECT_EQ(fresh.StreamUrl(), "rtsp://127.0.0.1:554/stream/device_9_camera_3.sdp");
    } else {
      // With no devices the lookup gives id 0, but the channel number still comes from the model
      // text.
      EXPECT_EQ(fresh.StreamUrl(), "rtsp://127.0.0.1:554/stream/device_0_camera_3.sdp");
      EXPECT_TRUE(fresh.HasChannelWarning());
    }
    fresh.Disconnect();
  }
}

TEST_F(MrsConnect, AFailedFetchKeepsTheLastSummary) {
  ASSERT_NE(api, nullptr);
  camera.SetPage(kSummaryPage, Summary());
  ASSERT_EQ(Connect("A(Device2 Channel3)"), S_OK);
  d.Disconnect();
  // The first 100 bytes contain the start text but no end text, so this fetch yields no document.
  // A new device would end up with device_0 here; this one still has the two devices of the first
  // connect.
  camera.SetPage(kSummaryPage, Summary().substr(0, 100));
  ASSERT_EQ(Connect("A(Device2 Channel3)"), S_OK);
  EXPECT_EQ(d.Devices().size(), 2u);
  EXPECT_EQ(d.StreamUrl(), "rtsp://127.0.0.1:554/stream/device_9_camera_3.sdp");
  d.Disconnect();
}

TEST_F(MrsConnect, EachSummaryIsLoggedBesideTheHost) {
  ASSERT_NE(api, nullptr);
  const std::string log = Folder().Path() + "mrs_cam.log";
  // Removes what earlier tests logged, so that the file holds just the record of this connect.
  std::remove(log.c_str());
  camera.SetPage(kSummaryPage, Summary());
  ASSERT_EQ(Connect("A(Device2 Channel3)", 5), S_OK);
  d.Disconnect();
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The summary is logged as text: its markup escaped, so it reads back as the server sent it.
  std::string escaped;
  // Starts at the start text because the XML declaration ahead of it is not in the logged body.
  for (char c : Summary().substr(Summary().find("<mrs:Message"))) {
    if (c == '<') escaped += "&lt;";
    else if (c == '>') escaped += "&gt;";
    else if (c == '\n') escaped += "&#10;";
    else if (c == '\r') escaped += "&#13;";
    else escaped += c;
  }
  // The loop above does not escape "&", so the expected text is right only while the summary has
  // none.
  ASSERT_EQ(Summary().find('&'), std::string::npos);
  const std::string tail = "</Time><CameraID>5</CameraID><IP>127.0.0.1</IP><Port>" + std::to_string(camera.Port()) +
                           "</Port><Request>GetDeviceList</Request><Response>" + escaped + "</Response></Message>";
  // Guards the subtraction below: with a text shorter than the tail the unsigned difference would
  // wrap round and substr would throw.
  ASSERT_GT(text.size(), tail.size());
  // The time differs from run to run, so the record is checked on both sides of it: the 15
  // characters before, and the tail from the closing Time tag on.
  EXPECT_EQ(text.substr(0, 15), "<Message><Time>");
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Walks the client's journal until event_at returns 0 and keeps the SetStreamURI entries in their
// order. The spaces in the search text keep it from matching part of a longer name.
std::vector<std::string> StreamUriEvents(const RtspRecorderApi* api) {
  std::vector<std::string> out;
  char text[4096];
  for (int i = 0; api->event_at(i, text, sizeof text); ++i)
    if (std::string(text).find(" SetStreamURI ") != std::string::npos) out.push_back(text);
  return out;
}

TEST_F(MrsConnect, ALostStreamFetchesTheSummaryAndRepointsTheClient) {
  ASSERT_NE(api, nullptr);
  // Of the codes tried, 82, 92 and 96 lead to a new fetch and a new URL; 80 and 91 reach the host
  // as a status and change nothing else.
  struct Case {
    int code;
    bool repoints;
  } cases[] = {{92, true}, {82, true}, {96, true}, {80, false}, {91, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    camera.SetPage(kSummaryPage, Summary());
    ASSERT_EQ(Connect("A(Device2 Channel3)"), S_OK);
    rec.Clear();
    ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    // Journal and requests are emptied once the stream has started, so that what is counted later
    // was caused by the injected code. The page with id 11 must be in place before the injection,
    // as the fetch can follow at once.
    api->reset();
    camera.Clear();
    camera.SetPage(kSummaryPage, Summary("True", 11));
    api->inject_code(c.code);
    ASSERT_TRUE(rec.WaitForStatus(c.code, 20000));
    if (c.repoints) {
      // The status can reach the host before the client has its new URL, so this waits for the
      // three calls instead of reading the journal straight away.
      ASSERT_TRUE(rec.WaitFor([&] { return StreamUriEvents(api).size() >= 3; }, 20000));
      const std::vector<std::string> events = StreamUriEvents(api);
      ASSERT_EQ(events.size(), 3u);
      // The same URL is set three times, and the entries end in 0, 1 and 2 in that order.
      for (int t = 0; t < 3; ++t)
        EXPECT_NE(events[t].find(" SetStreamURI rtsp://127.0.0.1:554/stream/device_11_camera_3.sdp " +
                                 std::to_string(t)),
                  std::string::npos)
            << events[t];
      EXPECT_EQ(camera.RequestsContaining(kSummaryPage).size(), 1u);
      EXPECT_EQ(d.StreamUrl(), "rtsp://127.0.0.1:554/stream/device_11_camera_3.sdp");
    }
    d.Disconnect();
    // That nothing happened is checked after Disconnect and not right after the status, when a
    // fetch could still be on its way.
    if (!c.repoints) {
      EXPECT_TRUE(StreamUriEvents(api).empty());
      EXPECT_TRUE(camera.RequestsContaining(kSummaryPage).empty());
    }
  }
}

TEST_F(MrsConnect, ALostStreamOfAChannelNotFoundKeepsTheUrl) {
  ASSERT_NE(api, nullptr);
  camera.SetPage(kSummaryPage, Summary());
  ASSERT_EQ(Connect("A(Device2 Channel3)"), S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  api->reset();
  camera.Clear();
  // The device id changes to 11 as well, so a URL built from this summary would differ from the
  // current one; the channel not streaming is what keeps it from the client.
  camera.SetPage(kSummaryPage, Summary("False", 11));
  api->inject_code(92);
  ASSERT_TRUE(rec.WaitForStatus(92, 20000));
  // Waiting for the request shows that the summary was asked again. Without it, the empty journal
  // below could just mean that the fetch had not happened yet.
  ASSERT_TRUE(camera.WaitForRequests(kSummaryPage, 1, 20000));
  d.Disconnect();
  EXPECT_TRUE(StreamUriEvents(api).empty());
}

// The connect thread and the status thread both fetch the summary and build the URL: a summary
// request held open by the server until another one arrives (or 2 s pass) never sees a second.
TEST_F(MrsConnect, TheConnectAndTheStatusThreadBuildTheUrlOneAtATime) {
  ASSERT_NE(api, nullptr);
  std::mutex lock;
  std::condition_variable changed;
  int inFlight = 0, most = 0, served = 0;
  bool hold = false;
  camera.SetPage(kSummaryPage, [&](const netdev_test::HttpRequestRecord&) {
    std::unique_lock<std::mutex> g(lock);
    // Counts this request before taking the maximum, so most is 1 for requests one after another
    // and 2 as soon as two overlap.
    most = std::max(most, ++inFlight);
    changed.notify_all();
    // The wait releases the mutex, so a second request can enter and be counted. If none comes,
    // the 2 seconds run out and the reply goes out as usual, which is the expected course.
    if (hold) changed.wait_for(g, std::chrono::seconds(2), [&] { return inFlight > 1; });
    --inFlight;
    ++served;
    changed.notify_all();
    return netdev_test::TextReply(Summary());
  });
  ASSERT_EQ(Connect("A(Device2 Channel3)"), S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  {
    std::lock_guard<std::mutex> g(lock);
    hold = true;
    // Drops the count of the first connect, so that served and most cover the two competing
    // fetches.
    most = served = 0;
  }
  api->inject_code(92);
  {
    std::unique_lock<std::mutex> g(lock);
    // Without this wait the Connect below could run before the status thread's request, and the
    // two would never have had the chance to overlap.
    ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(20), [&] { return inFlight == 1; }));
  }
  // The status thread's fetch is inside the server now; a Connect fetches too.
  ASSERT_EQ(Connect("A(Device2 Channel3)"), S_OK);
  {
    std::unique_lock<std::mutex> g(lock);
    // Two served requests show that both threads did fetch; a most of 1 would mean little if one
    // of them had skipped it.
    ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(20), [&] { return served >= 2; }));
    EXPECT_EQ(most, 1);
    // Lets later requests be answered without the 2-second hold.
    hold = false;
  }
  d.Disconnect();
}

}  // namespace
