// rtsp_cam as the host loads it (Create, interfaces, fixed answers, a missing client) and its
// stream setup over the recording client of the Ex generation: the host's command, the stream
// modes, the format read-back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "host/stand_in_host.h"
#include "platform/warning_sink.h"
#include "recording_client.h"
#include "viz_avirad_device.h"

namespace {

using Device = netdev::CDriverModule<CVizAviradDevice>;
// Handed to LoadRecordingClient and RecorderLibrary, this picks the Ex generation of the recording
// client.
constexpr int kEx = 2;

// The tests on this fixture go through the built rtsp_cam.so and its Create, as the host does. The
// plain tests further down construct the device class directly, so they can also look at its
// members.
class RtspCamLibrary : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test calls into a library
  // that did not load.
  void SetUp() override { ASSERT_TRUE(m_lib.Load(host::BinFolder() + "rtsp_cam.so")) << m_lib.Error(); }
  // The folder is declared before the library, so it is destroyed after it and outlasts the loaded
  // driver.
  host::HostFolder m_folder;
  host::DriverLibrary m_lib;
};

// Every interface the object answers, each reached from Create and from every other one, all one
// object; the brand, extended-callback and driver ids come before CNetDevice's.
TEST_F(RtspCamLibrary, CreateAnswersEachInterfaceOfOneObject) {
  // Nine ids, each used as the starting point and as the target, make 81 pairs. An interface
  // missing from the lookup fails whichever one the caller starts from.
  const IID ids[] = {IID_IQVNetDevBrandInfo, IID_IQVNetDevExtDataCallback, IID_IQVNetDevDriverInfo,
                     IID_IQVNetDevSrcCtrl,   IID_IQVNetDevVideoProcAmp,    IID_IDVRCreateIPCam,
                     IID_IQVNetDevPTZCtrl,   IID_IQVNetDevDioCtrl,         IID_IUnknown};
  for (const IID& id : ids) {
    void* out = nullptr;
    ASSERT_EQ(m_lib.Create(id, &out), S_OK) << platform::GuidToString(id);
    auto* first = static_cast<IUnknown*>(out);
    IUnknown* identity = nullptr;
    // COM requires that a query for IUnknown gives the same pointer from every interface of an
    // object. This pointer is therefore the identity that the others are compared with.
    ASSERT_EQ(first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    for (const IID& other : ids) {
      void* p = nullptr;
      ASSERT_EQ(first->QueryInterface(other, &p), S_OK) << platform::GuidToString(other);
      IUnknown* back = nullptr;
      ASSERT_EQ(static_cast<IUnknown*>(p)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
      EXPECT_EQ(back, identity);
      // Each successful QueryInterface adds a reference, so both are given back inside the loop.
      // One left over would make the final Release return more than 0.
      back->Release();
      static_cast<IUnknown*>(p)->Release();
    }
    void* none = nullptr;
    // An interface the object does not offer must be refused, not answered with a pointer to
    // something else.
    EXPECT_EQ(first->QueryInterface(IID_IQVNetDevAudioOut, &none), E_NOINTERFACE);
    EXPECT_EQ(first->QueryInterface(IID_IQVNetDevStreamProfile, &none), E_NOINTERFACE);
    identity->Release();
    EXPECT_EQ(first->Release(), 0u);
  }
  // After every starting interface has been tried, no device object may be left alive.
  EXPECT_EQ(CNetDevice::LiveObjectCount(), 0);
}

TEST_F(RtspCamLibrary, FixedAnswers) {
  host::DriverDescription d;
  std::string error;
  ASSERT_TRUE(host::DescribeDriver(m_lib, &d, &error)) << error;
  EXPECT_EQ(d.brandVersion, 20100511u);
  EXPECT_EQ(d.brands, std::vector<std::string>{"VIZAvirad"});
  EXPECT_EQ(d.driverName, "VIZAvirad");
  EXPECT_EQ(d.driverId, "{427FFDA0-E16C-41EA-8829-A070BC6D277B}");
  EXPECT_EQ(d.classId, "{69D6597B-F59C-4997-94D5-6F56A09566F9}");
  EXPECT_EQ(d.driverVersion, 2012110100);

  auto* brand = m_lib.CreateAs<IQVNetDevBrandInfo>(IID_IQVNetDevBrandInfo);
  ASSERT_NE(brand, nullptr);
  EXPECT_EQ(brand->GetBrandCount(), 1);
  // The buffer starts with other text to show that the name replaces it completely, terminator
  // included.
  char text[64] = "left over";
  // GetBrandNames takes an array of buffers, one for each brand. With a brand count of 1, the
  // address of a single pointer is enough.
  char* p = text;
  EXPECT_EQ(brand->GetBrandNames(&p), S_OK);
  EXPECT_STREQ(text, "VIZAvirad");  // the one brand is the whole text
  brand->Release();

  auto* cam = m_lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(cam, nullptr);
  // The extra text starts as "x" so that the calls below can be seen to empty it.
  char model[64] = "", extra[64] = "x", address[64] = "";
  std::string ip = "127.0.0.1", user = "u", password = "p";
  // Identification answers without any traffic: the address names nothing.
  EXPECT_EQ(cam->CheckIPCamModel(ip.data(), 1, user.data(), password.data(), model), E_FAIL);
  EXPECT_STREQ(model, "VIZ Avirad");
  // The model is emptied so that the second call has to write the name itself and cannot pass on
  // the first one's result.
  model[0] = '\0';
  EXPECT_EQ(cam->GetIPCamModel(ip.data(), 1, user.data(), password.data(), model, extra), E_FAIL);
  EXPECT_STREQ(model, "VIZ Avirad");
  EXPECT_STREQ(extra, "");
  std::strcpy(extra, "x");
  int port = 0;
  EXPECT_EQ(cam->GetIPCamModelFromSearchEx(0, model, address, &port, extra), E_FAIL);  // no entry 0
  EXPECT_STREQ(extra, "");
  int count = -1;
  EXPECT_EQ(cam->SearchIPCam(0, &count), E_NOTIMPL);
  _tagIPCAM_SUPPORTED_CAPS caps{};
  EXPECT_EQ(cam->GetIPCamCaps(0, &caps), S_OK);
  // Audio is the only one of the three capabilities reported, although the object does answer the
  // PTZ and digital I/O interfaces.
  EXPECT_EQ(caps.bAudio, 1);
  EXPECT_EQ(caps.bPTZ, 0);
  EXPECT_EQ(caps.bDio, 0);
  IQVNetDevSrcCtrl* src = nullptr;
  ASSERT_EQ(cam->QueryInterface(IID_IQVNetDevSrcCtrl, reinterpret_cast<void**>(&src)), S_OK);
  // A null command is refused, while the transport setter below accepts even 7 without checking
  // its range.
  EXPECT_EQ(src->SetRTSPCommand(nullptr), E_POINTER);
  EXPECT_EQ(src->SetRTSPTransport(7), S_OK);
  src->Release();
  IQVNetDevVideoProcAmp* amp = nullptr;
  ASSERT_EQ(cam->QueryInterface(IID_IQVNetDevVideoProcAmp, reinterpret_cast<void**>(&amp)), S_OK);
  LONG v = 0;
  EXPECT_EQ(amp->GetVideoProcAmp(0, &v), E_FAIL);  // not connected
  amp->Release();
  cam->Release();
}

// Without a client object the channel has no stream, whatever the host's path named.
TEST_F(RtspCamLibrary, WithoutAClientNothingStreams) {
  netdev_test::RecorderLibrary recorder(kEx);
  ASSERT_NE(recorder.Api(), nullptr);
  for (const netdev_test::MissingClientCase& c : netdev_test::MissingClientCases()) {
    SCOPED_TRACE(c.name);
    // The recorder can be told to refuse making clients, so the cases cover a library that loads
    // but yields no client as well as paths that fail.
    recorder.Api()->refuse_clients(c.refuse ? 1 : 0);
    auto* src = m_lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->LoadRTSPClient(std::string(c.path).data()), E_FAIL);
    host::CallbackRecorder rec;
    std::string address = "127.0.0.1", user = "", password = "";
    // Never connected: refused before the client is looked for.
    EXPECT_EQ(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), E_FAIL);
    // AfterConnect fails, and with it the Connect.
    EXPECT_EQ(src->Connect(rec.Context(), address.data(), 0, 554, user.data(), password.data(), 1, CODEC_H264,
                           nullptr),
              E_FAIL);
    EXPECT_EQ(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), E_POINTER);
    IQVNetDevExtDataCallback* ext = nullptr;
    ASSERT_EQ(src->QueryInterface(IID_IQVNetDevExtDataCallback, reinterpret_cast<void**>(&ext)), S_OK);
    EXPECT_EQ(ext->SetExtDataCallback(&host::CallbackRecorder::OnExtData), E_POINTER);
    ext->Release();
    src->Disconnect();
    // A count of 0 shows that neither the failed Connect nor the extended callback kept a
    // reference to the object.
    EXPECT_EQ(src->Release(), 0u);
  }
  // Checked once after all cases: none of them may have obtained a client from the recorder.
  EXPECT_EQ(recorder.Api()->clients_made(), 0);
}

