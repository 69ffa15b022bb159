// COnvifDevice as an object: interfaces, brand and model texts from the plug-in INI, the
// small interface methods, identification against the fake device, and the test driver library.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "fake_onvif_device.h"
#include "framework_a/onvif_device.h"
#include "host/stand_in_host.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::FakeOnvifIdentity;

// Gives each test its own device and host folder. The device is reference counted, so TearDown
// gives back the one reference taken in SetUp instead of deleting the object. The folder is a
// member and is therefore destroyed only after TearDown has run.
class OnvifDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    device = new COnvifDevice();
    device->NonDelegatingAddRef();  // the test's reference
  }
  void TearDown() override { device->NonDelegatingRelease(); }
  void WriteIni(const std::string& text) {
    const std::string path = folder.Path() + "onvif_test.ini";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // device gets its path. A second call in the same test replaces the contents.
    std::ofstream(path) << text;
    device->SetIniPath(path);
  }
  host::HostFolder folder;
  COnvifDevice* device = nullptr;
};

TEST_F(OnvifDevice, InterfacesInOrder) {
  void* p = nullptr;
  ASSERT_EQ(device->NonDelegatingQueryInterface(IID_IQVNetDevImaging, &p), S_OK);
  // With several base interfaces each has its own address within the object, so the returned
  // pointer must be the one for this interface, or calls would go through another table.
  EXPECT_EQ(p, static_cast<IQVNetDevImaging*>(device));
  static_cast<IQVNetDevImaging*>(p)->Release();
  for (const IID* iid : {&IID_IQVNetDevBrandInfo, &IID_IQVNetDevExtDataCallback, &IID_IQVNetDevDriverInfo,
                         &IID_IQVNetDevStreamProfile, &IID_IQVNetDevSrcCtrl, &IID_IDVRCreateIPCam}) {
    void* q = nullptr;
    EXPECT_EQ(device->NonDelegatingQueryInterface(*iid, &q), S_OK);
    // Each successful query adds a reference, and it has to be given back or the object would
    // outlive the test.
    device->NonDelegatingRelease();
  }
  void* none = nullptr;
  EXPECT_EQ(device->NonDelegatingQueryInterface(IID_IQVNetDevAudioOut, &none), E_NOINTERFACE);
}

TEST_F(OnvifDevice, DriverAndBrandInformation) {
  EXPECT_EQ(device->GetVersion(), 20100511u);
  EXPECT_EQ(device->GetBrandCount(), 1);
  EXPECT_EQ(platform::GuidToString(device->GetDriverClassID()), "{69D6597B-F59C-4997-94D5-6F56A09566F9}");
  EXPECT_EQ(platform::GuidToString(device->GetDriverID()), "{3C351DB9-EA6E-456E-AE3C-0C0AE0BAE154}");
  EXPECT_EQ(device->GetDriverVersion(), 2012110100);
  char name[1024];
  // GetBrandNames takes an array of buffers. The brand count is 1, so the address of a single
  // pointer serves as that array.
  char* names = name;
  ASSERT_EQ(device->GetBrandNames(&names), S_OK);
  EXPECT_STREQ(name, "ONVIF");  // no INI beside the test program
  char text[128];
  ASSERT_EQ(device->GetSupportedIPCamModel(0, text), S_OK);
  EXPECT_STREQ(text, "ONVIF - Model");

  WriteIni("[brand]\nname=Generic\n");
  ASSERT_EQ(device->GetSupportedIPCamModel(0, text), S_OK);
  // The INI names only the brand, so the model part keeps its default.
  EXPECT_STREQ(text, "Generic - Model");
  ASSERT_EQ(device->GetDriverName(text), S_OK);
  EXPECT_STREQ(text, "Generic");

  // A long brand name is cut where the INI-driven class cuts it (128 bytes), not at the base's 68.
  const std::string longBrand(100, 'B');
  WriteIni("[brand]\nname=" + longBrand + "\n");
  char wide[200];
  std::memset(wide, 'x', sizeof wide);
  ASSERT_EQ(device->GetSupportedIPCamModel(0, wide), S_OK);
  // 100 characters plus the eight of " - Model" make 108, which fits whole.
  EXPECT_EQ(std::string(wide), longBrand + " - Model");
  const std::string longerBrand(140, 'B');
  WriteIni("[brand]\nname=" + longerBrand + "\n");
  std::memset(wide, 'x', sizeof wide);
  ASSERT_EQ(device->GetSupportedIPCamModel(0, wide), S_OK);
  EXPECT_EQ(std::string(wide), longerBrand.substr(0, kSupportedModelTextSize - 1));
  // The byte just past the limit still holds the filler, which proves that nothing was written
  // beyond it.
  EXPECT_EQ(wide[kSupportedModelTextSize], 'x');

  // A name that is present but empty differs from no INI at all: the default "ONVIF" does not step
  // in, GetBrandNames fails, and GetDriverName succeeds with an empty text.
  WriteIni("[brand]\nname=\n");
  EXPECT_EQ(device->GetBrandNames(&names), E_FAIL);
  ASSERT_EQ(device->GetDriverName(text), S_OK);
  EXPECT_STREQ(text, "");
}

