// The host contract: Create, identity, reference counting, the base slots and the records.
#include <gtest/gtest.h>

#include <cstring>

#include "devbase/net_device.h"
#include "host/stand_in_host.h"
#include "test_driver/test_cam.h"

namespace {

// Checks the driver object from two sides: through test_cam.so, where the fixture loads the
// library and reaches objects only by Create and their interfaces, and as in-process objects whose
// fields can be read directly. Both sides are counted by the same CNetDevice::LiveObjectCount, so
// an object left unreleased in one test breaks the zero count that later tests start from. A
// single host folder is set up before the first test and serves the whole process. The remaining
// tests pin down presets, error precedence and record layout.
class ProcessHostFolder : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
// Registration runs during static initialisation, before the tests start. googletest owns the
// environment and deletes it; this pointer is kept only so that a test can compare the folder's
// path.
ProcessHostFolder* const g_env =
    static_cast<ProcessHostFolder*>(::testing::AddGlobalTestEnvironment(new ProcessHostFolder));

using Driver = netdev::CDriverModule<CTestCam>;

class TestCamLibrary : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so the bodies use lib without
  // checking that it loaded.
  void SetUp() override { ASSERT_TRUE(lib.Load(host::BinFolder() + "test_cam.so")) << lib.Error(); }
  host::DriverLibrary lib;
};

// By the COM rule, two interface pointers belong to one object exactly when their IUnknown queries
// give the same address. The reference the query adds is dropped at once, so the result is for
// comparing only and the caller must still hold a reference of its own.
IUnknown* Identity(IUnknown* any) {
  void* p = nullptr;
  EXPECT_EQ(any->QueryInterface(IID_IUnknown, &p), S_OK);
  auto* u = static_cast<IUnknown*>(p);
  u->Release();
  return u;
}

TEST_F(TestCamLibrary, CreateAnswersEveryInterfaceWithOneReference) {
  const IID* ids[] = {&IID_IQVNetDevSrcCtrl,   &IID_IQVNetDevVideoProcAmp, &IID_IDVRCreateIPCam,
                      &IID_IQVNetDevPTZCtrl,   &IID_IQVNetDevDioCtrl,      &IID_IQVNetDevBrandInfo,
                      &IID_IQVNetDevDriverInfo, &IID_IUnknown};
  // Starting from zero lets the count of 1 inside the loop stand for the object just created and
  // nothing else.
  ASSERT_EQ(CNetDevice::LiveObjectCount(), 0);
  for (const IID* iid : ids) {
    void* p = nullptr;
    ASSERT_EQ(lib.Create(*iid, &p), S_OK) << platform::GuidToString(*iid);
    ASSERT_NE(p, nullptr);
    auto* u = static_cast<IUnknown*>(p);
    EXPECT_EQ(CNetDevice::LiveObjectCount(), 1);
    // AddRef returns the new count: 2 here means that Create handed over exactly one reference.
    EXPECT_EQ(u->AddRef(), 2u);
    EXPECT_EQ(u->Release(), 1u);
    EXPECT_EQ(u->Release(), 0u);  // the one reference was the host's: the object is gone
    EXPECT_EQ(CNetDevice::LiveObjectCount(), 0);
  }
}