// Walks the recorded events until event_at reports no more and keeps the latest Open, since a test
// may connect twice. The result is empty if there was none.
std::string LastOpen(const RtspRecorderApi* api) {
  std::string last;
  char text[4096];
  for (int i = 0; api->event_at(i, text, sizeof text); ++i)
    if (std::strstr(text, " Open ")) last = text;
  return last;
}

// The port here is the camera's HTTP port, recorded as http=80. It does not end up in the RTSP
// URL, whose port comes from the host's command or the settings file.
HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int cameraId, int port = 80) {
  std::string address = "127.0.0.1", user = "admin", password = "4321";
  return d.Connect(rec.Context(), address.data(), cameraId, port, user.data(), password.data(), 1, CODEC_H264,
                   nullptr);
}

// The host's command is the whole URL with the host's transport, for the whole object: the
// settings file is neither read nor written. An empty command is none.
TEST(RtspCamCommand, HostCommandIsTheUrl) {
  host::HostFolder folder;
  host::CallbackRecorder rec;
  Device d;
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
  ASSERT_NE(api, nullptr);
  std::string command = "rtsp://127.0.0.1:8554/live.sdp";
  ASSERT_EQ(d.SetRTSPCommand(command.data()), S_OK);
  ASSERT_EQ(d.SetRTSPTransport(2), S_OK);
  // Camera id 3 would use section channel04. With a host command set that section is not
  // consulted, and the file must still have no sections after the Connect.
  ASSERT_EQ(ConnectTo(d, rec, 3), S_OK);
  EXPECT_NE(LastOpen(api).find("url=rtsp://127.0.0.1:8554/live.sdp user=admin password=4321 transport=2 "),
            std::string::npos)
      << LastOpen(api);
  EXPECT_FALSE(d.HasPrompt());
  EXPECT_TRUE(platform::IniFile::ReadSectionNames(folder.Path() + "VIZAvirad.ini").empty());
  d.Disconnect();

  // Emptied, the file takes over: this channel has none, so the prompt comes and the Connect fails.
  std::string empty;
  // The empty string removes the host's command without an error, in contrast to the E_POINTER for
  // null.
  ASSERT_EQ(d.SetRTSPCommand(empty.data()), S_OK);
  EXPECT_EQ(ConnectTo(d, rec, 3), E_FAIL);
  // The client is still asked to open something before the Connect fails: the bare address with
  // the default port 554. The transport is -1, so the 2 set by the host went away together with
  // its command.
  EXPECT_NE(LastOpen(api).find("url=rtsp://127.0.0.1:554/ user=admin password=4321 transport=-1 "),
            std::string::npos)
      << LastOpen(api);
  EXPECT_TRUE(d.HasPrompt());
  d.Disconnect();
}

