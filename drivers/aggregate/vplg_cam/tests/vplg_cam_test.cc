// vplg_cam as the host loads it, serving devices through the test sub-plug-ins of a plug-in folder
// of the test's own (RQPLG_Test, driven through its control entries, and RQPLG_Alpha, which
// reports a later interface version).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "devbase/brand_names_size.h"
#include "host/stand_in_host.h"
#include "platform/ini_file.h"
#include "vplg_cam_test_util.h"

namespace {

namespace fs = std::filesystem;
using vplg_test::PluginFolder;
using vplg_test::TestPlugin;

bool Has(const std::string& journal, const std::string& line) {
  return ("\n" + journal).find("\n" + line + "\n") != std::string::npos;
}

class VplgCam : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib.Load(host::BinFolder() + "vplg_cam.so")) << lib.Error();
    ASSERT_TRUE(plugins.Test().Ok()) << plugins.Test().Error();
  }
  void TearDown() override {
    if (device) {
      device->Disconnect();
      recorder.MarkStopped();
      EXPECT_EQ(device->Release(), 0u);
    }
    EXPECT_TRUE(recorder.Misuse().empty()) << recorder.Misuse().front();
    EXPECT_EQ(Test().LiveObjects(), 0) << Test().Journal();
    EXPECT_EQ(Test().Journal().find("bad "), std::string::npos) << Test().Journal();
  }
  TestPlugin& Test() { return plugins.Test(); }
  // The driver's object, made after the folder is ready (it looks at the folder once).
  IQVNetDevSrcCtrl* Device() {
    if (!device) device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    return device;
  }
  template <class I>
  I* As(REFIID iid) {
    void* p = nullptr;
    if (FAILED(Device()->QueryInterface(iid, &p))) return nullptr;
    Device()->Release();  // the test's reference is the device's
    return static_cast<I*>(p);
  }
  HRESULT Connect(const char* model, const char* user = "user", const char* password = "secret") {
    std::string address = "127.0.0.1", u = user, p = password, m = model ? model : "";
    return Device()->Connect(recorder.Context(), address.data(), 1, 80, u.data(), p.data(), 1, CODEC_MJPEG,
                             model ? m.data() : nullptr);
  }
  HRESULT Stream(const char* model = "Test - TC-100") {
    HRESULT hr = Connect(model);
    if (hr != S_OK) return hr;
    return Device()->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
  }

  host::HostFolder folder;
  PluginFolder plugins{folder.Path()};
  host::DriverLibrary lib;
  host::CallbackRecorder recorder;
  IQVNetDevSrcCtrl* device = nullptr;
};

TEST_F(VplgCam, ListsTheSubPluginsOfVersionOneZeroAndTheirModels) {
  ASSERT_TRUE(plugins.Add("RQPLG_Test.so", "RQPLG_Beta.so"));
  auto* brand = As<IQVNetDevBrandInfo>(IID_IQVNetDevBrandInfo);
  ASSERT_NE(brand, nullptr);
  // Alpha reports 1.1 and is passed over.
  EXPECT_EQ(brand->GetBrandCount(), 2);
  char text[256] = "leftover";
  char* names = text;
  ASSERT_EQ(brand->GetBrandNames(&names), S_OK);
  EXPECT_STREQ(text, "Beta,Test");
  EXPECT_EQ(brand->GetVersion(), 20100511u);

  auto* create = As<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  int count = 0;
  ASSERT_EQ(create->GetSupportedIPCamModelCount(&count), S_OK);
  ASSERT_EQ(count, 4);
  const char* expected[] = {"Beta - TC-100", "Beta - TC-200", "Test - TC-100", "Test - TC-200"};
  for (int i = 0; i < count; ++i) {
    char model[128] = "";
    EXPECT_EQ(create->GetSupportedIPCamModel(i, model), S_OK);
    EXPECT_STREQ(model, expected[i]);
  }
  char model[128] = "";
  EXPECT_EQ(create->GetSupportedIPCamModel(4, model), E_FAIL);
  EXPECT_EQ(create->GetSupportedIPCamModel(-1, model), E_FAIL);

  auto* info = As<IQVNetDevDriverInfo>(IID_IQVNetDevDriverInfo);
  char name[256] = "";
  ASSERT_EQ(info->GetDriverName(name), S_OK);
  EXPECT_STREQ(name, "RQPLG");
  EXPECT_EQ(info->GetDriverVersion(), 2012110101);
  EXPECT_EQ(info->GetDriverID(), platform::Guid("{63190691-BF22-4D92-8131-317AA16EE6BA}"));
  // Every probe object was ended through its library.
  EXPECT_TRUE(Has(Test().Journal(), "SRV_Delete srv"));
}

