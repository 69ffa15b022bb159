// The framework-B builds of the vendor drivers (2013, both of 2014, 2016), each rule they add
// tried with the build that has it and with the 2015 build, which does not: identification, the
// stream rules, the model and profile lists, the reply cut, and the ONVIF class's SOAP exchange.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "fake_onvif_device.h"
#include "framework_b/generic_device.h"
#include "framework_b/soap_exchange.h"
#include "fwb_test_util.h"
#include "host/stand_in_host.h"
#include "netdev_test/http_fake_server.h"
#include "netdev_test/scripted_tcp_server.h"
#include "recording_client.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::HttpReply;
using netdev_test::HttpRequestRecord;

using fwb_test::Fixture;

// One device of a build over a description file, released at the end.
struct Device {
  // The struct owns the device. It takes one reference here, and the destructor deletes the object
  // itself instead of releasing it, so a test must not keep the pointer past the end of its scope.
  // Fixture turns a bare file name into a path, while the first argument arrives already resolved
  // by the caller.
  Device(const BuildOptions& build, const std::string& ini) : dev(new fwb::CGenericCamDevice(build)) {
    dev->NonDelegatingAddRef();
    dev->SetDescriptionFiles(ini, Fixture("none.inc"));
  }
  // Disconnect comes before the delete, so a session that a test left open, also after a failed
  // ASSERT, is ended while the device is still whole.
  ~Device() {
    dev->Disconnect();
    delete dev;
  }
  fwb::CGenericCamDevice* operator->() const { return dev; }
  fwb::CGenericCamDevice* dev;
};

// ---- identification over CGI properties ----

class VendorBuildDetection : public ::testing::Test {
 protected:
  // One path serves the three properties, told apart by the query string. brand and rtsp are read
  // when a request arrives and not when the handler is set, so a test may change them after
  // construction; any other query gets a 404.
  VendorBuildDetection() {
    server.On("GET", "/sys.cgi", [this](const HttpRequestRecord& r) {
      std::lock_guard<std::mutex> g(mutex);
      if (r.query == "brand") return HttpReply{200, "brand=" + brand + ";x\r\n"};
      if (r.query == "model") return HttpReply{200, "model=XC-500\r\n"};
      if (r.query == "rtsp") return HttpReply{200, "rtsp=" + rtsp + "\r\n"};
      return HttpReply{404, "no"};
    });
  }
  // The device takes plain char pointers, so the login lives in local strings that outlast the
  // call. The caller supplies the model buffer, 128 bytes in these tests, and the MAC text is
  // dropped.
  HRESULT Detect(Device& d, char* model) {
    std::string ip = "127.0.0.1", u = "admin", p = "secret";
    char mac[32] = {};
    return d->GetIPCamModel(ip.data(), server.Port(), u.data(), p.data(), model, mac);
  }
  // Counts requests whose query is exactly this text, over everything the server has recorded
  // since its last Clear.
  int Asked(const std::string& query) {
    int n = 0;
    for (const auto& r : server.Requests()) n += r.query == query;
    return n;
  }
  netdev_test::HttpFakeServer server;
  std::mutex mutex;
  std::string brand = "ACME", rtsp = "8554";
};

// Both builds answer E_FAIL for a foreign brand, so the result cannot tell them apart. The request
// count does: 2013 stops after the brand query, while 2015 still sends one for the model.
TEST_F(VendorBuildDetection, ForeignBrandEndsThe2013DetectionBeforeTheModelQuery) {
  struct Case {
    const char* name;
    BuildOptions build;
    int modelQueries;
  } cases[] = {{"2013", builds::kFrameworkB2013, 0}, {"2015", builds::kFrameworkB2015, 1}};
  brand = "Other";
  for (const Case& c : cases) {
    // The server outlives the loop, so its record is emptied to make the count belong to this
    // build alone.
    server.Clear();
    Device d(c.build, Fixture("features.ini"));
    char model[128] = {};
    EXPECT_EQ(Detect(d, model), E_FAIL) << c.name;
    EXPECT_EQ(Asked("model"), c.modelQueries) << c.name;
  }
}