TEST_F(OnvifDevice, SmallMethods) {
  EXPECT_EQ(device->SetRTSPCommand(const_cast<char*>("Profile_2")), S_OK);
  EXPECT_EQ(device->SetRTSPCommand(nullptr), E_POINTER);
  // The null call was refused without touching the name set before it.
  EXPECT_EQ(device->m_bstrProfileName, "Profile_2");
  EXPECT_EQ(device->SetRTSPTransport(2), S_OK);
  EXPECT_EQ(device->m_nRequestedTransport.load(), 2);
  int mode = 7;
  EXPECT_EQ(device->QueryStreamMode(1, &mode), S_OK);
  EXPECT_EQ(mode, 0);
  _tagIPCAM_SUPPORTED_CAPS caps{};
  // The digital I/O capability follows this member, while audio and PTZ are reported as 1 without
  // the test setting anything up.
  device->m_bDioSupported = 0;
  EXPECT_EQ(device->GetSupportedCaps(&caps), S_OK);
  EXPECT_EQ(caps.bAudio, 1);
  EXPECT_EQ(caps.bPTZ, 1);
  EXPECT_EQ(caps.bDio, 0);
  // No RTSP client: the extended callback cannot be set.
  EXPECT_EQ(device->SetExtDataCallback(host::CallbackRecorder::OnExtData), E_POINTER);
  char out[8];
  // Eight bytes hold seven characters and the terminator, so "1920x1080" is cut to "1920x10".
  // Input without parentheses, or null, empties the buffer, so no earlier result stays behind.
  COnvifDevice::GetParenthesized("H264(1920x1080)", out, sizeof out);
  EXPECT_STREQ(out, "1920x10");
  COnvifDevice::GetParenthesized("H264", out, sizeof out);
  EXPECT_STREQ(out, "");
  COnvifDevice::GetParenthesized(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
  const float range[2] = {-50.f, 150.f};
  // One step is a hundredth of the range: (150 - (-50)) / 100 = 2.
  EXPECT_FLOAT_EQ(COnvifDevice::GetRangeStep(range), 2.f);
  // Long logins are kept whole.
  const std::string longUser(100, 'u');
  device->SetConnectInfo(1, "10.0.0.1", 8080, longUser.c_str(), "p");
  EXPECT_EQ(device->ConnTarget().user, longUser);
}

TEST_F(OnvifDevice, WithoutAddOnEveryRequestGoesUnsigned) {
  device->BindSecurityAddOn("/nonexistent/onvif_cam_sec.so");
  EXPECT_FALSE(device->SecurityAddOnBound());
  FakeOnvifDevice fake;
  char model[64];
  ASSERT_EQ(device->CheckIPCamModel(const_cast<char*>("127.0.0.1"), fake.Port(), const_cast<char*>("admin"),
                                    const_cast<char*>("pw"), model),
            S_OK);
  EXPECT_STREQ(model, "Acme Vision - AV-100");
  // Exactly one request shows that identification worked at the first try, with no second attempt
  // for the lack of a signature.
  ASSERT_EQ(fake.RequestCount(), 1u);
  EXPECT_FALSE(fake.Requests()[0].hasWsSecurity);
  EXPECT_EQ(fake.Requests()[0].target, "/onvif/device_service");
}

TEST_F(OnvifDevice, IdentificationWithAliasesAndMac) {
  FakeOnvifDevice fake;
  FakeOnvifIdentity id;
  id.manufacturer = "";
  id.model = "IPC-X";
  id.hwAddress = "0a:1b:2c:3d:4e:5f";
  fake.SetIdentity(id);
  // The device reports an empty manufacturer, which is looked up as brand_empty_name and becomes
  // "Generic"; the model IPC-X becomes "Dome X".
  WriteIni("[brand_alias]\nbrand_empty_name=Generic\n[model_alias]\nIPC-X=Dome X\n");
  char model[64], mac[32];
  ASSERT_EQ(device->GetIPCamModel(const_cast<char*>("127.0.0.1"), fake.Port(), const_cast<char*>("admin"),
                                  const_cast<char*>("pw"), model, mac),
            S_OK);
  EXPECT_STREQ(model, "Generic - Dome X");
  EXPECT_STREQ(mac, "0A-1B-2C-3D-4E-5F");
  // The MAC is not part of the device information, so it costs one further request.
  ASSERT_EQ(fake.RequestsFor("GetNetworkInterfaces").size(), 1u);

  // A device that answers only faults is not identified.
  fake.OnAny([](const netdev_test::SoapRequestRecord&) { return FakeOnvifDevice::Fault("ter:ActionNotSupported"); });
  fake.On("GetDeviceInformation",
          [](const netdev_test::SoapRequestRecord&) { return FakeOnvifDevice::Fault("ter:ActionNotSupported"); });
  EXPECT_EQ(device->CheckIPCamModel(const_cast<char*>("127.0.0.1"), fake.Port(), nullptr, nullptr, model), E_FAIL);
}

TEST(OnvifTestDriver, LoadsAsAHostLoadsIt) {
  host::HostFolder folder;
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "onvif_test_cam.so")) << lib.Error();
  host::DriverDescription d;
  std::string error;
  ASSERT_TRUE(host::DescribeDriver(lib, &d, &error)) << error;
  ASSERT_EQ(d.brands.size(), 1u);
  EXPECT_EQ(d.brands[0], "ONVIF");
  EXPECT_EQ(d.driverVersion, 2012110100);
  // This has to be a fatal check, because the next line reads the first element.
  ASSERT_FALSE(d.models.empty());
  EXPECT_EQ(d.models[0], "ONVIF - Model");
}

}  // namespace

