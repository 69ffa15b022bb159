// bosch_cam's ONVIF model against a fake ONVIF camera on 127.0.0.1: the login the camera demands,
// WS-Security or HTTP Basic, over the whole ONVIF set-up of a Connect and the image values.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bosch_device.h"
#include "bosch_test_files.h"
#include "fake_onvif_device.h"
#include "host/stand_in_host.h"
#include "recording_client.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::SoapRequestRecord;

using bosch_test::Config;
using bosch_test::NoInc;

// The SOAP requests the camera got: "Operation status token" each (token: a valid UsernameToken,
// "-" without one), in order. The RCP reads of the identification are left out.
std::vector<std::string> SoapExchanges(FakeOnvifDevice& fake) {
  std::vector<std::string> out;
  for (const SoapRequestRecord& r : fake.Requests()) {
    if (r.method != "POST") continue;
    const char* token = !r.hasWsSecurity ? "-" : r.wsSecurityValid ? "token" : "bad-token";
    out.push_back(r.operation + " " + std::to_string(r.status) + " " + token);
  }
  return out;
}

// A camera of the ONVIF model that asks each ONVIF request for the login its row names: the
// driver connects over ONVIF (capabilities, profiles, the stream URI, which the RTSP client is
// given) and reads an image value over the imaging service, every request answered. A camera that
// checks the token's time against its own clock, which is not the machine's, takes it too.
TEST(BoschOnvif, TheOnvifModelLogsInAsTheCameraAsks) {
  const struct {
    const char* name;
    void (*require)(FakeOnvifDevice&);
  } cases[] = {
      {"WS-Security UsernameToken, its time checked", [](FakeOnvifDevice& f) {
         f.RequireWsSecurity("service", "secret");
         f.RejectCreatedOffBy(300);
       }},
      {"HTTP Basic", [](FakeOnvifDevice& f) { f.RequireBasic("service", "secret"); }},
  };
  host::HostFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOnvifDevice fake;
    // A camera clock years off the machine's.
    netdev_test::FakeOnvifIdentity id;
    id.utc[0] = 2019;
    fake.SetIdentity(id);
    c.require(fake);
    host::CallbackRecorder rec;
    auto* dev = new bosch::CBoschDevice;
    dev->NonDelegatingAddRef();
    dev->SetDescriptionFiles(Config(), NoInc());
    ASSERT_TRUE(dev->BindSecurityAddOn(host::BinFolder() + "onvif_cam_sec.so"));
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(dev);
    ASSERT_NE(api, nullptr);
    char address[] = "127.0.0.1", user[] = "service", password[] = "secret", model[] = "AUTODOME-ONVIF";
    const HRESULT connect =
        dev->Connect(rec.Context(), address, 0, fake.Port(), user, password, 1, CODEC_H264, model);
    LONG brightness = -1;
    const HRESULT image = dev->GetVideoProcAmpImpl(0, &brightness);
    std::vector<std::string> opens;
    char text[4096];
    for (int i = 0; api->event_at(i, text, sizeof text); ++i) {
      const std::string e = text;
      if (e.find(" Open ") != std::string::npos) opens.push_back(e);
    }
    dev->Disconnect();
    rec.MarkStopped();
    delete dev;
    const auto exchanges = SoapExchanges(fake);
    std::string figures;
    for (const std::string& e : exchanges) figures += "; " + e;
    std::printf("[ measured ] %s: Connect 0x%08x, brightness 0x%08x (%ld), %zu SOAP requests%s\n", c.name,
                static_cast<unsigned>(connect), static_cast<unsigned>(image), static_cast<long>(brightness),
                exchanges.size(), figures.c_str());
    EXPECT_TRUE(rec.Misuse().empty());

    EXPECT_EQ(connect, S_OK);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_NE(opens[0].find(" url=rtsp://127.0.0.1:554/h264 "), std::string::npos) << opens[0];
    EXPECT_EQ(image, S_OK);
    EXPECT_EQ(brightness, 50);
    for (const char* asked : {"GetCapabilities", "GetProfiles", "GetStreamUri", "GetImagingSettings"})
      EXPECT_FALSE(fake.RequestsFor(asked).empty()) << asked;
    // Whatever the camera refused was asked again with the login it wanted: the last request of
    // each operation was answered.
    std::map<std::string, int> last;
    for (const SoapRequestRecord& r : fake.Requests())
      if (r.method == "POST") last[r.operation] = r.status;
    for (const auto& [operation, status] : last) EXPECT_EQ(status, 200) << operation;
  }
}

}  // namespace