// The name rule and the port rule are separate, and the table crosses them. For a camera saying
// XC-500, both 2014 builds keep the full name, but of these two only lilin takes over the port 0;
// 2015 shortens the name to XC-5 and ends with 1554.
TEST_F(VendorBuildDetection, PartialMatchAndTheZeroRtspPort) {
  struct Case {
    const char* name;
    BuildOptions build;
    const char* model;
    int rtspPort;  // after the camera answered 0
  } cases[] = {
      // model_name.partial_match=1 takes the section's name over; the early port step takes 0.
      {"2015", builds::kFrameworkB2015, "Acme - XC-5", 1554},
      {"2013", builds::kFrameworkB2013, "Acme - XC-500", 0},
      {"2014", builds::kFrameworkB2014, "Acme - XC-500", 1554},
      {"2014 lilin", builds::kFrameworkB2014Lilin, "Acme - XC-500", 0},
  };
  rtsp = "0";
  for (const Case& c : cases) {
    Device d(c.build, Fixture("features.ini"));
    char model[128] = {};
    EXPECT_EQ(Detect(d, model), S_OK) << c.name;
    EXPECT_STREQ(model, c.model) << c.name;
    EXPECT_EQ(d->m_nRtspPort, c.rtspPort) << c.name;
  }
}

