// CForenixDevice: Forenix cameras over framework A's 2018 INI-driven class, with video and audio
// from the IP camera SDK (ipcam_sdk's DOEM_Cam_ functions) instead of the host's RTSP client, and
// the stream format from the camera's "GetMultimedia.cgi".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/msg_window.h"
#include "framework_a/generic_device.h"
#include "ipcam_sdk.h"

class CForenixDevice : public CGenericCamDevice {
 public:
  static constexpr BuildOptions kBuild = builds::k2018;

  CForenixDevice();
  ~CForenixDevice() override;

  // "Stream<n>" of the model text is the stream (1-based; kept when the text names none), then
  // the generic class's Connect. A Connect that a Disconnect cut fails.
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  // The SDK (initialised by the first device of the process), no base threads, the stream format
  // asked of the camera; no RTSP client.
  HRESULT AfterConnect() override;
  // The host's callbacks stored first, then the SDK's camera made and started; a refused camera
  // reaches the host as status 86.
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  // The base's, then the SDK camera deleted; no callback of this device passes anything on after.
  // It waits for this device's callbacks on other threads (their queries cut), never another's.
  void Disconnect() override;
  int StreamingVideoData(SOCKET&) override { return 0; }

  // ---- object lifetime ----
  void RequestObjectStop() override;
  // The camera deleted, the stream-format queries of the SDK's threads ended, and the SDK given
  // back (the last device of the process deinitialises it).
  void StopObjectThreads() override;

  // The SDK's callbacks (context: the device). Both return 1; neither passes anything on to the
  // host for a device that is stopped or gone. The SDK calls the last caller's functions for every
  // camera of the process: a context of another driver's object goes on to that driver
  // (ipcam_passed_calls.h).
  static int OnSdkFrame(void* context, int cameraIndex, _tagCamFrame* frame, _tagCamStreamBlock format);
  static int OnSdkStatus(void* context, IPCAM_HANDLE camera, int cameraIndex, int code);
  // The host status of an SDK state: 0 for 0 (nothing to report), 91 for -4, 93 for -13, else 82.
  static int StatusOfSdkCode(int code);
  // 100 < width < 10000 and 100 < height < 10000.
  static bool IsPlausibleSdkFrameSize(int width, int height);

  // GetMultimedia.cgi of the stream into the frame members and the video and audio parameters;
  // a warning window for what the driver cannot serve.
  void QueryStreamFormat();

  // The stream's number and the frame members, readable by tests.
  int StreamNumber() const { return m_nStreamNo1; }
  int FrameWidth() const { return m_nFrameWidth; }
  int FrameHeight() const { return m_nFrameHeight; }
  double FrameRate() const { return m_dFrameRate; }
  CODEC_TYPE VideoCodec() const { return m_nVideoCodec; }
  const netdev::CMsgWindow* WarningWindow() const { return m_pWarnWnd.get(); }
  IPCAM_HANDLE Camera() const { return m_hCamera; }

 private:
  // Whether a frame's format record differs from the last one applied; the record applied.
  bool FormatIsNew(const uint32_t (&words)[12]);
  void KeepFormat(const uint32_t (&words)[12]);
  void ReleaseSdk();
  // The callbacks' work for a device of this driver, also for calls another driver passes on:
  // false for a context that is none of this driver's live devices.
  static bool TakeSdkFrame(void* context, int cameraIndex, _tagCamFrame* frame, const _tagCamStreamBlock& format);
  static bool TakeSdkStatus(void* context, IPCAM_HANDLE camera, int cameraIndex, int code);
  // A frame of the SDK's, inside the relay: to the host with the stream's format, which it asks
  // the camera for when the SDK's block names a new one.
  void OnSdkFrame(_tagCamFrame* frame, const _tagCamStreamBlock& format);

  // Written by Connect on the host's thread, read by the queries on the SDK's threads too.
  std::atomic<int> m_nStreamNo1{1};
  // The camera and the stop flag's changes around it: under m_cameraLock (the host's threads),
  // which no callback takes. The flag and the frame members are atomics the SDK's callbacks read
  // under their hold on the device.
  std::mutex m_cameraLock;
  IPCAM_HANDLE m_hCamera = nullptr;
  std::unique_ptr<netdev::CMsgWindow> m_pWarnWnd;
  std::atomic<int> m_bStop{0};
  std::atomic<int> m_nFrameWidth{640}, m_nFrameHeight{480};
  std::atomic<double> m_dFrameRate{30.0};
  std::atomic<CODEC_TYPE> m_nVideoCodec{CODEC_H264};
  // The audio codec of the audio parameters, for the SDK's threads (that record is packed).
  std::atomic<CODEC_TYPE> m_nAudioCodec{CODEC_AUDIO_PCM};
  // The format record last applied, under m_formatLock (the SDK's video and audio threads).
  std::mutex m_formatLock;
  uint32_t m_LastFormat[12] = {};
  // Whether this device holds one use of the SDK.
  bool m_bSdkUser = false;
  // One query at a time per device (the SDK's video and audio threads, a Connect).
  std::mutex m_csQuery;
};