TEST_F(VplgCam, SearchesAndIdentifiesThroughTheSubPlugins) {
  ASSERT_TRUE(Test().Set("search", "10.0.0.5,80,TC-100;bad entry;10.0.0.6,8080,XY-9"));
  // Listed with its model, but it has no search entries and no identification entries.
  ASSERT_TRUE(plugins.Add("RQPLG_NoSeeker.so", "RQPLG_NoSeeker.so"));
  auto* create = As<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  int models = 0;
  ASSERT_EQ(create->GetSupportedIPCamModelCount(&models), S_OK);
  ASSERT_EQ(models, 3);
  char first[128] = "";
  ASSERT_EQ(create->GetSupportedIPCamModel(0, first), S_OK);
  EXPECT_STREQ(first, "NoSeeker - AL-1");
  int count = -1;
  ASSERT_EQ(create->SearchIPCam(3, &count), S_OK);
  EXPECT_TRUE(Has(Test().Journal(), "SEEKER_Search 3"));
  ASSERT_EQ(count, 2);
  char model[64] = "", address[128] = "";
  int port = 0;
  // A model the sub-plug-in lists answers 0, one it does not list 1.
  EXPECT_EQ(create->GetIPCamModelFromSearch(0, model, address, &port), 0);
  EXPECT_STREQ(model, "Test - TC-100");
  EXPECT_STREQ(address, "10.0.0.5");
  EXPECT_EQ(port, 80);
  EXPECT_EQ(create->GetIPCamModelFromSearch(1, model, address, &port), 1);
  EXPECT_STREQ(model, "Test - XY-9");
  EXPECT_EQ(port, 8080);
  char extra[64] = "x";
  EXPECT_EQ(create->GetIPCamModelFromSearchEx(2, model, address, &port, extra), E_FAIL);
  EXPECT_STREQ(extra, "");

  // Identification probes each sub-plug-in with the host's address and login.
  std::string addr = "127.0.0.1", user = "user", password = "secret";
  char found[128] = "";
  ASSERT_EQ(create->CheckIPCamModel(addr.data(), 8081, user.data(), password.data(), found), S_OK);
  EXPECT_STREQ(found, "Test - TC-100");
  EXPECT_TRUE(Has(Test().Journal(), "SRV_Connect 127.0.0.1 8081 user secret"));
  ASSERT_TRUE(Test().Set("identify", ""));
  found[0] = '\0';
  EXPECT_NE(create->CheckIPCamModel(addr.data(), 8081, user.data(), password.data(), found), S_OK);
  EXPECT_STREQ(found, "");
}

TEST_F(VplgCam, StreamsOnlyFramesOfTheConnectedFormat) {
  ASSERT_TRUE(Test().Set("video", "0,25,320,240"));
  // Wrong size, audio, PCM marked as video, an unknown media type, the right size.
  ASSERT_TRUE(Test().Set("frames", "v:640x480,a,pcm0,x,v:320x240"));
  ASSERT_EQ(Device()->SetRTSPTransport(5), S_OK);
  std::string profile = "Profile A";
  ASSERT_EQ(Device()->SetRTSPCommand(profile.data()), S_OK);
  ASSERT_EQ(Stream(), S_OK);
  const std::string journal = Test().Journal();
  EXPECT_TRUE(Has(journal, "SRV_SetProtocol -1"));
  EXPECT_TRUE(Has(journal, "SRV_SetProfileName Profile A"));
  EXPECT_TRUE(Has(journal, "SRV_Connect 127.0.0.1 80 user secret"));
  const _tagVideoParams* v = Device()->GetVideoParams();
  EXPECT_EQ(LoadVideoFormat(*v).codec, CODEC_MJPEG);
  EXPECT_EQ(v->vih.AvgTimePerFrame, 400000);
  char model[64] = "";
  Device()->GetModelName(model);
  EXPECT_STREQ(model, "Test - TC-100");

  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.FrameCount() >= 8; }, 30000));
  Device()->Disconnect();
  recorder.MarkStopped();
  int video = 0, audio = 0;
  for (const host::FrameRecord& f : recorder.Frames()) {
    if (f.kind == FRAME_AUDIO) {
      ++audio;
      EXPECT_EQ(f.codec, CODEC_AUDIO_G711U);
    } else {
      ++video;
      EXPECT_EQ(f.codec, CODEC_MJPEG);
      EXPECT_EQ(f.width, 320);
      EXPECT_EQ(f.height, 240);
    }
  }
  EXPECT_GT(video, 0);
  EXPECT_GT(audio, 0);
  EXPECT_TRUE(Has(Test().Journal(), "SRV_Disconnect"));
}