// The property is read directly, with no detection before it. From val="two words"; both builds
// drop the semicolon and the line end, and 2015 hands the quotes on as part of the value.
TEST_F(VendorBuildDetection, QuotedValueOf2016IsTheTextBetweenTheQuotes) {
  server.On("GET", "/q.cgi", [](const HttpRequestRecord&) { return HttpReply{200, "val=\"two words\";\r\n"}; });
  struct Case {
    const char* name;
    BuildOptions build;
    const char* value;
  } cases[] = {{"2016", builds::kFrameworkB2016, "two words"}, {"2015", builds::kFrameworkB2015, "\"two words\""}};
  for (const Case& c : cases) {
    Device d(c.build, Fixture("vendor_builds.ini"));
    std::string value;
    EXPECT_EQ(d->GetCgiProperty("127.0.0.1", server.Port(), "u", "p", "brand", "quoted.cgi.getproperty", &value),
              S_OK)
        << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

// ---- construction: the default login, the first section, the model list ----

std::vector<std::string> SupportedModels(Device& d) {
  // Starts at 0, so a count call that leaves it untouched gives an empty list.
  int n = 0;
  d->GetSupportedIPCamModelCount(&n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    // Cleared on every turn, so an index for which nothing is written yields an empty entry and
    // not the previous model's name.
    char text[128] = {};
    d->GetSupportedIPCamModel(i, text);
    out.push_back(text);
  }
  return out;
}

// Nothing connects or detects here, so what is checked comes from the build options and the
// description file alone. An empty login stays empty in 2013 and becomes "factory" in the others;
// 2016 alone starts with a section already chosen.
TEST(VendorBuildConstruction, DefaultLoginFirstSectionAndCustomModels) {
  struct Case {
    const char* name;
    BuildOptions build;
    const char* emptyLoginBecomes;
    const char* section;
    bool customListed;
  } cases[] = {
      {"2015", builds::kFrameworkB2015, "factory", "", true},
      {"2013", builds::kFrameworkB2013, "", "", false},
      {"2014", builds::kFrameworkB2014, "factory", "", false},
      {"2014 lilin", builds::kFrameworkB2014Lilin, "factory", "", false},
      {"2016", builds::kFrameworkB2016, "factory", "model1", true},
  };
  for (const Case& c : cases) {
    Device d(c.build, Fixture("vendor_builds.ini"));
    std::string user, password;
    d->GetCredentials("", "", &user, &password);
    EXPECT_EQ(user, c.emptyLoginBecomes) << c.name;
    EXPECT_EQ(d->ModelSection(), c.section) << c.name;
    const auto models = SupportedModels(d);
    // Comparing with the expected flag tests both directions: the custom model must be listed
    // where the build has it and must be absent where it does not.
    EXPECT_EQ(std::find(models.begin(), models.end(), "Acme - X(CUSTOM)") != models.end(), c.customListed)
        << c.name;
  }
}

// ---- stream rules through the recording RTSP client ----

class VendorBuildStream : public ::testing::Test {
 protected:
  // "<client> Open <url> transport=<t>" of every Open.
  std::vector<std::string> Opens(const RtspRecorderApi* api) {
    std::vector<std::string> out;
    char text[4096];
    for (int i = 0; api->event_at(i, text, sizeof text); ++i) {
      const std::string e = text;
      const size_t url = e.find(" url="), user = e.find(" user="), transport = e.find(" transport=");
      if (e.find(" Open ") == std::string::npos || url == std::string::npos) continue;
      out.push_back(e.substr(url + 5, user - url - 5) + e.substr(transport, e.find(' ', transport + 1) - transport));
    }
    return out;
  }
  host::HostFolder folder;
  host::CallbackRecorder host;
};

// The rows come in pairs, one model text through a 2014 build and then through 2015, so a
// difference inside a pair is the work of the build and not of the description file.
TEST_F(VendorBuildStream, CodecKeyAloneTransportOfTheSectionAndNoCustomStream) {
  struct Case {
    const char* name;
    BuildOptions build;
    const char* model;
    const char* opened;
  } cases[] = {
      // A named codec without its key: an empty path in the early set-up, rtsp.url in 2015.
      {"lilin", builds::kFrameworkB2014Lilin, "Cam(H.264)", "rtsp://127.0.0.1:554/ transport=1"},
      {"2015", builds::kFrameworkB2015, "Cam(H.264)", "rtsp://127.0.0.1:554/live transport=1"},
      // The section's rtp_transport_mode 2 over the host's 1 in the early set-up only.
      {"lilin", builds::kFrameworkB2014Lilin, "T", "rtsp://127.0.0.1:554/two transport=2"},
      {"2015", builds::kFrameworkB2015, "T", "rtsp://127.0.0.1:554/two transport=1"},
      // A model text naming no codec: no custom stream in the 2014 builds.
      {"generic", builds::kFrameworkB2014, "X(Other)", "rtsp://127.0.0.1:554/xdefault transport=1"},
      {"2015", builds::kFrameworkB2015, "X(Other)", "rtsp://127.0.0.1:554/custom transport=1"},
  };
  for (const Case& c : cases) {
    Device d(c.build, Fixture("vendor_builds.ini"));
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(d.dev);
    ASSERT_NE(api, nullptr);
    // The host's choice is 1 so that the section's 2 can be seen winning or losing; with equal
    // values both builds would pass the transport rows.
    d->SetRTSPTransport(1);
    // Earlier events are dropped, so an Open from a previous case cannot stand in for one that
    // this Connect failed to make.
    api->reset();
    std::string model = c.model;
    char address[] = "127.0.0.1", user[] = "u", pw[] = "p";
    EXPECT_EQ(d->Connect(host.Context(), address, 0, 80, user, pw, 1, CODEC_H264, model.data()), S_OK) << c.name;
    const auto opens = Opens(api);
    // This must stop the test before opens.back(), which is undefined on an empty vector.
    ASSERT_FALSE(opens.empty()) << c.name << " " << c.model;
    // The last Open is compared, whatever number of attempts came before it.
    EXPECT_EQ(opens.back(), c.opened) << c.name << " " << c.model;
    d->Disconnect();
  }
  // By now each device has disconnected and been deleted, so the misuse check covers the callbacks
  // of the whole table, including those made during teardown.
  host.MarkStopped();
  EXPECT_TRUE(host.Misuse().empty());
}

// ---- profile slots ----

TEST(VendorBuildProfiles, QualityLineOnlyForMjpegIn2013) {
  struct Case {
    const char* name;
    BuildOptions build;
    const char* codec;
    const char* ranges;
  } cases[] = {
      {"2013", builds::kFrameworkB2013, "H.264", "Bitrate=64-8192\r\n"},
      {"2013", builds::kFrameworkB2013, "MJPEG", "Quality level=1-5\r\n"},
      {"2015", builds::kFrameworkB2015, "H.264", "Bitrate=64-8192\r\nQuality level=1-5\r\n"},
  };
  for (const Case& c : cases) {
    Device d(c.build, Fixture("vendor_builds.ini"));
    // Made anew for each case, because AddProfile takes ownership and leaves p null. Putting it
    // straight into the parser makes it slot 0 without any camera.
    auto p = std::make_unique<generic::CStreamProfile>();
    p->name = "main";
    p->bitrateOptions = "64-8192";
    p->qualityOptions = "1-5";
    p->qualityFlag = 1;
    d->m_ProfileParser.AddProfile(std::move(p));
    // Both capability bits are set, and so is the profile's quality flag, so a missing line can
    // come only from the build's codec rule.
    d->m_nCapMask = generic::kProfileBitrate | generic::kProfileQuality;
    char text[256] = {};
    ASSERT_EQ(d->GetProfileCap(0, c.codec, text, sizeof text), S_OK) << c.name << " " << c.codec;
    EXPECT_STREQ(text, c.ranges) << c.name << " " << c.codec;
  }
}

TEST(VendorBuildProfiles, GenericCamSetProfileSettingsIsNotImplementedForEveryModel) {
  FakeOnvifDevice fake;
  for (const char* name : {"Acme - O", "Acme - Cam(MJPEG)"}) {
    Device d(builds::kFrameworkB2014, Fixture("vendor_builds.ini"));
    d->BindSecurityAddOn("");
    std::string address = "127.0.0.1", user = "admin", password = "secret", model = name;
    // The set-up has to succeed first; otherwise the E_NOTIMPL below could come from a device that
    // never got an address or a model.
    ASSERT_EQ(d->InitProfileCtrl(0, address.data(), fake.Port(), user.data(), password.data(), model.data()), S_OK);
    // The result is not looked at: the refusal is expected whether or not profiles were loaded.
    d->LoadProfiles();
    char settings[] = "Bitrate=512\r\n";
    EXPECT_EQ(d->SetProfileSettings(0, settings), E_NOTIMPL) << name;
  }
}

// ---- the ONVIF class's SOAP exchange ----

TEST(VendorBuildSoap, The2013BuildSendsNoSecurityHeaderAndKeepsTheBasicRetry) {
  FakeOnvifDevice fake;
  // The password holds a colon of its own. Basic joins name and password with a colon and splits
  // at the first one, so this checks that the rest of the password arrives whole.
  fake.RequireBasic("admin", "pa:ss");
  struct Case {
    const char* name;
    BuildOptions build;
    bool secured;
  } cases[] = {{"2013", builds::kFrameworkB2013, false}, {"2015", builds::kFrameworkB2015, true}};
  for (const Case& c : cases) {
    // Empties the request record for this build. The demand for Basic set before the loop still
    // has to hold, since both cases expect a refused request and a resend.
    fake.Clear();
    fwb_test::OnvifDevice device(c.build);
    // Both builds get the security add-on, so the header missing in 2013 is the build's own rule
    // and not the result of an absent library.
    ASSERT_TRUE(device.BindSecurityAddOn(host::BinFolder() + "onvif_cam_sec.so"));
    const std::string reply = device.SendSoapRequest("127.0.0.1", fake.Port(), "admin", "pa:ss",
                                                     "onvif/device_service",
                                                     onvif::BuildGetDeviceInformationRequest(), "GetDeviceInfo", 1);
    EXPECT_NE(reply.find("GetDeviceInformationResponse"), std::string::npos) << c.name;
    const auto requests = fake.Requests();
    // Refused without Basic: the resend with Basic is answered.
    ASSERT_EQ(requests.size(), 2u) << c.name;
    // The first request separates the builds by its WS-Security header. In both, it carries no
    // Authorization: Basic is sent only after the refusal.
    EXPECT_EQ(requests[0].hasWsSecurity, c.secured) << c.name;
    EXPECT_TRUE(requests[0].Header("Authorization").empty()) << c.name;
    EXPECT_EQ(requests[1].Header("Authorization"), "Basic YWRtaW46cGE6c3M=") << c.name;
  }
}

// The body has a comment in front of its XML declaration. Searching for "<" stops at the comment
// and keeps all of it, while searching for "<?xml" passes over the comment and starts at the
// declaration.
TEST(VendorBuildSoap, The2016BodyStartsAtTheFirstTag) {
  const std::string body = "<!-- device --><?xml version=\"1.0\"?><Envelope/>";
  // Content-Length is computed from the body, so the text can be edited without leaving the reader
  // short or waiting. The same scripted camera answers both exchanges.
  netdev_test::ScriptedTcpServer camera(netdev_test::AnswerHttpOnce(
      "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body));
  struct Case {
    const char* marker;
    std::string reply;
  } cases[] = {{"<", body}, {"<?xml", "<?xml version=\"1.0\"?><Envelope/>"}};
  for (const Case& c : cases) {
    const auto ex = fwb::PostSoapExchange("127.0.0.1", camera.Port(), "POST / HTTP/1.1\r\n\r\n", nullptr, c.marker);
    // The 2015 read drops what comes in front of the declaration.
    if (std::string(c.marker) == "<")
      EXPECT_EQ(ex.reply, c.reply);
    else
      EXPECT_EQ(ex.reply.find("<!--"), std::string::npos) << ex.reply;
  }
}

}  // namespace
