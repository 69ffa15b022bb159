// fine_cam_v2: framework B's INI-driven class (identification, RTSP streams, stream profiles) with
// the maker's SDK library underneath for image values, PTZ (the SDK's device control, or a
// per-device-type protocol library whose bytes the SDK writes to the camera's serial port) and
// talk-back. Port 80 of the host means the cameras' 8080.
#pragma once

#include <mutex>
#include <string>

#include "framework_b/generic_device.h"
#include "fwb_shared/talkback_blocks.h"
#include "fine_sdk_commands.h"
#include "nvssdk_binding.h"

class CFineV2Device : public fwb::CGenericCamDevice, public IQVNetDevAudioOut {
 public:
  static constexpr BuildOptions kBuild = builds::kFrameworkB2015;
  static constexpr size_t kTalkBlockSize = 640;

  CFineV2Device();
  // Ends a talk still started and logs a login still held off.
  ~CFineV2Device() override;

  DECLARE_IUNKNOWN
  // IQVNetDevAudioOut here, every other id the generic class's.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- image values over the SDK's video parameters (0 brightness, 1 contrast, 2 hue, 3 saturation) ----
  // 0-255, step 1, default 128 for each; another number E_INVALIDARG.
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  // Read at each call: E_FAIL when the read fails (or the SDK lacks it).
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  // The whole record sent with the one value replaced (0-65535, clamped).
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;

  // ---- identification and connection: port 80 becomes 8080 ----
  HRESULT CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) override;
  HRESULT GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) override;
  // The generic Connect, then an SDK login with its address and login (an earlier login logged
  // off first); the generic result.
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  // A talk enabled but not started starts first; then the generic StartRecieve.
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  // Talk ended, the login logged off, then the generic Disconnect.
  void Disconnect() override;

  // ---- PTZ over the SDK ----
  // The generic set-up, then an SDK login with the PTZ address and login that replaces the
  // earlier one (logged off first).
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override;
  // Flags 0-6 and 8, speeds 0-100 (50), 255 presets from 1.
  HRESULT GetPTZCapabilities(_tagPTZINFO* info) override;
  // The worker's command of an action as "<code> <value> <preset>" (the worker hands it to the
  // SDK sender); reads the device type and control mode first while the type is unknown.
  int BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) override;

  // ---- IQVNetDevAudioOut: 16-bit PCM at 8000 Hz in 640-byte blocks ----
  // TRUE: a talk start (an open talk ended first) with its wave header; FALSE: the talk ended.
  HRESULT EnableAudioOut(BOOL on) override;
  // Sent in blocks while the talk is started; otherwise, or when a send failed, the talk is
  // started anew (this call's data dropped). E_INVALIDARG for a negative length or null data.
  HRESULT SendAudioOut(LONG length, char* data) override;
  HRESULT GetAudioOutFormat(AM_MEDIA_TYPE** out) override;

  // The SDK folder ("FineSDK_V2/" beside the driver library).
  static std::string SdkFolder();
  int LoginId();
  std::string DeviceType();
  size_t PendingTalkBytes();

 private:
  // All under m_sdkLock.
  void Logoff();
  bool StartTalk();
  void ReadDeviceType();
  // 1 when the command went out (the worker's thread).
  int SendSdkCommand(const fine::SdkCommand& command);

  const fine::NvsSdk& m_sdk;
  const std::string m_szSdkFolder;
  // The login, the device's type and control mode, the video parameters and the talk state:
  // written by Connect, InitPTZCtrl, the image and talk-back calls and the PTZ worker.
  std::mutex m_sdkLock;
  NvsVideoPara m_videoPara{};
  int m_nLoginId = -1;
  int m_nChannel = 0;
  int m_nComPort = 0, m_nDeviceAddress = 0;
  std::string m_szDeviceType;
  std::string m_szComFormat;
  int m_nControlMode = 0;
  int m_bTalkStarted = 0, m_bTalkEnabled = 0;
  talkback::CTalkbackBlocks m_blocks{kTalkBlockSize};
  WAVEFORMATEX m_talkWave{};
  AM_MEDIA_TYPE m_talkFormat{};
};