// Texts longer than the fields of the interface's records are cut at them.
TEST_F(VplgCam, LongTextsAreCutAtTheirFields) {
  std::string profile(300, 'p');
  ASSERT_EQ(Device()->SetRTSPCommand(profile.data()), S_OK);
  const std::string user(100, 'u'), password(80, 's');
  ASSERT_EQ(Connect("Test - TC-100", user.c_str(), password.c_str()), S_OK);
  const std::string journal = Test().Journal();
  EXPECT_TRUE(Has(journal, "SRV_SetProfileName " + std::string(255, 'p'))) << journal;
  EXPECT_TRUE(Has(journal, "SRV_Connect 127.0.0.1 80 " + std::string(63, 'u') + " " + std::string(63, 's')))
      << journal;
}

TEST_F(VplgCam, ExtendedCallbackGetsTheTimeStamps) {
  ASSERT_TRUE(Test().Set("video", "2,0,352,288"));
  auto* ext = As<IQVNetDevExtDataCallback>(IID_IQVNetDevExtDataCallback);
  ASSERT_EQ(ext->SetExtDataCallback(&host::CallbackRecorder::OnExtData), S_OK);
  ASSERT_EQ(Stream(), S_OK);
  // No frame rate: the interval is left to the base's default.
  EXPECT_EQ(Device()->GetVideoParams()->vih.AvgTimePerFrame, kDefaultFrameInterval);
  ASSERT_TRUE(recorder.WaitForFrames(3, 30000));
  Device()->Disconnect();
  recorder.MarkStopped();
  const std::vector<host::FrameRecord> frames = recorder.Frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_TRUE(frames[0].extended);
  EXPECT_EQ(frames[0].codec, CODEC_H264);
  EXPECT_EQ(frames[1].stamp - frames[0].stamp, 400000u);
}

TEST_F(VplgCam, StatusCodesReachTheHost) {
  ASSERT_EQ(Stream(), S_OK);
  ASSERT_TRUE(recorder.WaitForFrames(1, 30000));
  Test().EndStream(NETDEV_STATUS_NO_DATA);
  EXPECT_TRUE(recorder.WaitForStatus(NETDEV_STATUS_NO_DATA, 30000));
}

TEST_F(VplgCam, PtzCommandsAndSpeedRanges) {
  auto* ptz = As<IQVNetDevPTZCtrl>(IID_IQVNetDevPTZCtrl);
  std::string address = "127.0.0.1", user = "user", password = "secret";
  _tagPTZINFO info{};
  std::memset(info.hostArea, 0x5A, sizeof info.hostArea);
  info.pText = "Test - TC-100";
  ASSERT_EQ(ptz->InitPTZCtrl(1, address.data(), 80, user.data(), password.data(), &info), S_OK);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(info.caps[i], 1) << i;
  EXPECT_EQ(info.caps[PTZ_CAP_AUTOPAN_START], 1);
  EXPECT_EQ(info.caps[PTZ_CAP_AUTOPAN_STOP], 1);
  EXPECT_EQ(info.caps[PTZ_CAP_RESET], 1);
  EXPECT_EQ(info.caps[PTZ_CAP_CUSTOM], 0);
  EXPECT_EQ(info.caps[PTZ_CAP_OSD_MENU], 0);
  EXPECT_EQ(info.hostArea[0], 0x5A);
  EXPECT_EQ(info.panSpeedMax, 8);
  EXPECT_EQ(info.tiltSpeedMin, 2);
  EXPECT_EQ(info.presetCount, 16);

  ptz->GotoPreset(0);
  ptz->SetPreset(4);
  ptz->PanLeft(true);
  ptz->PanLeft(false);
  ptz->Reset();
  ptz->SetPanSpeed(9);   // past the pan range 1 to 8
  ptz->SetPanSpeed(8);
  ptz->SetTiltSpeed(6);  // the tilt maximum
  ptz->SetTiltSpeed(1);  // below the tilt range 2 to 6
  const std::string journal = Test().Journal();
  const size_t from = journal.find("PTZ_InitDevice");
  ASSERT_NE(from, std::string::npos);
  std::string commands;
  for (size_t at = journal.find("PTZ_SendCommand", from); at != std::string::npos;
       at = journal.find("PTZ_SendCommand", at + 1))
    commands += journal.substr(at + 16, journal.find('\n', at) - at - 16) + ";";
  EXPECT_EQ(commands, "6 1;5 5;1 0;1 0;19 0;20 8;21 6;");
}

