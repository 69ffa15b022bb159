// Every ONVIF driver, loaded as a host loads it (with the recording RTSP client), against a camera
// that checks the time of the WS-Security token (a Created more than a few seconds off its own
// clock is refused), connected longer than that: then the stream is lost and opened again, and the
// host asks for the profiles, moves the camera, switches its relay and reads its image settings.
// Two cameras: one whose clock is an hour off this machine's and answers the unsigned
// GetSystemDateAndTime (ONVIF leaves it open), and one on this machine's clock that asks for the
// login there too, so its time is never read. Every request from the driver's first reading of the
// camera's clock on (from the start, with the second camera) is accepted, the reopen's included;
// each row prints the token's largest offset from the camera's clock and its last one. The camera
// an hour off judges a token sent with the time request too, so only an unsigned one reads its
// clock; the one that asks the login for its time is asked it unsigned at most once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "devbase/netdev_interfaces.h"
#include "fake_onvif_device.h"
#include "host/stand_in_host.h"
#include "onvif_drivers.h"
#include "recording_client.h"
#include "time_checking_camera.h"

namespace {

using netdev_test::OnvifDriver;
using netdev_test::SoapRequestRecord;
using netdev_test::TimeCheckingCamera;

// The camera's tolerance, in seconds: a driver whose clock runs stays well inside it on a loaded
// machine, one whose clock stands still is past it after the wait.
constexpr int kWindowS = 3;

// What a row's driver does over ONVIF besides streaming and reopening: the host's calls it
// answers with ONVIF requests, each to be seen and accepted (hikvision_cam's profiles and
// wisenet_cam's PTZ and image values go through the makers' CGI, which this camera does not
// judge). profiles: the stream profile interface; imaging: the imaging interface, or (the
// INI-driven classes) the video amplifier's values read by image.method=ONVIF. signs: the build
// sends a WS-Security token (bosch_cam's ONVIF model signs through framework B's exchange, the
// token library being installed beside it).
struct Controls {
  const char* library;
  bool signs, profiles, ptz, relay, imaging;
};
constexpr Controls kControls[] = {
    {"onvif_cam", true, true, true, true, true},        {"onvif_test_cam", true, true, true, true, true},
    {"generic_cam", true, false, false, false, true},   {"bosch_cam", true, false, false, false, true},
    {"hikvision_cam", true, false, false, false, false}, {"wisenet_cam", true, false, false, false, false},
};

Controls ControlsOf(const char* library) {
  for (const Controls& c : kControls)
    if (std::string(c.library) == library) return c;
  return {library, true, false, false, false, false};
}

struct Case {
  OnvifDriver driver;
  TimeCheckingCamera camera;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.driver.library << " " << c.camera.name; }

std::vector<Case> Cases() {
  std::vector<Case> out;
  for (const OnvifDriver& d : netdev_test::kOnvifDrivers)
    for (const TimeCheckingCamera& k : netdev_test::kTimeCheckingCameras) out.push_back({d, k});
  return out;
}

class OnvifTokenClock : public ::testing::TestWithParam<Case> {
 protected:
  // The Opens of the recording clients so far.
  size_t Opens() {
    size_t n = 0;
    char text[4096];
    for (int i = 0; m_api->event_at(i, text, sizeof text); ++i) n += std::string(text).find(" Open ") != std::string::npos;
    return n;
  }

  template <class I>
  static I* Interface(IQVNetDevSrcCtrl* device, REFIID iid) {
    I* out = nullptr;
    return SUCCEEDED(device->QueryInterface(iid, reinterpret_cast<void**>(&out))) ? out : nullptr;
  }
  // The host's profile, PTZ, relay and image calls the row's driver answers over ONVIF.
  void CallControls(IQVNetDevSrcCtrl* device, const Controls& controls, char* model) {
    const int port = m_camera.Port();
    if (controls.profiles) {
      auto* profiles = Interface<IQVNetDevStreamProfile>(device, IID_IQVNetDevStreamProfile);
      ASSERT_NE(profiles, nullptr);
      EXPECT_EQ(profiles->InitProfileCtrl(1, m_address.data(), port, m_user.data(), m_password.data(), model), S_OK);
      EXPECT_EQ(profiles->LoadProfiles(), S_OK);
      int count = 0;
      EXPECT_EQ(profiles->GetCountOfProfiles(&count), S_OK);
      EXPECT_EQ(count, 2);
      profiles->Release();
    }
    if (controls.ptz) {
      auto* ptz = Interface<IQVNetDevPTZCtrl>(device, IID_IQVNetDevPTZCtrl);
      ASSERT_NE(ptz, nullptr);
      _tagPTZINFO info{};
      ptz->InitPTZCtrl(1, m_address.data(), port, m_user.data(), m_password.data(), &info);
      ptz->PanLeft(true);
      ptz->PanLeft(false);
      // The moves go out on the object's PTZ worker.
      EXPECT_TRUE(m_rec.WaitFor([&] { return !m_camera.RequestsFor("Stop").empty(); }, 20000));
      ptz->DeinitPTZCtrl();
      ptz->Release();
    }
    if (controls.relay) {
      auto* dio = Interface<IQVNetDevDioCtrl>(device, IID_IQVNetDevDioCtrl);
      ASSERT_NE(dio, nullptr);
      EXPECT_EQ(dio->InitDioCtrl(m_address.data(), port, m_user.data(), m_password.data(), model), S_OK);
      EXPECT_EQ(dio->SetDoStatus(0, 1), S_OK);
      dio->Release();
    }
    if (controls.imaging) {
      if (auto* imaging = Interface<IQVNetDevImaging>(device, IID_IQVNetDevImaging)) {
        _tagImagingSettings settings{};
        EXPECT_EQ(imaging->GetImagingSettings(&settings), S_OK);
        imaging->Release();
      } else if (auto* amp = Interface<IQVNetDevVideoProcAmp>(device, IID_IQVNetDevVideoProcAmp)) {
        // What the property numbers mean differs between drivers; the request it sends is judged.
        LONG value = 0;
        amp->GetVideoProcAmp(0, &value);
        amp->Release();
      } else {
        ADD_FAILURE() << "no imaging interface";
      }
    }
  }