// The channel's command, port and transport from the file, in the section of camera id + 1.
TEST(RtspCamCommand, ChannelCommandFromTheSettingsFile) {
  host::HostFolder folder;
  const std::string file = folder.Path() + "VIZAvirad.ini";
  // Camera id 9 maps to channel10. The ids below that are padded to two digits, as in channel01
  // for id 0.
  ASSERT_TRUE(platform::IniFile::WriteString(file, "channel10", "Command", "live.sdp"));
  ASSERT_TRUE(platform::IniFile::WriteString(file, "channel10", "RTSPPort", "8554"));
  ASSERT_TRUE(platform::IniFile::WriteString(file, "channel10", "TransportMode", "1"));
  host::CallbackRecorder rec;
  Device d;
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(ConnectTo(d, rec, 9), S_OK);
  // The two ports stay apart: 80 is what the host passed to Connect, and 8554 in the URL is
  // RTSPPort from the file. The command is appended to the address as the path.
  EXPECT_NE(LastOpen(api).find("cam=9 http=80 url=rtsp://127.0.0.1:8554/live.sdp user=admin password=4321 transport=1 "),
            std::string::npos)
      << LastOpen(api);
  EXPECT_FALSE(d.HasPrompt());
  d.Disconnect();
}

// A section without a command keeps what it holds when its keys are written back for the prompt.
TEST(RtspCamCommand, SectionWithoutACommandKeepsItsTransportAndPort) {
  host::HostFolder folder;
  const std::string file = folder.Path() + "VIZAvirad.ini";
  ASSERT_TRUE(platform::IniFile::WriteString(file, "channel01", "TransportMode", "1"));
  ASSERT_TRUE(platform::IniFile::WriteString(file, "channel01", "RTSPPort", "8554"));
  host::CallbackRecorder rec;
  Device d;
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(ConnectTo(d, rec, 0), E_FAIL);
  // Even on the way to the failure the client is given the section's own port and transport, so
  // both were read before the keys were written back.
  EXPECT_NE(LastOpen(api).find("url=rtsp://127.0.0.1:8554/ user=admin password=4321 transport=1 "), std::string::npos)
      << LastOpen(api);
  // The fallback "x" tells an empty key from a missing one: an empty result means the Command key
  // was really written. The two reads below use an empty fallback, so their values can only come
  // from the file.
  EXPECT_EQ(platform::IniFile::ReadString(file, "channel01", "Command", "x"), "");
  EXPECT_EQ(platform::IniFile::ReadString(file, "channel01", "TransportMode", ""), "1");
  EXPECT_EQ(platform::IniFile::ReadString(file, "channel01", "RTSPPort", ""), "8554");
  EXPECT_TRUE(d.HasPrompt());
  d.Disconnect();
}