TEST_F(VplgCam, DioPollWritesTheSettingsFileWithTheDefaultLogin) {
  ASSERT_TRUE(Test().Set("dio", "2,1"));
  ASSERT_TRUE(Test().Set("di", "1,0"));
  // No user name: the factory login of vplg_cam.ini goes to the sub-plug-in's digital I/O.
  std::string address = "127.0.0.1", empty;
  std::string model = "Test - TC-100";
  ASSERT_EQ(Device()->Connect(recorder.Context(), address.data(), 1, 80, empty.data(), empty.data(), 1, CODEC_MJPEG,
                              model.data()),
            S_OK);
  ASSERT_EQ(Device()->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_TRUE(Has(Test().Journal(), "DIO_InitDevice 127.0.0.1 80 Admin 9507"));
  auto read = [&](const char* key) {
    return platform::IniFile::ReadInt(folder.LatestSettingsFile(), "Channel01", key, -1);
  };
  ASSERT_TRUE(recorder.WaitFor([&] { return read("DigitalInput0") == 1 && read("DigitalOutput0") == 0; }, 30000));
  EXPECT_EQ(read("DigitalInput1"), 0);

  auto* dio = As<IQVNetDevDioCtrl>(IID_IQVNetDevDioCtrl);
  int in = 0, out = 0;
  EXPECT_EQ(dio->GetCountsOfDioPorts(&in, &out), S_OK);
  EXPECT_EQ(in, 2);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(dio->SetDoStatus(0, 1), S_OK);
  EXPECT_EQ(dio->SetDoStatus(5, 1), E_FAIL);
  EXPECT_EQ(dio->GetAlarmMode(), 1u);
  EXPECT_EQ(dio->SetAlarmInterval(5), E_FAIL);
  ASSERT_TRUE(recorder.WaitFor([&] { return read("DigitalOutput0") == 1; }, 30000));
  // Disconnect ends digital I/O: the poll stops and the object is gone.
  Device()->Disconnect();
  EXPECT_TRUE(Has(Test().Journal(), "DIO_Delete"));
  EXPECT_EQ(dio->GetCountsOfDioPorts(&in, &out), E_FAIL);
}

TEST_F(VplgCam, ProfilesImageValuesAndTalkBack) {
  auto* profiles = As<IQVNetDevStreamProfile>(IID_IQVNetDevStreamProfile);
  std::string address = "127.0.0.1", user = "user", password = "secret", model = "Test - TC-100";
  ASSERT_EQ(profiles->InitProfileCtrl(1, address.data(), 80, user.data(), password.data(), model.data()), S_OK);
  ASSERT_EQ(profiles->LoadProfiles(), S_OK);
  int count = 0, size = 0;
  ASSERT_EQ(profiles->GetCountOfProfiles(&count), S_OK);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(profiles->GetProfileNameSize(1, &size), S_OK);
  EXPECT_EQ(size, 4);
  char text[256] = "";
  ASSERT_EQ(profiles->GetProfileName(1, text, sizeof text), S_OK);
  EXPECT_STREQ(text, "Sub");
  std::string settings = "Video Dimension=640x480\r\n";
  ASSERT_EQ(profiles->SetProfileSettings(0, settings.data()), S_OK);
  ASSERT_EQ(profiles->GetProfileSettings(0, text, sizeof text), S_OK);
  EXPECT_EQ(std::string(text), settings);
  ASSERT_EQ(profiles->GetProfileCap(0, "H.264", text, sizeof text), S_OK);
  EXPECT_EQ(std::string(text).find("Selector=4\r\n"), 0u);
  EXPECT_EQ(profiles->GetProfileCap(0, nullptr, text, sizeof text), E_POINTER);
  EXPECT_EQ(profiles->GetProfileName(9, text, sizeof text), E_FAIL);
  EXPECT_EQ(profiles->GetCountOfProfiles(nullptr), E_POINTER);
  EXPECT_EQ(profiles->Reserved1(), E_NOTIMPL);
  // The sub-plug-in's own result, unchanged: 0, then 5 for profiles no longer loaded.
  EXPECT_EQ(profiles->DeinitProfileCtrl(), 0);
  EXPECT_EQ(profiles->DeinitProfileCtrl(), 5);

  ASSERT_EQ(Connect("Test - TC-100"), S_OK);
  auto* amp = As<IQVNetDevVideoProcAmp>(IID_IQVNetDevVideoProcAmp);
  LONG min = -1, max = -1, step = -1, def = -1;
  // The host's hue (2) is the sub-plug-in's 3, whose range ends at 252.
  ASSERT_EQ(amp->GetVideoProcRange(2, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(max, 252);
  ASSERT_EQ(amp->SetVideoProcAmp(3, 77), S_OK);
  EXPECT_TRUE(Has(Test().Journal(), "SRV_SetVideoProcAmp 2 77"));
  EXPECT_EQ(amp->SetVideoProcAmp(0, 999), E_FAIL);  // refused by the sub-plug-in
  LONG value = 0;
  EXPECT_EQ(amp->GetVideoProcAmp(4, &value), E_PROP_ID_UNSUPPORTED);

  auto* talk = As<IQVNetDevAudioOut>(IID_IQVNetDevAudioOut);
  char sound[160] = {};
  EXPECT_EQ(talk->SendAudioOut(sizeof sound, sound), E_FAIL);  // not enabled yet
  ASSERT_EQ(talk->EnableAudioOut(TRUE), S_OK);
  EXPECT_EQ(talk->SendAudioOut(sizeof sound, sound), S_OK);
  AM_MEDIA_TYPE* format = nullptr;
  ASSERT_EQ(talk->GetAudioOutFormat(&format), S_OK);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->majortype, MEDIATYPE_Audio);
  EXPECT_EQ(format->formattype, FORMAT_WaveFormatEx);
  ASSERT_EQ(format->cbFormat, sizeof(WAVEFORMATEX));
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, format->pbFormat, sizeof wfx);
  EXPECT_EQ(wfx.wFormatTag, 7);
  EXPECT_EQ(wfx.nSamplesPerSec, 8000u);
  EXPECT_EQ(wfx.nBlockAlign, 1);
  EXPECT_EQ(wfx.nAvgBytesPerSec, 8000u);
}

// A model text names a sub-plug-in by its listed name only: "../evil" would reach a library
// outside the folder's listing, which a test puts there.
TEST_F(VplgCam, RefusesModelsThatNameNoListedSubPlugin) {
  ASSERT_TRUE(fs::create_directory(plugins.Path() + "/RQPLG_.."));
  ::chmod((plugins.Path() + "/RQPLG_..").c_str(), 0755);
  ASSERT_TRUE(plugins.Add("RQPLG_Test.so", "RQPLG_../evil.so"));
  TestPlugin evil(plugins.File("RQPLG_../evil.so"));
  ASSERT_TRUE(evil.Ok());
  const char* refused[] = {"../evil - X", "Alpha - AL-1", "Nothing - X", "TC-100", "test - TC-100"};
  for (const char* model : refused) {
    SCOPED_TRACE(model);
    EXPECT_EQ(Connect(model), E_FAIL);
  }
  EXPECT_EQ(evil.Journal(), "");
  // Named by no model at all, the device is identified first.
  EXPECT_EQ(Connect(nullptr), S_OK);
}

struct FolderCase {
  const char* name;
  mode_t folderMode;
  mode_t fileMode;
  int brands;
};

// Nobody but the owner may be able to put a library where the driver loads from.
TEST(VplgCamFolder, LoadsOnlyFromFoldersAndFilesOnlyTheOwnerCanWrite) {
  const FolderCase cases[] = {
      {"owner only", 0755, 0755, 1},
      {"world-writable folder", 0777, 0755, 0},
      {"group-writable folder", 0775, 0755, 0},
      {"group-writable file", 0755, 0775, 0},
      {"world-writable file", 0755, 0757, 0},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostFolder folder;
    PluginFolder plugins(folder.Path());
    ::chmod(plugins.File("RQPLG_Test.so").c_str(), c.fileMode);
    ::chmod(plugins.Path().c_str(), c.folderMode);
    host::DriverLibrary lib;
    ASSERT_TRUE(lib.Load(host::BinFolder() + "vplg_cam.so")) << lib.Error();
    auto* brand = lib.CreateAs<IQVNetDevBrandInfo>(IID_IQVNetDevBrandInfo);
    ASSERT_NE(brand, nullptr);
    EXPECT_EQ(brand->GetBrandCount(), c.brands);
    brand->Release();
  }
}

// The brand names are the folder's file names: enough long ones would overrun the host's buffer.
// They are written whole up to its size, the first that does not fit and all after it left out.
TEST_F(VplgCam, BrandNamesOfManyLongSubPluginNamesStayWithinTheHostsBuffer) {
  std::vector<std::string> fitting;
  // 31 names of the longest kind (127 characters) and one of 100: 4068 characters with commas.
  for (int i = 0; i < 31; ++i) fitting.push_back("L" + std::to_string(100 + i) + std::string(123, 'n'));
  fitting.push_back("M" + std::string(99, 'm'));
  // Sorted after those: one too long for the 27 characters left, then one that alone would fit.
  const std::vector<std::string> leftOut = {"N" + std::string(126, 'n'), "Z"};
  std::vector<std::string> all = fitting;
  all.insert(all.end(), leftOut.begin(), leftOut.end());
  for (const std::string& name : all) {
    // Links to the one test sub-plug-in: the folder lists every name, the library is loaded once.
    std::error_code ec;
    fs::create_hard_link(plugins.File("RQPLG_Test.so"), plugins.File("RQPLG_" + name + ".so"), ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  auto* brand = As<IQVNetDevBrandInfo>(IID_IQVNetDevBrandInfo);
  ASSERT_NE(brand, nullptr);
  // Test is listed too (between N and Z), and left out as well.
  EXPECT_EQ(brand->GetBrandCount(), static_cast<int>(all.size()) + 1);
  std::string expected;
  for (const std::string& name : fitting) expected += (expected.empty() ? "" : ",") + name;
  ASSERT_EQ(expected.size(), 4068u);
  // The host's buffer on the heap, of the size hosts promise.
  std::vector<char> buffer(kBrandNamesSize, 'x');
  char* names = buffer.data();
  ASSERT_EQ(brand->GetBrandNames(&names), S_OK);
  EXPECT_EQ(std::string(buffer.data()), expected);

  // What the host makes of it: the brands that fitted, none cut.
  host::DriverDescription description;
  std::string error;
  ASSERT_TRUE(host::DescribeDriver(lib, &description, &error)) << error;
  EXPECT_EQ(description.brands, fitting);
}

TEST(VplgCamFolder, NoRegisteredFilterMeansNoSubPlugins) {
  host::HostFolder folder;
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "vplg_cam.so")) << lib.Error();
  auto* device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(device, nullptr);
  IDVRCreateIPCam* create = nullptr;
  ASSERT_EQ(device->QueryInterface(IID_IDVRCreateIPCam, reinterpret_cast<void**>(&create)), S_OK);
  int count = -1;
  EXPECT_EQ(create->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 0);
  std::string address = "127.0.0.1", user = "u", password = "p";
  char model[128] = "";
  EXPECT_EQ(create->CheckIPCamModel(address.data(), 80, user.data(), password.data(), model), E_FAIL);
  std::string text = "Test - TC-100";
  EXPECT_EQ(device->Connect(nullptr, address.data(), 1, 80, user.data(), password.data(), 1, CODEC_MJPEG, text.data()),
            E_FAIL);
  IQVNetDevBrandInfo* brand = nullptr;
  ASSERT_EQ(device->QueryInterface(IID_IQVNetDevBrandInfo, reinterpret_cast<void**>(&brand)), S_OK);
  char brands[16] = "leftover";
  char* names = brands;
  EXPECT_EQ(brand->GetBrandNames(&names), S_OK);
  EXPECT_STREQ(brands, "");
  brand->Release();
  create->Release();
  EXPECT_EQ(device->Release(), 0u);
}

// The sub-plug-in a connection loaded stays, with its objects, when PTZ, digital I/O and profiles
// name it again: the stream goes on.
TEST_F(VplgCam, NamingTheSameSubPluginAgainKeepsItsObjectsAndStream) {
  ASSERT_EQ(Stream("Test - TC-100"), S_OK);
  ASSERT_TRUE(recorder.WaitForFrames(2, 30000));
  const size_t before = Test().Journal().size();
  std::string address = "127.0.0.1", user = "user", password = "secret", model = "Test - TC-200";
  auto* ptz = As<IQVNetDevPTZCtrl>(IID_IQVNetDevPTZCtrl);
  _tagPTZINFO info{};
  info.pText = model.c_str();
  ASSERT_EQ(ptz->InitPTZCtrl(1, address.data(), 80, user.data(), password.data(), &info), S_OK);
  auto* dio = As<IQVNetDevDioCtrl>(IID_IQVNetDevDioCtrl);
  ASSERT_EQ(dio->InitDioCtrl(address.data(), 80, user.data(), password.data(), model.data()), S_OK);
  auto* profiles = As<IQVNetDevStreamProfile>(IID_IQVNetDevStreamProfile);
  ASSERT_EQ(profiles->InitProfileCtrl(1, address.data(), 80, user.data(), password.data(), model.data()), S_OK);
  const std::string after = Test().Journal().substr(before);
  EXPECT_EQ(after.find("SRV_Create"), std::string::npos) << after;
  EXPECT_EQ(after.find("SRV_Delete"), std::string::npos) << after;
  EXPECT_EQ(after.find("SRV_Disconnect"), std::string::npos) << after;
  const size_t frames = recorder.FrameCount();
  EXPECT_TRUE(recorder.WaitForFrames(frames + 3, 30000));
}

// Naming another sub-plug-in ends the objects of the first through its own library before the
// second is used; the first's library never sees a handle of the second.
TEST_F(VplgCam, SwitchingSubPluginsEndsTheFirstOnesObjectsThroughItsOwnLibrary) {
  ASSERT_TRUE(plugins.Add("RQPLG_Test.so", "RQPLG_Beta.so"));
  TestPlugin beta(plugins.File("RQPLG_Beta.so"));
  ASSERT_TRUE(beta.Ok());
  ASSERT_EQ(Stream("Test - TC-100"), S_OK);
  ASSERT_TRUE(recorder.WaitForFrames(2, 30000));
  EXPECT_GT(Test().LiveObjects(), 0);

  auto* ptz = As<IQVNetDevPTZCtrl>(IID_IQVNetDevPTZCtrl);
  std::string address = "127.0.0.1", user = "user", password = "secret";
  _tagPTZINFO info{};
  info.pText = "Beta - TC-200";
  ASSERT_EQ(ptz->InitPTZCtrl(1, address.data(), 80, user.data(), password.data(), &info), S_OK);
  EXPECT_EQ(Test().LiveObjects(), 0) << Test().Journal();
  EXPECT_EQ(beta.LiveObjects(), 1);
  ptz->GotoPreset(2);
  EXPECT_TRUE(Has(beta.Journal(), "PTZ_SendCommand 6 3"));
  auto* info2 = As<IQVNetDevDriverInfo>(IID_IQVNetDevDriverInfo);
  char name[256] = "";
  info2->GetDriverName(name);
  EXPECT_STREQ(name, "Beta");
  // The stream of the first ended with its object; nothing comes from it any more.
  const size_t frames = recorder.FrameCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder.FrameCount(), frames);
  EXPECT_EQ(beta.Journal().find("bad "), std::string::npos) << beta.Journal();
  Device()->Disconnect();
  recorder.MarkStopped();
  EXPECT_EQ(Device()->Release(), 0u);
  device = nullptr;
  EXPECT_EQ(beta.LiveObjects(), 0);
}

}  // namespace