namespace {

// Checks how stored parameter sets are joined to a key frame and handed to the host. The call
// returns 1 if it delivered the joined data and 0 if the frame is to pass unchanged. Apart from
// the deliberate repeat, each call uses a new time stamp, so a 0 comes from the condition under
// test and not from the once-per-time-stamp rule.
TEST(OnvifPrepend, ExtraDataGoesBeforeTheFirstPieceOfANewKeyFrame) {
  host::HostFolder folder;
  host::CallbackRecorder rec;
  rec.KeepPayloads(true);
  COnvifDevice device;
  device.SetHostContext(rec.Context());
  device.SetHostExtDataCallback(&host::CallbackRecorder::OnExtData);
  // No stream is started in this test, so the open state is set by hand.
  device.m_bStreamOpened = 1;
  const std::vector<uint8_t> extra = {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE};
  device.m_VideoExtraData.Publish(device.m_VideoParams, extra.data(), extra.size(), 1);
  std::vector<char> frame = {0, 0, 0, 1, 0x65, 0x11, 0x22};
  // 00 + the extra data + the frame, once per time stamp.
  EXPECT_EQ(device.PrependVideoExtraData(CODEC_H264, FRAME_I, 10, 0, 7, 25, 640, 480, frame.data()), 1);
  EXPECT_EQ(device.PrependVideoExtraData(CODEC_H264, FRAME_I, 10, 0, 7, 25, 640, 480, frame.data()), 0);
  // Other frames, codecs and frames that carry their own parameter sets pass unchanged.
  EXPECT_EQ(device.PrependVideoExtraData(CODEC_H264, FRAME_P, 11, 0, 7, 25, 640, 480, frame.data()), 0);
  EXPECT_EQ(device.PrependVideoExtraData(CODEC_H265, FRAME_I, 12, 0, 7, 25, 640, 480, frame.data()), 0);
  // The low five bits of the byte after the start code give the H.264 unit type: 0x67 is 7, a
  // sequence parameter set, while 0x65 in the first frame is 5, a key picture.
  std::vector<char> withSps = {0, 0, 0, 1, 0x67, 0x42, 0};
  EXPECT_EQ(device.PrependVideoExtraData(CODEC_H264, FRAME_I, 13, 0, 7, 25, 640, 480, withSps.data()), 0);
  // A length of 4 covers only the start code, so there is no unit type to read.
  EXPECT_EQ(device.PrependVideoExtraData(CODEC_H264, FRAME_I, 14, 0, 4, 25, 640, 480, frame.data()), 0);
  // Data that does not begin with a start code is not put before a frame.
  const std::vector<uint8_t> notAnnexB = {9, 9, 9, 9, 9, 9};
  device.m_VideoExtraData.Publish(device.m_VideoParams, notAnnexB.data(), notAnnexB.size(), 1);
  EXPECT_EQ(device.PrependVideoExtraData(CODEC_H264, FRAME_I, 15, 0, 7, 25, 640, 480, frame.data()), 0);
  auto payloads = rec.Payloads();
  ASSERT_EQ(payloads.size(), 1u);
  // The extra data begins with the short start code 00 00 01, and the added zero makes it the
  // four-byte form. The payload is 1 + 10 + 7 = 18 bytes.
  std::vector<uint8_t> expected = {0};
  expected.insert(expected.end(), extra.begin(), extra.end());
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(payloads[0], expected);
  // The recorder's context is detached while both objects still exist.
  device.SetHostContext(nullptr);
}

}  // namespace