// One host mode with the two results it must have: the mode returned to the host and the thread
// mask left in m_dwStreamThreadType.
struct ModeCase {
  int host;
  int driverMode;
  ULONG mask;
};

TEST(RtspCamStreamMode, HostModesAndTheirMasks) {
  // Host modes 1 and 4 give driver mode 0 with mask 2. The others, including 0 and the negative
  // value, fall to driver mode 1 with mask 3, so an unknown mode is not an error.
  const ModeCase cases[] = {{1, 0, 2}, {4, 0, 2}, {2, 1, 3}, {3, 1, 3}, {0, 1, 3}, {-1, 1, 3}};
  // One device goes through all the rows, so each query must set the mask anew: it goes from 3 to
  // 2 and back to 3 when the row for host mode 2 follows the one for 4.
  Device d;
  EXPECT_EQ(d.m_dwStreamThreadType, 3u);
  EXPECT_EQ(d.m_bStreamByThreads, 0);
  for (const ModeCase& c : cases) {
    // The start value of -5 is not an answer any row expects, so a query that returned S_OK
    // without writing the mode would be caught.
    int mode = -5;
    EXPECT_EQ(d.QueryStreamMode(c.host, &mode), S_OK);
    EXPECT_EQ(mode, c.driverMode) << c.host;
    EXPECT_EQ(d.m_dwStreamThreadType, c.mask) << c.host;
  }
  EXPECT_EQ(d.QueryStreamMode(1, nullptr), E_POINTER);
  // Connect sets the mask back to 0, so no base thread starts beside the client.
  host::HostFolder folder;
  host::CallbackRecorder rec;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kEx), nullptr);
  std::string command = "rtsp://127.0.0.1/x";
  ASSERT_EQ(d.SetRTSPCommand(command.data()), S_OK);
  ASSERT_EQ(ConnectTo(d, rec, 0), S_OK);
  EXPECT_EQ(d.m_dwStreamThreadType, 0u);
  d.Disconnect();
}

// The codec is the client's code; the tag and cbSize are what the driver must put into the wave
// format for it.
struct FormatCase {
  const char* name;
  int codec;
  WORD tag;
  WORD cbSize;
};

