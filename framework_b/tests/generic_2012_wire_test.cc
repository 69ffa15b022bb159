// Framework B's INI-driven class in its 2012 build, streaming through the recording RTSP client:
// the ONVIF image set-up before the INI stream, the codec key deciding alone, the model section's
// transport over the host's, the ONVIF stream with the host's transport but not its command; and the model lists of
// that build (custom brand by the ".inc" file's presence, whole-name ".inc" map, no custom codec).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fake_onvif_device.h"
#include "framework_b/generic_device.h"
#include "fwb_test_util.h"
#include "host/stand_in_host.h"
#include "recording_client.h"

namespace {

using fwb_test::Fixture;

// The brand word of the build under test: four letters, so the fixed skip (seven) differs from
// the one of a five-letter word.
constexpr BuildOptions kOptions2012 = builds::FrameworkB2012("Tcam");

class Generic2012 : public ::testing::Test {
 protected:
  Generic2012() {
    dev = new fwb::CGenericCamDevice(kOptions2012);
    dev->NonDelegatingAddRef();
    dev->SetDescriptionFiles(Fixture("build2012_connect.ini"), Fixture("none.inc"));
  }
  ~Generic2012() override {
    dev->Disconnect();
    host.MarkStopped();
    delete dev;
    EXPECT_TRUE(host.Misuse().empty());
  }
  void SetUp() override {
    api = netdev_test::LoadRecordingClient(dev);
    ASSERT_NE(api, nullptr);
    // The INI path's two clients come first, the ONVIF layer's two next.
    const int first = api->clients_made() - 3;
    video = "c" + std::to_string(first);
    onvifVideo = "c" + std::to_string(first + 2);
  }
  HRESULT Connect(const char* model, int httpPort = 80) {
    std::string m = model;
    char address[] = "127.0.0.1", user[] = "u", pw[] = "p";
    return dev->Connect(host.Context(), address, 0, httpPort, user, pw, 1, CODEC_H264, m.data());
  }
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    char text[4096];
    for (int i = 0; api->event_at(i, text, sizeof text); ++i) out.push_back(text);
    return out;
  }
  // "<client> Open <url> transport=<t>" and "<client> Stop", in order.
  std::vector<std::string> OpensAndStops() {
    std::vector<std::string> out;
    for (const std::string& e : Events()) {
      const size_t url = e.find(" url="), user = e.find(" user="), transport = e.find(" transport=");
      if (e.find(" Open ") != std::string::npos && url != std::string::npos)
        out.push_back(e.substr(0, e.find(' ')) + " Open " + e.substr(url + 5, user - url - 5) +
                      e.substr(transport, e.find(' ', transport + 1) - transport));
      else if (e.ends_with(" Stop"))
        out.push_back(e);
    }
    return out;
  }

  host::HostFolder folder;
  host::CallbackRecorder host;
  fwb::CGenericCamDevice* dev;
  const RtspRecorderApi* api = nullptr;
  std::string video, onvifVideo;
};

TEST_F(Generic2012, OnvifImageSetupStreamIsStoppedBeforeTheIniStreamOpens) {
  netdev_test::FakeOnvifDevice fake;
  ASSERT_EQ(Connect("I", fake.Port()), S_OK);
  const std::vector<std::string> expected = {
      onvifVideo + " Open rtsp://127.0.0.1:554/h264 transport=-1",
      onvifVideo + " Stop",
      video + " Open rtsp://127.0.0.1:554/live transport=-1",
  };
  EXPECT_EQ(OpensAndStops(), expected);
  // The whole ONVIF set-up ran: the stream URI was asked.
  EXPECT_EQ(fake.RequestsFor("GetStreamUri").size(), 1u);
  ASSERT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  std::vector<std::string> starts;
  for (const std::string& e : Events())
    if (e.ends_with(" Start")) starts.push_back(e);
  EXPECT_EQ(starts, std::vector<std::string>{video + " Start"});
}

TEST_F(Generic2012, FailedOnvifImageSetupStillOpensTheIniStream) {
  // No service addresses and a refused Open: the ONVIF set-up fails and the CGI one goes on.
  netdev_test::FakeOnvifDevice fake;
  fake.On("GetCapabilities", [](const netdev_test::SoapRequestRecord&) {
    return netdev_test::FakeOnvifDevice::Fault("ter:ActionNotSupported", "no", 500);
  });
  api->push_open_result(-1);
  ASSERT_EQ(Connect("I", fake.Port()), S_OK);
  const auto order = OpensAndStops();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_TRUE(order[0].starts_with(onvifVideo + " Open ")) << order[0];
  EXPECT_EQ(order[1], onvifVideo + " Stop");
  EXPECT_EQ(order[2], video + " Open rtsp://127.0.0.1:554/live transport=-1");
}

struct StreamCase {
  const char* model;
  int hostTransport;  // -1: SetRTSPTransport not called
  const char* opened;
};

