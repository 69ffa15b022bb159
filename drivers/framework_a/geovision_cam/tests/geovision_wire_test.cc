// geovision_cam with the recording RTSP client: after any result of the stream setup the main
// client has no UDP and no HTTP-tunnel URI.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geovision_device.h"
#include "host/stand_in_host.h"
#include "rtsp_recorder.h"

namespace {

// Copies the recorder's events in call order, so that an index in the result can stand for time
// when two calls are compared.
std::vector<std::string> Journal(const RtspRecorderApi* api) {
  std::vector<std::string> out;
  for (int i = 0; i < api->event_count(); ++i) {
    char text[2048] = {};
    api->event_at(i, text, sizeof text);
    out.push_back(text);
  }
  return out;
}

TEST(GeoVisionStream, MainClientLosesItsUdpAndHttpUrisWhateverTheSetupGave) {
  host::HostFolder folder;
  auto* dev = new CGeoVisionDevice;
  dev->NonDelegatingAddRef();
  dev->SetDescriptionFiles(host::BinFolder() + "geovision_cam.ini", host::BinFolder() + "geovision_cam.inc");
  std::string path = host::BinFolder() + "rtsp_recorder.so";
  ASSERT_EQ(dev->LoadRTSPClient(path.data()), S_OK);
  // RTLD_NOLOAD yields a handle only if LoadRTSPClient has already loaded this library, so the
  // journal read below is the one the device's clients write to. The dlclose gives back just this
  // extra reference; the device's own load keeps the api pointer valid.
  void* lib = ::dlopen((host::BinFolder() + "rtsp_recorderEx2.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  const RtspRecorderApi* api = reinterpret_cast<PFN_RtspRecorderGetApi>(::dlsym(lib, "RtspRecorderGetApi"))();
  ::dlclose(lib);
  // One setup that succeeds and one that fails: Connect must report the failure, yet the two URI
  // calls are expected both times, because AfterConnect makes them before it returns the base's
  // result.
  for (int result : {0, -82}) {
    // The same device and recorder serve both rounds; without the reset the second round would
    // also count the first one's calls.
    api->reset();
    api->push_open_result(result);
    host::CallbackRecorder rec;
    // Port 9: nothing answers identification, the setup goes on with the model text.
    std::string ip = "127.0.0.1", user = "admin", password = "pw", model = "GV-SD2722(H.264)";
    const HRESULT hr = dev->Connect(rec.Context(), ip.data(), 0, 9, user.data(), password.data(), 0, CODEC_H264,
                                    model.data());
    EXPECT_EQ(SUCCEEDED(hr), result == 0) << result;
    const auto journal = Journal(api);
    std::vector<std::string> uris;
    for (const auto& e : journal)
      if (e.find("SetStreamURI") != std::string::npos) uris.push_back(e);
    ASSERT_EQ(uris.size(), 2u) << result;
    // The substr drops whatever the event holds ahead of the call's name, so only the call and its
    // arguments are compared, index 0 before index 2.
    EXPECT_EQ(uris[0].substr(uris[0].find("SetStreamURI")), "SetStreamURI  0") << result;
    EXPECT_EQ(uris[1].substr(uris[1].find("SetStreamURI")), "SetStreamURI  2") << result;
    // Both come after the Open of the main client.
    size_t open = journal.size(), first = journal.size();
    // journal.size() stands for "not found". If the Open never came, open keeps that value and the
    // comparison below fails. The CH001.sdp condition keeps an Open of another URL from being
    // taken for the main client's.
    for (size_t i = 0; i < journal.size(); ++i) {
      if (open == journal.size() && journal[i].find(" Open ") != std::string::npos &&
          journal[i].find("CH001.sdp") != std::string::npos)
        open = i;
      if (first == journal.size() && journal[i].find("SetStreamURI") != std::string::npos) first = i;
    }
    EXPECT_LT(open, first) << result;
    // The device was given this round's recorder as its context, so it is disconnected before rec
    // goes out of scope.
    dev->Disconnect();
  }
  delete dev;
}

TEST(GeoVisionStream, WithoutClientsTheSetupFailsAndNothingIsCalled) {
  host::HostFolder folder;
  auto* dev = new CGeoVisionDevice;
  dev->NonDelegatingAddRef();
  dev->SetDescriptionFiles(host::BinFolder() + "geovision_cam.ini", host::BinFolder() + "geovision_cam.inc");
  // AfterConnect is called directly, with no RTSP library loaded. VideoClient() is then null, and
  // the override must skip its URI calls and pass on the base's E_FAIL.
  EXPECT_EQ(dev->AfterConnect(), E_FAIL);
  delete dev;
}

TEST(GeoVisionModule, CreateReadsTheShippedDescriptionFile) {
  host::HostFolder folder;
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "geovision_cam.so")) << lib.Error();
  host::DriverDescription d;
  std::string error;
  ASSERT_TRUE(host::DescribeDriver(lib, &d, &error)) << error;
  EXPECT_EQ(d.brands, std::vector<std::string>{"GeoVision"});
  // This stops the test on an empty list, where front() would be undefined.
  ASSERT_FALSE(d.models.empty());
  EXPECT_EQ(d.models.front(), "GeoVision - GV-BX1300(Stream1)");
}

}  // namespace