// The format read-back: the tag by codec, the rates as they were, no warning for any codec; a
// client rate of 0 keeps 30 frames per second.
TEST(RtspCamFormats, ReadBackOfTheClientsFormats) {
  // Only some codecs have a tag of their own: 0x45 for G.726, 7 for both G.711 codes and 0x50 for
  // MPEG-1 layer II. AAC and IMA ADPCM get tag 1, the same as PCM. MPEG also has the larger cbSize
  // of 22.
  const FormatCase cases[] = {
      {"G.726", 0xD00, 0x45, 18}, {"G.711", 0x600, 7, 18},    {"G.711 second code", 0x700, 7, 18},
      {"PCM", 0xE00, 1, 18},      {"AAC", 0x300, 1, 18},      {"MPEG-1 layer II", 0x1100, 0x50, 22},
      {"IMA ADPCM", 0x1000, 1, 18},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostFolder folder;
    host::CallbackRecorder rec;
    Device d;
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
    ASSERT_NE(api, nullptr);
    // The formats have to be set before the Connect, because that is when the driver reads them
    // back from the client.
    api->set_audio_format(c.codec, 0, 16, 16000);
    api->set_video_format(CODEC_H264, 0, 1920, 1080);
    d.SetAudio(1);
    _tagAudioParams* a = d.GetAudioParams();
    // These odd values are planted before the Connect. Finding 1234 and 3 again afterwards shows
    // that the read-back neither recomputes nor clears the two fields.
    a->wfx.nAvgBytesPerSec = 1234;
    a->wfx.nBlockAlign = 3;
    std::string command = "rtsp://127.0.0.1/x";
    ASSERT_EQ(d.SetRTSPCommand(command.data()), S_OK);
    ASSERT_EQ(ConnectTo(d, rec, 0), S_OK);
    EXPECT_EQ(a->codec, c.codec);
    EXPECT_EQ(a->wfx.wFormatTag, c.tag);
    EXPECT_EQ(a->wfx.cbSize, c.cbSize);
    // For MPEG-1 layer II only the codec, tag and cbSize are checked; the planted values are not
    // expected to survive there.
    if (c.codec != 0x1100) {
      EXPECT_EQ(a->wfx.nChannels, 1);
      EXPECT_EQ(a->wfx.nSamplesPerSec, 16000u);
      EXPECT_EQ(a->wfx.wBitsPerSample, 16);
      EXPECT_EQ(a->wfx.nAvgBytesPerSec, 1234u);
      EXPECT_EQ(a->wfx.nBlockAlign, 3);
    }
    const _tagVideoParams* v = d.GetVideoParams();
    // The client reported a rate of 0. Dividing by it is avoided by keeping the default,
    // 10,000,000 / 30 = 333333 in units of 100 ns.
    EXPECT_EQ(v->vih.AvgTimePerFrame, 333333);
    EXPECT_EQ(v->vih.bmiHeader.biWidth, 1920);
    EXPECT_EQ(v->nExtraDataLen, 8);
    EXPECT_TRUE(platform::WarningSink::Instance().Current().empty());
    d.Disconnect();
  }
}

// GetStreamProps works on a device that was never connected and fills the caller's records with
// fixed values. The video codec passed in is overwritten with 0, while the audio codec is left as
// the caller set it.
TEST(RtspCamFormats, StreamPropsOfTheDriver) {
  host::HostFolder folder;
  Device d;
  _tagVideoParams v{};
  v.codec = CODEC_MJPEG;
  _tagAudioParams a{};
  a.codec = CODEC_AUDIO_G711U;
  EXPECT_EQ(d.GetStreamProps(&v, &a), S_OK);
  EXPECT_EQ(v.codec, 0);
  EXPECT_EQ(v.vih.AvgTimePerFrame, 333333);
  EXPECT_EQ(v.vih.bmiHeader.biWidth, 320);
  EXPECT_EQ(v.vih.bmiHeader.biHeight, 240);
  EXPECT_EQ(a.codec, CODEC_AUDIO_G711U);
  // The wave format does not depend on the codec passed in: G.711 was asked for, yet the tag is
  // the one the table above lists for G.726, with 2 bits per sample and 4000 bytes per second.
  EXPECT_EQ(a.wfx.wFormatTag, 0x45);
  EXPECT_EQ(a.wfx.nAvgBytesPerSec, 4000u);
  EXPECT_EQ(a.wfx.nBlockAlign, 1);
  EXPECT_EQ(a.wfx.wBitsPerSample, 2);
  EXPECT_EQ(a.wfx.cbSize, 0);
}

}  // namespace
