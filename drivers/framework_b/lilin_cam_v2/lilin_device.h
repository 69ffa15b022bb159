// CLilinDevice: LILIN IP cameras on framework B's INI-driven class in the second build of 2014.
// Streams, image values and stream profiles are the class's, from the description files. Beyond
// it: a UPnP search that keeps only LILIN devices, the model name of cameras that identify by a
// bare number, PTZ by the camera's control, ptzpreset and camera pages, its inputs and one relay
// (polled into the host's settings file), and talk-back posted to /sendaudio.
#pragma once

#include <string>

#include "common/talk_channel.h"
#include "common/dio_poller.h"
#include "framework_b/generic_device.h"

class CLilinDevice : public fwb::CGenericCamDevice, public IQVNetDevAudioOut {
 public:
  static constexpr BuildOptions kBuild = builds::kFrameworkB2014Lilin;
  // The maker's name as the search matches and lists it.
  static constexpr const char* kMaker = "lilin";

  CLilinDevice();
  ~CLilinDevice() override;

  DECLARE_IUNKNOWN
  // Audio out; every other id the class's.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- primary ----
  int StreamingVideoData(SOCKET&) override { return 0; }
  // The fixed record: flags 0-9, speeds 1 to 7 (4 by default), 128 presets from 1.
  HRESULT GetPTZCapabilities(_tagPTZINFO* info) override;
  // GET paths by action (the generic PTZ action codes); 1 with *out written, 0 when nothing is
  // sent. Runs on the PTZ worker's thread.
  int BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) override;

  // ---- IDVRCreateIPCam ----
  // The base's UPnP search, listing only LILIN devices as "lilin - <model>".
  HRESULT SearchIPCam(int option, int* count) override;
  // The class's identification; a model that is a bare number is asked for its model name.
  HRESULT GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) override;

  // ---- IQVNetDevSrcCtrl: the polling thread beside the class's stream ----
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;

  // ---- IQVNetDevDioCtrl: the camera's inputs and one relay ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override {}
  // S_OK always: the inputs the I/O page names (1 when it does not answer), one output.
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int, int*) override { return E_NOTIMPL; }
  // The one relay, whatever the port.
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return E_FAIL; }

  // ---- IQVNetDevAudioOut ----
  // Closes the talk-back connection; on, connects anew to the camera's web port and sends the
  // request's head.
  HRESULT EnableAudioOut(BOOL on) override;
  // The bytes as they are; a failed send reconnects once and returns that result.
  HRESULT SendAudioOut(LONG length, char* data) override;
  // PCM, one channel, 8000 Hz, 16 bits.
  HRESULT GetAudioOutFormat(AM_MEDIA_TYPE** out) override;

  // ---- object lifetime ----
  void RequestObjectStop() override;
  void StopObjectThreads() override;

  // ---- for tests ----
  netdev::CDioPoller& DioPoller() { return m_dio; }
  bool TalkOpen();
  int m_bDioSwitch = 1;

 private:
  // The talk-back connection to the camera's web port, opened with the request's head.
  HRESULT ReopenTalk();

  netdev::CDioPoller m_dio;
  netdev::CTalkChannel m_talk;
  AM_MEDIA_TYPE m_talkFormat{};
  WAVEFORMATEX m_talkWave{};
};
