// sony_cam against the fake camera and the SDK stand-ins: the stream set-up of the connected model
// (image number, instance, inquiry keys, the network record), frames from the SDK's thread to the
// host, the restart at the stream's end only while connected, the profile filter, the search, the
// image settings, and a stream library lacking a name.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_module.h"
#include "fake_sony_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/hostile_proxy.h"
#include "netdev_test/profile_reload.h"
#include "netdev_test/record_reader.h"
#include "netdev_test/scripted_tcp_server.h"
#include "netdev_test/stand_in_log.h"
#include "sony_device.h"

namespace {

using Device = netdev::CObjectLifetime<CSonyDevice>;

class SonySdk : public ::testing::Test {
 protected:
  SonySdk() { setenv(kSncSdkDevicesEnv, devices.c_str(), 1); }
  ~SonySdk() override { unsetenv(kSncSdkDevicesEnv); }
  std::vector<std::string> Calls(const std::string& prefix = "") { return sdk.Calls(prefix); }
  Device* NewDevice() {
    auto* dev = new Device;
    dev->NonDelegatingAddRef();
    dev->SetDescriptionFiles(host::BinFolder() + "sony_cam.ini", host::BinFolder() + "none.inc");
    return dev;
  }
  HRESULT Connect(Device* dev, int port, const char* model, const char* user = "admin") {
    std::string address = "127.0.0.1", u = user, pw = "secret", m = model;
    return dev->Connect(host.Context(), address.data(), 0, port, u.data(), pw.data(), 1, CODEC_H264, m.data());
  }
  host::HostFolder folder;
  host::CallbackRecorder host;
  netdev_test::StandInFiles sdk{folder.Path(), "sncsdk", kSncSdkScriptEnv, kSncSdkLogEnv};
  std::string devices = folder.Path() + "sncsdk_devices.txt";
};

TEST_F(SonySdk, StreamOfTheModelsImageNumberAndItsFormats) {
  fakes::FakeSonyCamera camera;
  camera.SetInquiry(
      "ImageCodec1=jpeg&ImageSize1=640,480&FrameRate1=30&ImageCodec2=h264&ImageSize2=1280,720&FrameRate2=15&"
      "AudInCodec=g726_24");
  Device* dev = NewDevice();
  const std::string handle = std::to_string(dev->CameraHandle());
  // A user name longer than the SDK's field is cut to its 16 characters.
  ASSERT_EQ(Connect(dev, camera.Port(), "SNC-X(Stream2)", "administrator-with-long-name"), S_OK);
  const _tagVideoParams* v = dev->GetVideoParams();
  EXPECT_EQ(v->codec, CODEC_H264);
  EXPECT_EQ(v->vih.bmiHeader.biWidth, 1280);
  EXPECT_EQ(v->vih.bmiHeader.biHeight, 720);
  EXPECT_EQ(v->vih.AvgTimePerFrame, 10000000 / 15);
  const _tagAudioParams* a = dev->GetAudioParams();
  EXPECT_EQ(a->codec, CODEC_AUDIO_G726);
  EXPECT_EQ(a->wfx.wBitsPerSample, 3);
  EXPECT_EQ(a->wfx.nAvgBytesPerSec, 3000u);
  EXPECT_EQ(a->wfx.nSamplesPerSec, 8000u);
  EXPECT_EQ(a->wfx.nChannels, 1);
  EXPECT_EQ(a->wfx.nBlockAlign, 1);
  const std::vector<std::string> setUp = {
      "SetNetwork " + handle + " 127.0.0.1 " + std::to_string(camera.Port()) +
          " 1 administrator-wi password=6 characters",
      "OpenCamera " + handle,
      "SetVideoInstance " + handle + " 2",
      "EnableVideoStream " + handle + " 1",
      "EnableVideoDecode " + handle + " 0",
      "EnableAudioStream " + handle + " 1",
      "EnableAudioDecode " + handle + " 0",
      "SetCallBack " + handle + " 2",
      "SetMessageEnd " + handle + " 33024 0",
      "Start " + handle,
  };
  std::vector<std::string> got;
  for (const std::string& c : Calls())
    for (const std::string& want : setUp)
      if (c.substr(0, c.find(' ')) == want.substr(0, want.find(' '))) got.push_back(c);
  EXPECT_EQ(got, setUp);
  // The SDK fetches the camera's second image.
  ASSERT_TRUE(host.WaitFor([&] { return camera.StreamRequests() >= 1; }, 20000));
  std::vector<std::string> streams;
  for (const std::string& r : camera.Requests())
    if (r.starts_with("GET /sncstrm/")) streams.push_back(r);
  EXPECT_EQ(streams, std::vector<std::string>{"GET /sncstrm/stream?instance=2 HTTP/1.0"});

  // A stream name without digits is image 1; the inquiry was asked once per set-up.
  std::string command = "Main";
  dev->Disconnect();
  ASSERT_EQ(dev->SetRTSPCommand(command.data()), S_OK);
  ASSERT_EQ(Connect(dev, camera.Port(), "SNC-X(Stream2)"), S_OK);
  EXPECT_EQ(dev->GetVideoParams()->codec, CODEC_MJPEG);
  EXPECT_EQ(dev->GetVideoParams()->vih.bmiHeader.biWidth, 640);
  EXPECT_EQ(Calls("SetVideoInstance").back(), "SetVideoInstance " + handle + " 1");
  int inquiries = 0;
  for (const std::string& r : camera.Requests())
    if (r == "GET /command/inquiry.cgi?inq=camera HTTP/1.1") ++inquiries;
  EXPECT_EQ(inquiries, 2);
  dev->Disconnect();
  dev->Release();
}

TEST_F(SonySdk, FramesFromTheSdkThreadReachTheHost) {
  fakes::FakeSonyCamera camera;
  camera.SetInquiry("ImageCodec1=h264&ImageSize1=640,480&FrameRate1=30");
  camera.SetVideo(3, 352, 288, 12, "h264-payload");
  camera.SetAudio("g711");
  Device* dev = NewDevice();
  ASSERT_EQ(Connect(dev, camera.Port(), "SNC-X(Stream1)"), S_OK);
  ASSERT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(host.WaitForFrames(8, 20000));
  dev->Disconnect();
  host.MarkStopped();
  bool key = false, delta = false, audio = false;
  for (const host::FrameRecord& f : host.Frames()) {
    // An audio record of its own carries the codec of a record without video (MJPEG).
    EXPECT_EQ(f.codec, f.kind == 3 ? CODEC_MJPEG : CODEC_H264);
    EXPECT_EQ(f.width, 352);
    EXPECT_EQ(f.height, 288);
    EXPECT_EQ(f.rate, 12);
    if (f.kind == 3) {
      audio = true;
      EXPECT_EQ(f.length, 4);
    } else {
      (f.kind == 0 ? key : delta) = true;
      EXPECT_EQ(f.length, 12);
      EXPECT_EQ(std::string(f.head.begin(), f.head.end()), "h264-payload");
    }
  }
  EXPECT_TRUE(key && delta && audio);
  EXPECT_EQ(dev->m_nWidth.load(), 352);
  dev->Release();
  EXPECT_TRUE(host.Misuse().empty());
  EXPECT_TRUE(host.Statuses().empty());
}

TEST_F(SonySdk, TheEndMessageRestartsOnlyWhileConnected) {
  fakes::FakeSonyCamera camera;
  camera.SetInquiry("ImageCodec1=h264");
  Device* dev = NewDevice();
  ASSERT_EQ(Connect(dev, camera.Port(), "SNC-X(Stream1)"), S_OK);
  ASSERT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(host.WaitForFrames(2, 20000));
  // The camera ends the stream: the SDK posts its message, the window's thread sets the stream up
  // and starts it again, and frames come anew.
  camera.EndStream();
  ASSERT_TRUE(host.WaitFor([&] { return camera.StreamRequests() >= 2; }, 20000));
  host.Clear();
  ASSERT_TRUE(host.WaitForFrames(2, 20000));
  EXPECT_EQ(Calls("Start ").size(), 2u);
  EXPECT_EQ(Calls("StreamEnd ").size(), 1u);
  dev->Disconnect();
  host.MarkStopped();
  // The message after Disconnect does nothing.
  dev->OnStreamEnd();
  EXPECT_EQ(Calls("Start ").size(), 2u);
  EXPECT_EQ(camera.StreamRequests(), 2);
  dev->Release();
  EXPECT_TRUE(host.Misuse().empty());
}

// Each end of the stream has the window's thread set the stream up again, which rewrites both
// stream records from the camera's inquiry while a host thread reads them, and reads the host's
// command text for the image number while another host thread sets it, to another text naming the
// same stream each time: the race checker finds no plain store.
TEST_F(SonySdk, TheRestartRewritesTheRecordsWhileTheHostReadsThem) {
  fakes::FakeSonyCamera camera;
  camera.SetInquiry("ImageCodec1=h264&ImageSize1=640,480&FrameRate1=30&AudInCodec=g726_24");
  Device* dev = NewDevice();
  ASSERT_EQ(Connect(dev, camera.Port(), "SNC-X(Stream1)"), S_OK);
  ASSERT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  {
    netdev_test::RecordReader reader(dev);
    reader.WaitForReads(1);
    std::atomic<bool> done{false};
    std::thread commands([&] {
      // Too long to be kept inside the string: each text is a new allocation.
      std::string texts[] = {"Stream1", "the first stream of the camera, the one named Stream1"};
      for (int i = 0; !done.load(); ++i) EXPECT_EQ(dev->SetRTSPCommand(texts[i % 2].data()), S_OK);
    });
    for (int restarts = 1; restarts <= 3; ++restarts) {
      EXPECT_TRUE(host.WaitFor([&] { return camera.StreamRequests() >= restarts; }, 20000));
      camera.EndStream();
    }
    EXPECT_TRUE(host.WaitFor([&] { return camera.StreamRequests() >= 4; }, 30000));
    done = true;
    commands.join();
  }
  const std::vector<std::string> instances = Calls("SetVideoInstance ");
  EXPECT_GE(instances.size(), 4u);
  for (const std::string& call : instances) EXPECT_EQ(call.substr(call.size() - 2), " 1");
  const _tagAudioParams a = CopyAudioParams(*dev->GetAudioParams());
  EXPECT_EQ(a.codec, CODEC_AUDIO_G726);
  EXPECT_EQ(a.wfx.wBitsPerSample, 3);
  EXPECT_EQ(a.wfx.nAvgBytesPerSec, 3000u);
  dev->Disconnect();
  host.MarkStopped();
  dev->Release();
  EXPECT_TRUE(host.Misuse().empty());
}

// A camera whose stream ends at once, however it ends: each end reaches the host as 82 and the
// stream is set up again only after a pause (it was set up again at once, several hundred times in
// 4 s); a dead camera reaches the host as 82 too.
TEST_F(SonySdk, StreamEndsAreReportedAndPaced) {
  struct Case {
    const char* name;
    const char* stream;  // what the stream request gets before the camera closes
    bool dead;
  } cases[] = {
      {"closes", "", false},
      {"junk", "HTTP/1.0 200 OK\r\n\r\nJUNKJUNKJUNKJUNKJUNKJUNKJUNK", false},
      {"refuses", "HTTP/1.0 503 Busy\r\n\r\n", false},
      {"dead", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> streams{0};
    auto camera = std::make_unique<netdev_test::ScriptedTcpServer>([&](netdev_test::TcpConnection& t) {
      std::string request;
      if (!t.ReceiveUntil("\r\n\r\n", &request)) return;
      if (request.find(kSncStreamPath) == std::string::npos) {
        t.Send("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\nImageCodec1=h264");
        return;
      }
      ++streams;
      t.Send(c.stream);
    });
    const int port = camera->Port();
    if (c.dead) camera.reset();
    sdk.ClearLog();
    host::CallbackRecorder rec;
    Device* dev = NewDevice();
    std::string address = "127.0.0.1", user = "admin", pw = "secret", model = "SNC-X(Stream1)";
    dev->Connect(rec.Context(), address.data(), 0, port, user.data(), pw.data(), 1, CODEC_H264, model.data());
    ASSERT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(rec.WaitForStatus(NETDEV_STATUS_CONNECT_FAILED, 20000));
    const auto reported = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const size_t starts = Calls("Start ").size();
    dev->Disconnect();
    rec.MarkStopped();
    std::printf("%s: 82 after %lld ms; %zu set-ups, %d stream requests\n", c.name,
                static_cast<long long>(reported.count()), starts, streams.load());
    EXPECT_LE(starts, 8u);
    EXPECT_LE(streams.load(), 8);
    dev->Release();
    EXPECT_TRUE(rec.Misuse().empty());
  }
}

// A camera that stops sending in the middle of its stream reaches the host as 82 within the
// silence limit, and the stream is set up again (it stayed silent with no word to the host).
TEST_F(SonySdk, AFrozenStreamIsReportedAndSetUpAgain) {
  fakes::FakeSonyCamera camera;
  camera.SetInquiry("ImageCodec1=h264");
  netdev_test::HostileProxy front(camera.Port());
  Device* dev = NewDevice();
  ASSERT_EQ(Connect(dev, front.Port(), "SNC-X(Stream1)"), S_OK);
  ASSERT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(host.WaitForFrames(2, 20000));
  front.Turn(netdev_test::HostileProxy::Mode::kMidStream);
  ASSERT_TRUE(front.WaitUntilHostile(20000));
  const auto frozen = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.WaitForStatus(NETDEV_STATUS_CONNECT_FAILED, 60000));
  std::printf("82 %lld ms after the stream froze\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - frozen).count()));
  // The set-up after the pause asks for the stream again.
  EXPECT_TRUE(host.WaitFor([&] { return Calls("Start ").size() >= 2; }, 20000));
  dev->Disconnect();
  host.MarkStopped();
  dev->Release();
  EXPECT_TRUE(host.Misuse().empty());
}

// Records whose picture is larger than any the host takes are not handed on: a camera sending
// only such pictures reaches the host as 82 once the silence limit has passed, as a silent one.
TEST_F(SonySdk, PicturesTooBigToTakeAreDroppedAndEndTheStream) {
  fakes::FakeSonyCamera camera;
  camera.SetInquiry("ImageCodec1=h264&ImageSize1=640,480&FrameRate1=30");
  camera.SetVideo(3, 40000, 40000, 30, "h264-payload");
  camera.SetAudio("");
  Device* dev = NewDevice();
  ASSERT_EQ(Connect(dev, camera.Port(), "SNC-X(Stream1)"), S_OK);
  ASSERT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.WaitForStatus(NETDEV_STATUS_CONNECT_FAILED, 30000));
  std::printf("82 %lld ms after the start, %d stream requests\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()),
              camera.StreamRequests());
  EXPECT_EQ(host.FrameCount(), 0u);
  dev->Disconnect();
  host.MarkStopped();
  dev->Release();
  EXPECT_TRUE(host.Misuse().empty());
}

TEST_F(SonySdk, ProfilesTheCameraTurnedOffAreRemoved) {
  struct Case {
    std::string inquiry;
    std::vector<std::string> names;
  } cases[] = {
      {"ImageCodec1=h264&ImageCodec2=jpeg&ImageCodec3=off", {"Stream1", "Stream2"}},
      {"ImageCodec1=off&ImageCodec2=off&ImageCodec3=h264", {"Stream3"}},
      {"ImageCodec1=h264&ImageCodec2=jpeg&ImageCodec3=Off", {"Stream1", "Stream2", "Stream3"}},
      {"", {"Stream1", "Stream2", "Stream3"}},  // no answer: nothing removed
  };
  for (const Case& c : cases) {
    fakes::FakeSonyCamera camera;
    camera.SetInquiry(c.inquiry);
    Device* dev = NewDevice();
    std::string address = "127.0.0.1", user = "admin", pw = "secret", model = "SNC-X";
    ASSERT_EQ(dev->InitProfileCtrl(0, address.data(), camera.Port(), user.data(), pw.data(), model.data()), S_OK);
    EXPECT_EQ(dev->LoadProfiles(), S_OK) << c.inquiry;
    std::vector<std::string> names;
    int count = 0;
    dev->GetCountOfProfiles(&count);
    for (int i = 0; i < count; ++i) {
      char name[64] = "";
      dev->GetProfileName(i, name, sizeof name);
      names.push_back(name);
    }
    EXPECT_EQ(names, c.names) << c.inquiry;
    dev->Release();
  }
}

// One host thread reloads the profiles while another reads them all: the reader never meets the
// stream the camera turned off, nor a profile the pruning freed under it.
TEST_F(SonySdk, AReloadBesideReadsOnAnotherHostThread) {
  fakes::FakeSonyCamera camera;
  camera.SetInquiry("ImageCodec1=h264&ImageCodec2=jpeg&ImageCodec3=off");
  Device* dev = NewDevice();
  std::string address = "127.0.0.1", user = "admin", pw = "secret", model = "SNC-X";
  ASSERT_EQ(dev->InitProfileCtrl(0, address.data(), camera.Port(), user.data(), pw.data(), model.data()), S_OK);
  ASSERT_EQ(dev->LoadProfiles(), S_OK);
  constexpr int kRounds = 40;
  const netdev_test::ProfileReloadRun run = netdev_test::ReloadBesideReads(dev, kRounds, 3);
  EXPECT_EQ(run.reloads, kRounds);
  EXPECT_EQ(run.minCount, 2);
  EXPECT_EQ(run.maxCount, 2);
  dev->Release();
}

TEST_F(SonySdk, SearchesKeepEarlierDevices) {
  Device* dev = NewDevice();
  std::ofstream(devices) << "127.0.0.5 80 SNC-CH110\n";
  int count = -1;
  EXPECT_EQ(dev->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 1);
  std::ofstream(devices) << "127.0.0.6 8080 " << std::string(100, 'M') << "\nbad line\n";
  EXPECT_EQ(dev->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 2);
  char model[256] = "", address[64] = "";
  int port = 0;
  ASSERT_EQ(dev->GetIPCamModelFromSearch(0, model, address, &port), S_OK);
  EXPECT_STREQ(model, "Sony - SNC-CH110");
  EXPECT_STREQ(address, "127.0.0.5");
  EXPECT_EQ(port, 80);
  // Not a model of the list: listed all the same.
  ASSERT_TRUE(SUCCEEDED(dev->GetIPCamModelFromSearch(1, model, address, &port)));
  EXPECT_EQ(std::string(model), "Sony - " + std::string(56, 'M'));
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(Calls("SyncDiscover"), (std::vector<std::string>{"SyncDiscover 0.0.0.0 0", "SyncDiscover 0.0.0.0 0"}));
  dev->Release();
}

TEST_F(SonySdk, ImageSettingsThroughTheCgiWrapper) {
  sdk.Script("range -3 7\n");
  Device* dev = NewDevice();
  LONG min = 0, max = 0, step = 0, def = 0, value = -1;
  EXPECT_EQ(dev->GetVideoProcRangeImpl(1, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(std::vector<LONG>({min, max, step, def}), std::vector<LONG>({-3, 7, 1, 2}));
  EXPECT_EQ(dev->SetVideoProcAmpImpl(0, 4), S_OK);
  EXPECT_EQ(dev->GetVideoProcAmpImpl(0, &value), S_OK);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(dev->SetVideoProcAmpImpl(3, -2), S_OK);
  EXPECT_EQ(dev->GetVideoProcAmpImpl(3, &value), S_OK);
  EXPECT_EQ(value, -2);
  // Hue is never supported; other numbers are no property.
  EXPECT_EQ(dev->GetVideoProcRangeImpl(2, &min, &max, &step, &def), E_FAIL);
  EXPECT_EQ(std::vector<LONG>({min, max, step, def}), std::vector<LONG>({-5, 5, 1, 0}));
  EXPECT_EQ(dev->GetVideoProcAmpImpl(2, &value), E_FAIL);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(dev->SetVideoProcAmpImpl(2, 1), E_FAIL);
  EXPECT_EQ(dev->SetVideoProcAmpImpl(4, 1), E_INVALIDARG);
  // A refusal is a failure, the value read as 0.
  sdk.Script("fail-cgiw\n");
  value = 9;
  EXPECT_EQ(dev->GetVideoProcAmpImpl(1, &value), E_FAIL);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(dev->SetVideoProcAmpImpl(1, 1), E_FAIL);
  EXPECT_EQ(dev->GetVideoProcRangeImpl(0, &min, &max, &step, &def), E_FAIL);
  dev->Release();
}

// The driver in a folder of its own whose stream library lacks one name of its list.
TEST_F(SonySdk, AStreamLibraryLackingANameIsNotBound) {
  namespace fs = std::filesystem;
  const std::string dir = folder.Path() + "driver/";
  fs::create_directories(dir);
  // The driver itself copied (its folder is where its file really lies), the libraries linked.
  for (const char* f : {"sony_cam.so", "sony_cam.ini"}) fs::copy_file(host::BinFolder() + f, dir + f);
  for (const char* f : {"devbase.so", "snccore.so", "sncatdcv.so", "snccgiw.so"})
    fs::create_symlink(host::BinFolder() + f, dir + f);
  fs::create_symlink(host::BinFolder() + "sncstrm_lacking/sncstrm.so", dir + "sncstrm.so");
  fakes::FakeSonyCamera camera;
  camera.SetInquiry("ImageCodec1=h264");
  {
    host::DriverLibrary lib;
    ASSERT_TRUE(lib.Load(dir + "sony_cam.so")) << lib.Error();
    auto* dev = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    ASSERT_NE(dev, nullptr);
    std::string address = "127.0.0.1", user = "admin", pw = "secret", model = "SNC-X(Stream1)";
    EXPECT_EQ(dev->Connect(host.Context(), address.data(), 0, camera.Port(), user.data(), pw.data(), 1, CODEC_H264,
                           model.data()),
              S_OK);
    EXPECT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    dev->Disconnect();
    dev->Release();
  }
  EXPECT_EQ(host.FrameCount(), 0u);
  EXPECT_EQ(camera.StreamRequests(), 0);
  // The other libraries were bound and called; the stream library never was.
  EXPECT_FALSE(Calls("SetNetwork").empty());
  EXPECT_TRUE(Calls("Start").empty());
  EXPECT_TRUE(Calls("Initialize").empty());
}

}  // namespace
