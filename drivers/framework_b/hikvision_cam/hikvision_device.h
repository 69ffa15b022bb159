// hikvision_cam: framework B's INI-driven class (the 2015 build over the ONVIF class of 2016) with
// the camera's HTTP XML interface for image values, PTZ, digital I/O and the search's filter, and
// talk-back over the maker's SDK library.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/dio_poller.h"
#include "framework_b/generic_device.h"
#include "common/talk_switch.h"
#include "fwb_shared/talkback_blocks.h"
#include "hcnetsdk_binding.h"
#include "hikvision_profiles.h"

namespace hikvision {

// The namespace of every request body's outermost element.
inline constexpr char kXmlNamespace[] = "http://www.hikvision.com/ver10/XMLSchema";
// The SDK port when the camera does not tell its own.
inline constexpr int kDefaultSdkPort = 8000;

// The input and output ports "IO/status" lists: from the first "IOPortStatus", each "ioPortID"
// is one port whose "ioPortType" text is "input" or "output" exactly.
void CountIoPorts(std::string_view reply, int* inputs, int* outputs);

}  // namespace hikvision

class CHikvisionDevice : public fwb::CGenericCamDevice, public IQVNetDevAudioOut {
 public:
  // hikvision_cam's build (pinned by the table test of the builds).
  static constexpr BuildOptions kBuild = builds::kFrameworkB2016Onvif;

  CHikvisionDevice();
  ~CHikvisionDevice() override;

  DECLARE_IUNKNOWN
  // IQVNetDevAudioOut here, every other id the generic class's.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- image adjustment: 0-100 for every property, brightness, contrast, saturation ----
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  // Hue (2) leaves *value as it is and answers S_OK, as the camera's driver always did.
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  // Stores the value and sends all three; the request's result.
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  // The generic set-up, then the camera's image values (a failed read keeps the earlier ones).
  HRESULT AfterConnect() override;

  // ---- PTZ over PSIA/PTZCtrl requests, each a PUT with its XML body after the '?' ----
  HRESULT GetPTZCapabilities(_tagPTZINFO* info) override;
  int BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) override;

  // ---- stream profiles: the camera's stream channels (channel id = index + 101) ----
  // The list read again from "Streaming/channels"; E_FAIL (and an empty list) when it fails.
  HRESULT LoadProfiles() override;
  // Past the end: E_INVALIDARG. A profile without options reads its channel's capabilities
  // first; then the generic slot answers.
  HRESULT GetProfileCodecCapSize(int index, int* size) override;
  HRESULT GetProfileCodecCap(int index, char* buffer, int size) override;
  HRESULT GetProfileCapSize(int index, const char* codec, int* size) override;
  HRESULT GetProfileCap(int index, const char* codec, char* buffer, int size) override;
  // The channel's settings PUT (values escaped); a bad "Video dimension" E_INVALIDARG unsent; on
  // success the profile is read again.
  HRESULT SetProfileSettings(int index, char* settings) override;

  // ---- search: the ONVIF search, kept to this brand's cameras and the models it knows ----
  HRESULT SearchIPCam(int option, int* count) override;

  // ---- source control: the digital-input polling with the stream ----
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  void RequestObjectStop() override;
  void StopObjectThreads() override;

  // ---- IQVNetDevDioCtrl ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override {}
  // One input and one output when the camera does not answer.
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int on) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return E_FAIL; }

  // ---- IQVNetDevAudioOut ----
  // TRUE: the SDK port from the camera, a login and a voice-talk channel (an open one is closed
  // first); FALSE: both closed. One lock holds the talk-back state.
  HRESULT EnableAudioOut(BOOL on) override;
  // Blocks of 160 bytes; a failed send re-opens the channel and answers that result.
  HRESULT SendAudioOut(LONG length, char* data) override;
  HRESULT GetAudioOutFormat(AM_MEDIA_TYPE** out) override;

  netdev::CDioPoller& DioPoller() { return m_dio; }
  // The library the talk-back loads (tests).
  static std::string SdkPath();

  // Host threads set and read the image values at once, and a reconnect reads them from the
  // camera: they are kept under m_imageLock. m_imageSendLock keeps one set's request at a time, its
  // values read under it, so the last request carries the last values set.
  std::mutex m_imageLock;
  std::mutex m_imageSendLock;
  int m_nBrightness = 50, m_nContrast = 50, m_nSaturation = 50;

 private:
  HRESULT OpenTalkback();
  void CloseTalkback();
  // One request of the digital-I/O connection: request line and headers as given (the Basic
  // header added when withAuth), exactly those bytes sent; the reply into *reply. S_OK on 200.
  HRESULT IoRequest(const std::string& bytes, std::string* reply);
  // Sends the three image values as they are now, under m_imageSendLock.
  HRESULT SendImageValues();
  // Whether a profile is at index, its options asked of the camera the first time.
  bool ProfileWithOptions(int index);
  // Profile index filled again from a channel list.
  void FillProfile(const std::string& reply, int index, generic::CStreamProfile* profile);
  HRESULT ProfileRequest(const std::string& request, std::string* reply);
  // State of port (0-based) of kind "inputs" or "outputs": 1 when its ioState reads "active".
  HRESULT ReadIoState(const char* kind, int port, int* state);

  const hikvision::HcNetSdk& m_sdk;
  // A switch-on's port query and login run without m_talkLock, so a switch-off on another thread
  // returns at once.
  netdev::CTalkSwitch m_talkSwitch;
  std::mutex m_talkLock;
  int m_nLoginId = -1;
  int m_nVoiceHandle = -1;
  talkback::CTalkbackBlocks m_blocks{160};
  WAVEFORMATEX m_talkWave{};
  AM_MEDIA_TYPE m_talkFormat{};

  int m_bDioSwitch = 1;
  netdev::CDioPoller m_dio;
};
