// fine_cam_v2 against its camera's page and the SDK stand-in: the SDK's start, the login beside
// the connection (and the PTZ login replacing it), PTZ by device control and by the protocol
// libraries (the dome mapping, a device type that names no library), image values, talk-back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "fake_fine_camera.h"
#include "fine_v2_device.h"
#include "host/stand_in_host.h"
#include "netdev_test/stand_in_log.h"
#include "recording_client.h"

namespace {

using Device = netdev::CObjectLifetime<CFineV2Device>;

class FineV2 : public ::testing::Test {
 protected:
  std::vector<std::string> Calls(const std::string& prefix = "") { return sdk.Calls(prefix); }
  // The device comes back with one reference, which the test gives up with Release at its end. The
  // second description file is named none.inc, and the INI file comes from the folder of the
  // test's binaries.
  Device* NewDevice() {
    auto* dev = new Device;
    dev->NonDelegatingAddRef();
    dev->SetDescriptionFiles(host::BinFolder() + "fine_cam_v2.ini", host::BinFolder() + "none.inc");
    return dev;
  }
  // The recording client must be in place before Connect. If it can't be loaded the helper returns
  // E_POINTER, so a test that expects S_OK stops there. The texts are local strings because
  // Connect takes writable char pointers.
  HRESULT Connect(Device* dev) {
    if (!netdev_test::LoadRecordingClient(dev)) return E_POINTER;
    std::string address = "127.0.0.1", user = "admin", pw = "secret", model = "FD-IPC100";
    return dev->Connect(host.Context(), address.data(), 0, camera.Port(), user.data(), pw.data(), 1, CODEC_H264,
                        model.data());
  }
  // The user is "ptz" where Connect uses "admin", so a LogonEx line in the log shows which of the
  // two logins it belongs to.
  HRESULT InitPtz(Device* dev) {
    std::string address = "127.0.0.1", user = "ptz", pw = "secret";
    _tagPTZINFO info{};
    return dev->InitPTZCtrl(0, address.data(), camera.Port(), user.data(), pw.data(), &info);
  }
  // PTZ commands run on the device's worker, after the call that asked for them has returned. The
  // log may be compared only once the worker is idle, or the last sends could still be missing.
  bool Idle(Device* dev) {
    return host.WaitFor([&] { return dev->PtzWorker().Idle(); }, 20000);
  }
  // The folder is declared before sdk because sdk's initializer takes its path; members are built
  // in the order they are declared and destroyed in reverse.
  host::HostFolder folder;
  host::CallbackRecorder host;
  fakes::FakeFineCamera camera;
  netdev_test::StandInFiles sdk{folder.Path(), "nvssdk", kNvsSdkScriptEnv, kNvsSdkLogEnv};
};

TEST_F(FineV2, TheSdkStartsOnceAndEachLoginIsLoggedOffBeforeTheNext) {
  Device* a = NewDevice();
  // A second object alive beside the first must not add a second Startup_V4 line. It goes away
  // before the login, so the logins below all belong to a.
  Device* b = NewDevice();
  // The first object of the process started the SDK (in a process of its own, as ctest runs it).
  const auto starts = Calls("Startup_V4");
  EXPECT_LE(starts.size(), 1u);
  // An empty list is accepted, because another test of the same process may have started the SDK
  // and this log would not show it.
  if (!starts.empty()) {
    EXPECT_EQ(starts[0], "Startup_V4 6000 3000 0");
    EXPECT_EQ(Calls("SetNotifyFunction_V4"), std::vector<std::string>{"SetNotifyFunction_V4 5"});
  }
  b->Release();
  ASSERT_EQ(Connect(a), S_OK);
  const auto logons = Calls("LogonEx");
  ASSERT_EQ(logons.size(), 1u);
  const std::string first = "LogonEx '' 127.0.0.1 admin '' 3000 UTF-8 -> ";
  ASSERT_TRUE(logons[0].starts_with(first)) << logons[0];
  // The text after the arrow is the login id the SDK handed out; the device must report the same
  // number, and the Logoff line further down must carry it.
  const std::string id = logons[0].substr(first.size());
  EXPECT_EQ(a->LoginId(), std::stoi(id));
  // The same object now logs in for PTZ. One object holds one login at a time, so the admin login
  // has to be logged off before the new LogonEx.
  InitPtz(a);
  const auto all = Calls();
  std::vector<std::string> order;
  // The lines are cut to the entry's name, so the order can be compared without the ids and the
  // addresses.
  for (const std::string& c : all)
    if (c.starts_with("LogonEx") || c.starts_with("Logoff")) order.push_back(c.substr(0, c.find(' ')));
  EXPECT_EQ(order, (std::vector<std::string>{"LogonEx", "Logoff", "LogonEx"}));
  EXPECT_EQ(Calls("Logoff"), std::vector<std::string>{"Logoff " + id});
  EXPECT_TRUE(Calls("LogonEx").back().starts_with("LogonEx '' 127.0.0.1 ptz '' 3000 UTF-8 -> "));
  // Disconnect gives up the PTZ login as well: the id falls back to -1 and a second Logoff
  // appears, one for each LogonEx.
  a->Disconnect();
  EXPECT_EQ(a->LoginId(), -1);
  EXPECT_EQ(Calls("Logoff").size(), 2u);
  a->Release();
}

TEST_F(FineV2, PtzCommandsByDeviceControlAndByTheProtocolLibraries) {
  struct Case {
    const char* name;
    std::string script;
    void (*act)(Device*);
    std::vector<std::string> sends;  // the send lines, without their login id, in order
  } cases[] = {
      {"mode 1: tilt up, its stop, recall preset 2", "control-mode 1\ndevice-type SPEED-D\n",
       [](Device* d) {
         // TiltUp(true) alone gives two sends, the move with speed 30 and then its stop.
         // GotoPreset(2) goes out as 3, because the camera's presets count from one.
         d->SetTiltSpeed(30);
         d->TiltUp(true);
         d->GotoPreset(2);
       },
       {"DeviceCtrlEx 0 1 0 30 0 -> 0", "DeviceCtrlEx 0 9 30 30 0 -> 0", "DeviceCtrlEx 0 25 3 0 0 -> 0"}},
      {"a dome: pan right and its stop", "control-mode 0\ndevice-type DOME_X\n",
       [](Device* d) {
         d->SetPanSpeed(30);
         d->PanRight(true);
         d->GotoPreset(1);
       },
       {"ComSend 2 code=60 addr=5 preset=0 pan=30 tilt=0 -> 0", "ComSend 2 code=61 addr=5 preset=0 pan=0 tilt=0 -> 0",
        "ComSend 2 code=62 addr=5 preset=2 pan=0 tilt=0 -> 0"}},
      {"another type over a digital channel", "device-type SPEED-D\nchannel-kind 2\n",
       [](Device* d) {
         // The speed is set as in the dome case, yet the line expects pan=0: the speed of 30
         // reaches the library for the dome type and not for this one. The preset is still raised
         // by one, from 1 to 2.
         d->SetPanSpeed(30);
         d->PanRight(true);
         d->GotoPreset(1);
       },
       {"DigitalChannelSend 0 code=7 addr=5 preset=0 pan=0 tilt=0 -> 0",
        "DigitalChannelSend 0 code=8 addr=5 preset=0 pan=0 tilt=0 -> 0",
        "DigitalChannelSend 0 code=62 addr=5 preset=2 pan=0 tilt=0 -> 0"}},
      {"a type that names no library", "device-type ../x\n",
       [](Device* d) {
         // The device type decides which protocol library is used. This one has the form of a path
         // and must be turned down as a library name, so neither call may send anything.
         d->PanRight(true);
         d->GotoPreset(1);
       },
       {}},
      {"a type without its library", "device-type NONE_SUCH\n",
       [](Device* d) {
         d->PanRight(true);
         d->GotoPreset(1);
       },
       {}},
  };
  for (const Case& c : cases) {
    // The script has to be set before InitPtz, which is where the device type and the control mode
    // come into play. The log is cleared because the cases share one sdk, and the counts below are
    // meant for one case.
    sdk.Script(c.script);
    sdk.ClearLog();
    Device* dev = NewDevice();
    InitPtz(dev);
    c.act(dev);
    // The wait comes before DeinitPTZCtrl, so the commands still queued are carried out while the
    // PTZ control is set up.
    ASSERT_TRUE(Idle(dev)) << c.name;
    dev->DeinitPTZCtrl();
    std::vector<std::string> sends;
    for (const std::string& line : Calls()) {
      if (!line.starts_with("DeviceCtrlEx") && !line.starts_with("ComSend") && !line.starts_with("DigitalChannelSend"))
        continue;
      // Drop the login id after the name.
      const size_t a = line.find(' '), b = line.find(' ', a + 1);
      sends.push_back(line.substr(0, a) + line.substr(b));
    }
    EXPECT_EQ(sends, c.sends) << c.name;
    // The type is read once, with the serial port's format after it.
    EXPECT_EQ(Calls("GetDeviceType").size(), 1u) << c.name;
    EXPECT_EQ(Calls("GetComFormat").size(), 1u) << c.name;
    // Without a library there is nothing to send through, so the device must not even ask for the
    // channel's property.
    if (c.sends.empty()) {
      EXPECT_TRUE(Calls("GetChannelProperty").empty()) << c.name;
    }
    dev->Release();
  }
}

TEST_F(FineV2, NoLoginSendsNoCommand) {
  // Mode and type are those of the first case above, where TiltUp does send. The refused login is
  // thus the one reason why no DeviceCtrlEx may appear.
  sdk.Script("refuse-login\ncontrol-mode 1\ndevice-type SPEED-D\n");
  Device* dev = NewDevice();
  InitPtz(dev);
  EXPECT_EQ(dev->LoginId(), -1);
  dev->TiltUp(true);
  ASSERT_TRUE(Idle(dev));
  dev->DeinitPTZCtrl();
  EXPECT_TRUE(Calls("DeviceCtrlEx").empty());
  dev->Release();
}

TEST_F(FineV2, ImageValuesOverTheVideoParameters) {
  Device* dev = NewDevice();
  ASSERT_EQ(Connect(dev), S_OK);
  // Before any read the other three values are sent as zero.
  EXPECT_EQ(dev->SetVideoProcAmpImpl(1, 77), S_OK);
  ASSERT_FALSE(Calls("SetVideoPara").empty());
  EXPECT_TRUE(Calls("SetVideoPara").back().ends_with(" 0 0 77 0 -> 0")) << Calls("SetVideoPara").back();
  // The outputs start at -1, so one that the device fails to fill can't pass for a valid answer.
  LONG value = -1, min = -1, max = -1, step = -1, def = -1;
  EXPECT_EQ(dev->GetVideoProcAmpImpl(1, &value), S_OK);
  EXPECT_EQ(value, 77);
  // 300 lies above the range's maximum of 255 and is still sent as it is, so the device does not
  // clamp. The 77 set before must be sent along unchanged.
  EXPECT_EQ(dev->SetVideoProcAmpImpl(2, 300), S_OK);
  EXPECT_TRUE(Calls("SetVideoPara").back().ends_with(" 0 300 77 0 -> 0")) << Calls("SetVideoPara").back();
  EXPECT_EQ(dev->GetVideoProcRangeImpl(3, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(std::vector<LONG>({min, max, step, def}), std::vector<LONG>({0, 255, 1, 128}));
  // The properties run from 0 to 3, which makes 4 the first invalid number.
  EXPECT_EQ(dev->GetVideoProcRangeImpl(4, &min, &max, &step, &def), E_INVALIDARG);
  EXPECT_EQ(dev->SetVideoProcAmpImpl(4, 1), E_INVALIDARG);
  sdk.Script("fail-get-video\nfail-set-video\n");
  EXPECT_EQ(dev->GetVideoProcAmpImpl(0, &value), E_FAIL);
  // The range is still answered while the SDK's read fails, so it can't depend on the camera.
  EXPECT_EQ(dev->GetVideoProcRangeImpl(0, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(dev->SetVideoProcAmpImpl(0, 1), E_FAIL);
  dev->Disconnect();
  dev->Release();
}

// Byte i is first + i, wrapping after 256 values, so the first and last byte in a log line show
// which part of the data a block holds.
std::vector<char> Audio(size_t n, int first) {
  std::vector<char> v(n);
  std::iota(v.begin(), v.end(), static_cast<char>(first));
  return v;
}

TEST_F(FineV2, TalkBackInBlocksWithTheWaveHeader) {
  Device* dev = NewDevice();
  ASSERT_EQ(Connect(dev), S_OK);
  ASSERT_EQ(dev->EnableAudioOut(TRUE), S_OK);
  // Switching talk-back on sends this header of 44 bytes at once, before the host has passed any
  // audio.
  const std::string header =
      "InputTalkingdata 44 52494646ffffff7f57415645666d74201200000001000100401f0000803e000002001000"
      "64617461dbffff7f -> 0";
  EXPECT_EQ(Calls("InputTalkingdata"), std::vector<std::string>{header});
  auto a = Audio(1000, 0);
  EXPECT_EQ(dev->SendAudioOut(1000, a.data()), S_OK);
  // Of the 1000 bytes one block of 640 goes out. Its last byte is number 639, and 639 - 512 = 127,
  // the 7f of the line; the other 360 bytes wait for the next call.
  EXPECT_EQ(Calls("InputTalkingdata").back(), "InputTalkingdata 640 00..7f -> 0");
  EXPECT_EQ(dev->PendingTalkBytes(), 360u);
  // A short call while bytes wait is appended, not sent ahead of them.
  auto b = Audio(100, 1);
  EXPECT_EQ(dev->SendAudioOut(100, b.data()), S_OK);
  EXPECT_EQ(Calls("InputTalkingdata").size(), 2u);
  EXPECT_EQ(dev->PendingTalkBytes(), 460u);
  // A failed send starts the voice channel anew (this call's data dropped).
  sdk.Script("fail-input 3\n");
  // The 460 waiting bytes and these 700 make 1160, enough for a block of 640, and that send fails.
  // The call still returns S_OK because the channel could be started again.
  auto c = Audio(700, 2);
  EXPECT_EQ(dev->SendAudioOut(700, c.data()), S_OK);
  std::vector<std::string> talk;
  // A header line is marked as such, so the list shows that the new TalkStart is followed by a
  // header of its own.
  for (const std::string& line : Calls())
    if (line.starts_with("Talk") || line.starts_with("InputTalkingdata"))
      talk.push_back(line.substr(0, line.find(' ')) + (line.starts_with("InputTalkingdata 44 ") ? " header" : ""));
  EXPECT_EQ(talk, (std::vector<std::string>{"TalkStart", "InputTalkingdata header", "InputTalkingdata",
                                            "InputTalkingdata", "TalkEnd", "TalkStart", "InputTalkingdata header"}));
  // The bytes left over from earlier calls are gone too: audio of the old channel must not follow
  // the new header.
  EXPECT_EQ(dev->PendingTalkBytes(), 0u);
  AM_MEDIA_TYPE* type = nullptr;
  ASSERT_EQ(dev->GetAudioOutFormat(&type), S_OK);
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
  EXPECT_EQ(wave->wFormatTag, 1);
  EXPECT_EQ(wave->nAvgBytesPerSec, 16000u);
  EXPECT_EQ(type->subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(dev->SendAudioOut(-1, nullptr), E_INVALIDARG);
  EXPECT_EQ(dev->EnableAudioOut(FALSE), S_OK);
  EXPECT_TRUE(Calls().back().starts_with("TalkEnd")) << Calls().back();
  // Talk refused: E_FAIL.
  sdk.Script("fail-talk-start\n");
  EXPECT_EQ(dev->EnableAudioOut(TRUE), E_FAIL);
  // A refused start leaves no open channel, so sending has to fail as well instead of collecting
  // bytes.
  EXPECT_EQ(dev->SendAudioOut(100, b.data()), E_FAIL);
  dev->Disconnect();
  dev->Release();
}

// The driver in a folder without the SDK: it loads and connects, and every call that needs the
// SDK fails instead of calling an entry that is not there.
TEST_F(FineV2, WithoutTheSdkTheDriverConnectsAndItsSdkCallsFail) {
  namespace fs = std::filesystem;
  // This folder receives the driver, its INI file and a link to devbase.so, and no SDK library.
  // The driver is loaded as a host would load it, so the test reaches it through its interfaces.
  const std::string dir = folder.Path() + "driver/";
  fs::create_directories(dir);
  // Copied: the driver's folder is where its file really lies.
  for (const char* f : {"fine_cam_v2.so", "fine_cam_v2.ini"}) fs::copy_file(host::BinFolder() + f, dir + f);
  fs::create_symlink(host::BinFolder() + "devbase.so", dir + "devbase.so");
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(dir + "fine_cam_v2.so")) << lib.Error();
  auto* dev = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(dev, nullptr);
  std::string client = host::BinFolder() + "rtsp_recorder.so";
  ASSERT_EQ(dev->LoadRTSPClient(client.data()), S_OK);
  std::string address = "127.0.0.1", user = "admin", pw = "secret", model = "FD-IPC100";
  EXPECT_EQ(dev->Connect(host.Context(), address.data(), 0, camera.Port(), user.data(), pw.data(), 1, CODEC_H264,
                         model.data()),
            S_OK);
  IQVNetDevVideoProcAmp* amp = nullptr;
  ASSERT_EQ(dev->QueryInterface(IID_IQVNetDevVideoProcAmp, reinterpret_cast<void**>(&amp)), S_OK);
  LONG value = 0;
  EXPECT_EQ(amp->GetVideoProcAmp(0, &value), E_FAIL);
  EXPECT_EQ(amp->SetVideoProcAmp(0, 10), E_FAIL);
  amp->Release();
  IQVNetDevAudioOut* talk = nullptr;
  ASSERT_EQ(dev->QueryInterface(IID_IQVNetDevAudioOut, reinterpret_cast<void**>(&talk)), S_OK);
  EXPECT_EQ(talk->EnableAudioOut(TRUE), E_FAIL);
  // 700 bytes are more than one block of 640, so the call can't succeed merely by keeping the
  // bytes for later.
  char audio[700] = {};
  EXPECT_EQ(talk->SendAudioOut(sizeof audio, audio), E_FAIL);
  talk->Release();
  IQVNetDevPTZCtrl* ptz = nullptr;
  ASSERT_EQ(dev->QueryInterface(IID_IQVNetDevPTZCtrl, reinterpret_cast<void**>(&ptz)), S_OK);
  _tagPTZINFO info{};
  ptz->InitPTZCtrl(0, address.data(), camera.Port(), user.data(), pw.data(), &info);
  // No result is checked here: the set-up, the move and the shutdown just have to return without
  // an SDK behind them.
  ptz->PanLeft(true);
  ptz->DeinitPTZCtrl();
  ptz->Release();
  dev->Disconnect();
  dev->Release();
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