TEST_F(TestCamLibrary, UnknownIdAndNullOutPointer) {
  const IID unknown = platform::Guid("{12345678-1234-1234-1234-123456789ABC}");
  // A non-null start value shows that the failing call itself clears the out pointer.
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(lib.Create(unknown, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  // Both arguments are bad here, and E_POINTER wins: the out pointer is checked before the id.
  EXPECT_EQ(lib.Create(unknown, nullptr), E_POINTER);
  EXPECT_EQ(lib.Create(IID_IQVNetDevBrandInfo, nullptr), E_POINTER);
  EXPECT_EQ(CNetDevice::LiveObjectCount(), 0);  // an object that answered nothing is freed

  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(src->QueryInterface(unknown, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(src->QueryInterface(unknown, nullptr), E_POINTER);
  EXPECT_EQ(src->QueryInterface(IID_IQVNetDevPTZCtrl, nullptr), E_POINTER);
  // A count of 0 after a single Release shows that none of the failed queries left a reference
  // behind.
  EXPECT_EQ(src->Release(), 0u);
}

TEST_F(TestCamLibrary, InterfacesShareOneIdentityAndCount) {
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  void* p = nullptr;
  ASSERT_EQ(src->QueryInterface(IID_IQVNetDevPTZCtrl, &p), S_OK);
  auto* ptz = static_cast<IQVNetDevPTZCtrl*>(p);
  ASSERT_EQ(src->QueryInterface(IID_IQVNetDevDriverInfo, &p), S_OK);
  auto* info = static_cast<IQVNetDevDriverInfo*>(p);
  EXPECT_EQ(Identity(src), Identity(ptz));
  EXPECT_EQ(Identity(src), Identity(info));
  EXPECT_EQ(info->GetDriverVersion(), 2012110101);
  EXPECT_EQ(info->GetDriverClassID(), CATID_QVNetDevDriver);
  EXPECT_EQ(info->GetDriverID(), CTestCam::kDriverId);
  char name[64];
  EXPECT_EQ(info->GetDriverName(name), S_OK);
  EXPECT_STREQ(name, "TESTCAM");
  // Create gave one reference and the two queries one each, making 3, while Identity adds none on
  // balance. The releases therefore count down 2, 1, 0, whichever interface they go through.
  EXPECT_EQ(ptz->Release(), 2u);
  EXPECT_EQ(info->Release(), 1u);
  EXPECT_EQ(CNetDevice::LiveObjectCount(), 1);
  EXPECT_EQ(src->Release(), 0u);
  EXPECT_EQ(CNetDevice::LiveObjectCount(), 0);
}

TEST_F(TestCamLibrary, BrandNamesReplaceOldText) {
  auto* brand = lib.CreateAs<IQVNetDevBrandInfo>(IID_IQVNetDevBrandInfo);
  ASSERT_NE(brand, nullptr);
  EXPECT_EQ(brand->GetVersion(), 20100511u);
  EXPECT_EQ(brand->GetBrandCount(), 2);
  // The old text is longer than the 16 characters expected, so a missing terminator would leave
  // its tail visible, and appending would keep its start.
  char buf[64] = "old text that must go";
  // The call takes the address of a pointer, yet the names must arrive in buf: the text is written
  // where p points, in the caller's own memory.
  char* p = buf;
  EXPECT_EQ(brand->GetBrandNames(&p), S_OK);
  EXPECT_STREQ(buf, "TESTCAM,TESTCAM2");
  EXPECT_EQ(brand->GetBrandNames(nullptr), E_POINTER);
  brand->Release();
}

TEST_F(TestCamLibrary, OnlyTheEntryPointIsExported) {
  EXPECT_NE(lib.Symbol("Create"), nullptr);
  // These are mangled C++ names of driver members, which must stay hidden. Keep them in step with
  // the class, since a name that no longer exists also gives null.
  EXPECT_EQ(lib.Symbol("_ZN8CTestCamC1Ev"), nullptr);
  EXPECT_EQ(lib.Symbol("_ZN8CTestCam19StreamingVideoDataERi"), nullptr);
}

// The in-process object: each id gives the matching interface of the object.
TEST(DeviceObject, QueryInterfaceGivesTheMatchingTable) {
  auto* d = new Driver;
  struct Case {
    const IID* iid;
    // With several base classes, each cast may shift the pointer to that base's part of the
    // object. Holding the result as void* keeps the shifted address, so the comparison below is
    // exact.
    void* expected;
  } cases[] = {
      {&IID_IQVNetDevBrandInfo, static_cast<IQVNetDevBrandInfo*>(d)},
      {&IID_IQVNetDevDriverInfo, static_cast<IQVNetDevDriverInfo*>(d)},
      {&IID_IQVNetDevSrcCtrl, static_cast<IQVNetDevSrcCtrl*>(d)},
      {&IID_IQVNetDevVideoProcAmp, static_cast<IQVNetDevVideoProcAmp*>(d)},
      {&IID_IDVRCreateIPCam, static_cast<IDVRCreateIPCam*>(d)},
      {&IID_IQVNetDevPTZCtrl, static_cast<IQVNetDevPTZCtrl*>(d)},
      {&IID_IQVNetDevDioCtrl, static_cast<IQVNetDevDioCtrl*>(d)},
      {&IID_IUnknown, d->GetNonDelegatingUnknown()},
  };
  for (const auto& c : cases) {
    void* p = nullptr;
    ASSERT_EQ(d->NonDelegatingQueryInterface(*c.iid, &p), S_OK);
    EXPECT_EQ(p, c.expected) << platform::GuidToString(*c.iid);
  }
  // An object made with new starts at zero references, so eight answered queries give 8. Seven
  // releases leave 1, and the eighth frees the object, which is why there is no delete.
  EXPECT_EQ(d->GetRefCount(), 8);
  for (int i = 0; i < 7; ++i) d->NonDelegatingRelease();
  EXPECT_EQ(d->NonDelegatingRelease(), 0u);
}

TEST(DeviceObject, StaticsBuiltOnceAndRebuiltAfterLastObject) {
  ASSERT_EQ(CNetDevice::LiveObjectCount(), 0);
  EXPECT_FALSE(CNetDevice::ProcessLockExists());
  auto* a = new Driver;
  auto* b = new Driver;
  EXPECT_EQ(CNetDevice::LiveObjectCount(), 2);
  EXPECT_TRUE(CNetDevice::ProcessLockExists());
  EXPECT_EQ(std::string(CNetDevice::GetApplicationPath()), g_env->folder->Path());
  EXPECT_NE(std::string(CNetDevice::ModuleSettingsPath()).find("devbase.ini"), std::string::npos);
  // No reference was ever taken on these objects, so they are deleted directly. The process lock
  // must outlive the first delete and go only with the last object.
  delete a;
  EXPECT_TRUE(CNetDevice::ProcessLockExists());
  delete b;
  EXPECT_EQ(CNetDevice::LiveObjectCount(), 0);
  EXPECT_FALSE(CNetDevice::ProcessLockExists());
  // A third object after the count fell to zero shows that the shared state can be built again
  // within the same process.
  auto* c = new Driver;
  EXPECT_TRUE(CNetDevice::ProcessLockExists());
  EXPECT_EQ(CNetDevice::LiveObjectCount(), 1);
  delete c;
  EXPECT_FALSE(CNetDevice::ProcessLockExists());
}

TEST(DeviceObject, BaseSlotsAndImageAdjustment) {
  Driver d;
  LONG a, b, c, e;
  EXPECT_EQ(d.GetVideoProcRange(4, &a, &b, &c, &e), E_PROP_ID_UNSUPPORTED);
  // Index 4 is unsupported as well, so E_POINTER here fixes the order of the two checks.
  EXPECT_EQ(d.GetVideoProcRange(4, &a, &b, nullptr, &e), E_POINTER);  // pointers checked first
  EXPECT_EQ(d.GetVideoProcRange(-1, &a, &b, &c, &e), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(d.GetVideoProcRange(3, &a, &b, &c, &e), S_OK);
  EXPECT_EQ(b, 100);
  EXPECT_EQ(d.GetVideoProcAmp(0, nullptr), E_FAIL);  // not connected comes first
  EXPECT_EQ(d.SetVideoProcAmp(0, 5), E_FAIL);
  // Setting the flag by hand passes the connected check without running Connect.
  d.m_bConnected = 1;
  EXPECT_EQ(d.GetVideoProcAmp(0, nullptr), E_POINTER);
  EXPECT_EQ(d.SetVideoProcAmp(2, 77), S_OK);
  EXPECT_EQ(d.GetVideoProcAmp(2, &a), S_OK);
  EXPECT_EQ(a, 77);
  EXPECT_EQ(d.GetProcAmp(4), 0);
  // Index 4 is outside the supported 0 to 3: the write is dropped without an error and the read
  // still gives 0.
  d.SetProcAmp(4, 9);
  EXPECT_EQ(d.GetProcAmp(4), 0);

  EXPECT_EQ(d.InitPTZCtrl(0, nullptr, 0, nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(d.GetPortocalCounts(), 0);
  d.PanLeft(true);  // ignored
  int in = -1, out = -1;
  EXPECT_EQ(d.InitDioCtrl(nullptr, 0, nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(d.GetCountsOfDioPorts(&in, &out), E_NOTIMPL);
  EXPECT_EQ(d.GetDiStatus(0, &in), E_NOTIMPL);
  EXPECT_EQ(d.GetDoStatus(0, &in), E_NOTIMPL);
  EXPECT_EQ(d.SetDoStatus(0, 1), E_NOTIMPL);
  // This slot returns ULONG, so the failure code has to be cast before the comparison.
  EXPECT_EQ(d.GetAlarmMode(), static_cast<ULONG>(E_NOTIMPL));
  EXPECT_EQ(d.SetAlarmInterval(5), E_NOTIMPL);
  EXPECT_EQ(d.CreateIPCamChannelCreator(nullptr, 0, nullptr, nullptr, false, nullptr), E_NOTIMPL);
  // Non-zero start values show that GetIPCamCaps clears the record, even for the unknown index 99.
  _tagIPCAM_SUPPORTED_CAPS caps{7, 7, 7};
  EXPECT_EQ(d.GetIPCamCaps(0, nullptr), E_POINTER);
  EXPECT_EQ(d.GetIPCamCaps(99, &caps), S_OK);
  EXPECT_EQ(caps.bAudio + caps.bPTZ + caps.bDio, 0);
  EXPECT_EQ(netdev::GetSupportedCapsAudioPtz(&caps), S_OK);
  EXPECT_EQ(caps.bAudio, 1);
  EXPECT_EQ(caps.bPTZ, 1);
  EXPECT_EQ(caps.bDio, 0);
}

TEST(DeviceObject, ConstructorsPresetTheRecords) {
  Driver d;
  EXPECT_EQ(d.m_bStreamByThreads, 0);
  EXPECT_EQ(d.m_nHttpPort, 80);
  EXPECT_EQ(d.m_sockVideo, INVALID_SOCKET);
  EXPECT_EQ(d.m_DefaultCodec, CODEC_MPEG4);
  EXPECT_EQ(d.m_nDefaultWidth, 320);
  EXPECT_EQ(d.m_nDefaultHeight, 240);
  EXPECT_EQ(d.m_DefaultAudioCodec, CODEC_AUDIO_PCM);
  EXPECT_STREQ(d.m_szDefaultUser, "tester");
  EXPECT_STREQ(d.m_szDeviceName, "TESTCAM");
  // The audio record is still empty although the default audio codec is already PCM: the record
  // and the default are separate fields.
  EXPECT_EQ(d.m_AudioParams.codec, 0);
  EXPECT_EQ(d.GetVideoParams(), d.VideoParams());
  char model[32] = "x";
  d.GetModelName(model);
  EXPECT_STREQ(model, "");
  // A null buffer must be tolerated; the check is simply that the call returns.
  d.GetModelName(nullptr);

  // The one-argument form streams through the base's threads and presets PCM audio.
  class Minimal : public CNetDevice {
   public:
    Minimal() : CNetDevice(nullptr) {}
    // These overrides only make the class concrete. The object is never connected or started, so
    // the test reads nothing but what the constructor set.
    HRESULT SearchIPCam(int, int*) override { return E_NOTIMPL; }
    HRESULT CheckIPCamModel(char*, int, char*, char*, char*) override { return E_NOTIMPL; }
    HRESULT GetIPCamModel(char*, int, char*, char*, char*, char*) override { return E_NOTIMPL; }
    HRESULT GetIPCamModelFromSearchEx(int, char*, char*, int*, char*) override { return E_NOTIMPL; }
    HRESULT QueryStreamMode(int, int*) override { return E_NOTIMPL; }
    HRESULT LoadRTSPClient(char*) override { return E_NOTIMPL; }
    HRESULT SetRTSPCommand(char*) override { return E_NOTIMPL; }
    HRESULT SetRTSPTransport(int) override { return E_NOTIMPL; }
    int BeforeVideoStreaming(SOCKET&) override { return 0; }
    int StreamingVideoData(SOCKET&) override { return 0; }
    HRESULT GetVideoProcRangeImpl(LONG, LONG*, LONG*, LONG*, LONG*) override { return S_OK; }
    HRESULT GetVideoProcAmpImpl(LONG, LONG*) override { return S_OK; }
    HRESULT SetVideoProcAmpImpl(LONG, LONG) override { return S_OK; }
    HRESULT AfterConnect() override { return S_OK; }
    HRESULT GetStreamProps(_tagVideoParams*, _tagAudioParams*) override { return S_OK; }
  } m;
  EXPECT_EQ(m.m_bStreamByThreads, 1);
  EXPECT_EQ(m.m_dwStreamThreadType, 0u);
  EXPECT_EQ(m.m_AudioParams.codec, CODEC_AUDIO_PCM);
  EXPECT_EQ(m.m_AudioParams.wfx.wFormatTag, 1);
  EXPECT_EQ(m.m_AudioParams.wfx.nSamplesPerSec, 8000u);
  // The PCM fields must agree with each other: 16 bits are 2 bytes a block for one channel, and
  // 8000 samples of 2 bytes make 16000 bytes a second.
  EXPECT_EQ(m.m_AudioParams.wfx.nAvgBytesPerSec, 16000u);
  EXPECT_EQ(m.m_AudioParams.wfx.nBlockAlign, 2);
  EXPECT_EQ(m.m_AudioParams.wfx.wBitsPerSample, 16);
  EXPECT_STREQ(m.m_szDeviceName, "");
}

TEST(Records, FourCCTableAndImageSize) {
  // Codes 4 and 8 share one FourCC, and the last three rows, 0 among them, all give QVP4.
  struct Case {
    int codec;
    const char* fourcc;
  } cases[] = {{2, "MJPG"}, {3, "h263"}, {4, "H264"}, {8, "H264"}, {7, "MxPG"},
               {9, "VVTK"}, {10, "ATOP"}, {1, "QVP4"}, {11, "QVP4"}, {0, "QVP4"}};
  for (const auto& c : cases) {
    DWORD v = FourCCForCodec(c.codec);
    // The code is read as its four bytes in memory, first character in the lowest byte. The length
    // is given because no terminator follows.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v), 4), c.fourcc) << c.codec;
  }
  // A row is 3 bytes a pixel, padded to a multiple of 4: 320 pixels need 960 bytes and no padding,
  // unlike the 177-pixel row below.
  EXPECT_EQ(BitmapImageSize(320, 240), 320u * 3 * 240);
  EXPECT_EQ(BitmapImageSize(177, 144), 532u * 144);  // 531 rounded up to 532
  // Size and offsets are pinned because the host and the driver share these records as raw memory:
  // a field added or moved ahead of these would shift what the other side reads.
  EXPECT_EQ(sizeof(_tagAudioParams), 520u);
  EXPECT_EQ(offsetof(_tagVideoParams, vih.AvgTimePerFrame), 56u);
  EXPECT_EQ(offsetof(_tagPTZINFO, presetCount), 56u);
}

}  // namespace