TEST_F(Generic2012, StreamPathAndTransportRules) {
  const StreamCase cases[] = {
      // The model section's transport wins over the host's; without one the host's stays.
      {"U", 1, " Open rtsp://127.0.0.1:554/udp transport=0"},
      {"U", -1, " Open rtsp://127.0.0.1:554/udp transport=0"},
      {"Cam(any)", 1, " Open rtsp://127.0.0.1:554/live transport=1"},
      // A named codec without its key: the path stays empty, the stream rules are not asked.
      {"Cam(H.264)", -1, " Open rtsp://127.0.0.1:554/ transport=-1"},
      {"Cam(MJPEG)", -1, " Open rtsp://127.0.0.1:554/mjpeg transport=-1"},
      // No codec named: no rtsp.url.custom in this build, the stream rules decide.
      {"X(Other)", -1, " Open rtsp://127.0.0.1:554/xdefault transport=-1"},
      // No rtsp_url_<N> keys: the stream number formats rtsp.url.
      {"S(Stream2)", -1, " Open rtsp://127.0.0.1:554/s2 transport=-1"},
  };
  for (const StreamCase& c : cases) {
    dev->SetRTSPTransport(c.hostTransport);
    api->reset();
    EXPECT_EQ(Connect(c.model), S_OK) << c.model;
    EXPECT_EQ(OpensAndStops(), std::vector<std::string>{video + c.opened}) << c.model << " " << c.hostTransport;
    dev->Disconnect();
  }
}

// The host's transport, named before Connect chose the section, still reaches the ONVIF stream
// (without it the client tries UDP first); its command text does not.
TEST_F(Generic2012, OnvifStreamWithTheHostsTransportWithoutItsCommand) {
  netdev_test::FakeOnvifDevice fake;
  netdev_test::FakeOnvifIdentity id;
  id.profiles = {{"A", "tokA"}, {"B", "tokB"}};
  fake.SetIdentity(id);
  std::string command = "B";
  dev->SetRTSPCommand(command.data());
  dev->SetRTSPTransport(1);
  ASSERT_EQ(Connect("O", fake.Port()), S_OK);
  std::vector<std::string> opens;
  for (const std::string& e : Events())
    if (e.find(" Open ") != std::string::npos) opens.push_back(e);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_TRUE(opens[0].starts_with(onvifVideo + " Open ")) << opens[0];
  EXPECT_TRUE(opens[0].ends_with(" transport=1 token=tokA")) << opens[0];
}

// ---- model lists ----

TEST_F(Generic2012, SupportedModelsWithoutCustomCodecAndTheFixedBrandSkip) {
  std::vector<std::string> listed;
  int count = 0;
  dev->GetSupportedIPCamModelCount(&count);
  for (int i = 0; i < count; ++i) {
    char text[128] = {};
    ASSERT_EQ(dev->GetSupportedIPCamModel(i, text), S_OK);
    listed.push_back(text);
  }
  const std::vector<std::string> expected = {"Acme - Cam(MJPEG)", "Acme - Cam",        "Acme - X",
                                             "Acme - U",          "Acme - S(Stream1)", "Acme - S(Stream2)",
                                             "Acme - I",          "Acme - O"};
  EXPECT_EQ(listed, expected);
  // [brand] name says 'Acme'; the base lists the build's word, and that many characters plus
  // three are skipped.
  std::string found;
  ASSERT_EQ(dev->FindSupportedModel("S", &found), 1);
  EXPECT_EQ(found, "S(Stream1)");
  EXPECT_EQ(dev->FindSupportedModel("Acme", &found), 0);
}

TEST_F(Generic2012, BrandWordIsTheDefaultName) {
  std::ofstream(folder.Path() + "plain.ini") << "[model1]\nname=Cam\nrtsp.url=live\n";
  dev->SetDescriptionFiles(folder.Path() + "plain.ini", Fixture("none.inc"));
  EXPECT_EQ(dev->GetBrandName(), "Tcam");
}

TEST_F(Generic2012, CustomBrandDefaultsToTheIncFilesPresence) {
  // No custom_brand anywhere: the ".inc" file beside decides.
  dev->SetDescriptionFiles(Fixture("build2012_connect.ini"), Fixture("build2012_connect.inc"));
  EXPECT_EQ(dev->m_bCustomBrand, 1);
  EXPECT_EQ(dev->GetBrandName(), "OwnBrand");
  dev->SetDescriptionFiles(Fixture("build2012_connect.ini"), Fixture("none.inc"));
  EXPECT_EQ(dev->m_bCustomBrand, 0);
  // The ".ini" file's key wins over the default.
  std::ofstream(folder.Path() + "off.ini") << "[brand]\ncustom_brand=0\n[model1]\nname=Cam\nrtsp.url=live\n";
  dev->SetDescriptionFiles(folder.Path() + "off.ini", Fixture("build2012_connect.inc"));
  EXPECT_EQ(dev->m_bCustomBrand, 0);
  // The later builds read custom_brand from the ".inc" file only (0 there when absent).
  fwb::CGenericCamDevice later;
  later.SetDescriptionFiles(Fixture("build2012_connect.ini"), Fixture("build2012_connect.inc"));
  EXPECT_EQ(later.m_bCustomBrand, 0);
}

struct MapCase {
  const char* model;
  int mapped;
  const char* result;
};

TEST_F(Generic2012, IncModelMapComparesWholeNames) {
  dev->SetDescriptionFiles(Fixture("build2012_connect.ini"), Fixture("build2012_connect.inc"));
  const MapCase cases[] = {
      {"m10", 1, "M10X"},
      {"M10", 1, "M10X"},
      {"M20", 1, "M20X"},  // a tab after the comma is skipped too
      {"M10 PTZ", 0, "M10 PTZ"},
      {"M1", 0, "M1"},
      {"nocomma", 0, "nocomma"},
      {"", 0, ""},
  };
  for (const MapCase& c : cases) {
    std::string model = c.model;
    EXPECT_EQ(dev->MapIncModelPrefix(&model), c.mapped) << c.model;
    EXPECT_EQ(model, c.result) << c.model;
  }
}

}  // namespace