  // First: the drivers find the host folder from their first object on.
  host::HostFolder m_folder;
  host::CallbackRecorder m_rec;
  netdev_test::RecorderLibrary m_recorder{3};
  const RtspRecorderApi* m_api = m_recorder.Api();
  // Before the camera, so it goes after it: the test releases its object first.
  host::DriverLibrary m_lib;
  netdev_test::FakeOnvifDevice m_camera;
  std::string m_address = "127.0.0.1", m_user = "admin", m_password = "pw";
};

TEST_P(OnvifTokenClock, RequestsOfALongConnectionAreAccepted) {
  const Case& c = GetParam();
  const Controls controls = ControlsOf(c.driver.library);
  ASSERT_NE(m_api, nullptr) << "the recording client did not load";
  netdev_test::MakeTimeChecking(&m_camera, c.camera, kWindowS, /*alsoBasic=*/!controls.signs);
  ASSERT_TRUE(m_lib.Load(host::BinFolder() + c.driver.library + ".so")) << m_lib.Error();
  auto* device = m_lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(device, nullptr);
  std::string client = netdev_test::RecorderLibrary::HostPath(), model = c.driver.model;
  device->LoadRTSPClient(client.data());
  device->SetRTSPTransport(0);
  const HRESULT connected = device->Connect(m_rec.Context(), m_address.data(), 1, m_camera.Port(), m_user.data(),
                                            m_password.data(), 1, CODEC_H264, model.data());
  EXPECT_EQ(connected, S_OK);
  if (connected == S_OK) {
    EXPECT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    // Connected longer than the camera allows a clock to stand still.
    std::this_thread::sleep_for(std::chrono::seconds(kWindowS + 1));
    const size_t opens = Opens();
    m_api->inject_code(82);
    // Loose: a sanitized build on a loaded machine takes seconds for a few SOAP exchanges.
    EXPECT_TRUE(m_rec.WaitFor([&] { return Opens() > opens; }, 30000)) << "the stream was not opened again";
    CallControls(device, controls, model.data());
  }
  device->Disconnect();
  device->Release();

  // Judged from the driver's first reading of the camera's clock on: before it, the camera an
  // hour off refuses any token.
  const std::vector<SoapRequestRecord> all = m_camera.Requests();
  auto from = all.begin();
  if (!c.camera.guarded && controls.signs) {
    from = std::find_if(all.begin(), all.end(), [](const SoapRequestRecord& r) {
      return r.operation == "GetSystemDateAndTime" && !r.refused;
    });
    ASSERT_NE(from, all.end()) << "the camera's clock was never read";
    ++from;
  }
  const netdev_test::TokenReport report = netdev_test::JudgeTokens({from, all.end()}, c.camera);
  std::string refused;
  for (const std::string& op : report.refusedOperations) refused += " " + op;
  std::printf("%-15s %-11s %zu requests, %zu signed: token offset up to %+lld s, last %+lld s; %zu refused%s%s\n",
              c.driver.library, c.camera.name, report.requests, report.dated,
              static_cast<long long>(report.largestS), static_cast<long long>(report.lastS), report.refused,
              refused.empty() ? "" : ":", refused.c_str());
  // The sequence: each request, its token's offset in seconds, "!" when refused.
  EXPECT_EQ(report.refused, 0u) << report.sequence;
  if (c.camera.guarded) {
    // A camera that asks the login for its time refuses every unsigned time request alike: once
    // refused, the driver signs with the clock it has instead of asking again. The first refusal
    // comes inside Connect, before any other thread of the object sends. A resend of the refused
    // request with Basic authorization is that same request's second form, not one more.
    const size_t unsignedTime = std::count_if(all.begin(), all.end(), [](const SoapRequestRecord& r) {
      return r.operation == "GetSystemDateAndTime" && !r.hasWsSecurity && r.Header("Authorization").empty();
    });
    std::printf("%-15s %-11s %zu unsigned time requests\n", c.driver.library, c.camera.name, unsignedTime);
    EXPECT_LE(unsignedTime, 1u) << report.sequence;
  }
  if (controls.signs) {
    EXPECT_GT(report.dated, 0u) << report.sequence;
  } else {
    EXPECT_EQ(report.dated, 0u) << report.sequence;
  }
  auto saw = [&](const char* operation) {
    return std::any_of(from, all.end(), [&](const SoapRequestRecord& r) { return r.operation == operation; });
  };
  // The reopen's requests and the host's.
  EXPECT_GE(m_camera.RequestsFor("GetStreamUri").size(), 2u);
  EXPECT_TRUE(saw("GetProfiles")) << report.sequence;
  const struct {
    bool asked;
    const char* operation;
  } controlRequests[] = {{controls.ptz, "ContinuousMove"},
                         {controls.relay, "SetRelayOutputState"},
                         {controls.imaging, "GetImagingSettings"}};
  for (const auto& r : controlRequests) {
    if (!r.asked) continue;
    EXPECT_TRUE(saw(r.operation)) << r.operation << ":" << report.sequence;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOnvifDriver, OnvifTokenClock, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.driver.library) + "_" + info.param.camera.name;
                         });

}  // namespace
