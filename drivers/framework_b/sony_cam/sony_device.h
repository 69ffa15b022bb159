// sony_cam: framework B's INI-driven class (identification, model list, CGI PTZ, stream profiles)
// with the video, audio, search and image settings through the maker's SDK libraries: the SDK
// fetches the camera's coded frames on its own thread and the driver hands them straight to the
// host; what the stream carries is read from the camera's inquiry page.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "framework_b/generic_device.h"
#include "platform/thread.h"
#include "snc_binding.h"
#include "snc_msg_window.h"
#include "sony_inquiry.h"

class CSonyDevice : public fwb::CGenericCamDevice {
 public:
  static constexpr BuildOptions kBuild = builds::kFrameworkB2015;
  // The camera page that tells what the stream carries.
  static constexpr char kInquiryRequest[] = "command/inquiry.cgi?inq=camera";

  CSonyDevice();
  ~CSonyDevice() override;

  DECLARE_IUNKNOWN
  // IQVNetDevStreamProfile here, every other id the generic class's.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- image settings through the CGI wrapper (0 brightness, 1 contrast, 3 saturation) ----
  // Hue (2) is never supported: its fixed answer and E_FAIL. Other numbers E_INVALIDARG; a
  // refused (or unbound) call E_FAIL.
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  // The SDK stream of the connected model set up and started, the formats from the inquiry page;
  // S_OK also when the SDK is missing (no frames then). E_FAIL only while a Disconnect or the
  // release is under way, which it must not outrun.
  HRESULT AfterConnect() override;

  // ---- search through the SDK's discovery (earlier results kept) ----
  HRESULT SearchIPCam(int option, int* count) override;

  // ---- source control ----
  // Stores the host's callbacks and context; nothing starts here (the stream runs since Connect).
  // From then on a stream that ends, or brings no frame for kSilenceMs, reaches the host as 82
  // (on the stream watch's thread), and the stream is set up again kRestartPauseMs later, as
  // often as it takes.
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  // Stops the SDK stream (no frame after it returns) and closes the CGI wrapper; a restart in
  // progress is cut, within the object's limits whatever the camera does.
  void Disconnect() override;
  // S_OK; the extended data is not used.
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK) override { return S_OK; }

  // ---- stream profiles: the generic list without the streams the camera has turned "off" ----
  HRESULT LoadProfiles() override;

  // ---- object lifetime ----
  bool OnObjectThread() const override;
  void RequestObjectStop() override;
  void StopObjectThreads() override;

  // The stream-end message (the message window's thread): while connected, the stream watch
  // reports it and sets the stream up again after its pause.
  void OnStreamEnd();
  // The pause between a stream's end and its next set-up, and the longest a running stream may go
  // without a frame before it counts as lost.
  static constexpr uint32_t kRestartPauseMs = 3000;
  static constexpr uint32_t kSilenceMs = 10000;
  int32_t CameraHandle() const { return m_hSncCamera; }
  // The folder the SDK libraries are loaded from (the driver's own).
  static std::string SdkFolder();

  std::atomic<int> m_nWidth{640}, m_nHeight{480}, m_nFrameRate{30};

 private:
  // The SDK's frame callback (its thread); the SDK's discovery callback (the searching thread).
  static void OnSncFrame(const SncVideoFrame* video, const SncAudioFrame* audio, void* self);
  // The SDK's frame inside the relay: to the host with the record's size and rate.
  void OnFrame(const SncVideoFrame* video, const SncAudioFrame* audio);
  static int32_t OnSncDeviceFound(const SncFoundDevice* device, void* self);
  // The stream watch's body: reports a lost stream and sets it up again after the pause.
  void WatchStream();
  // The status to the host, unless the stream was stopped or the object is being released.
  void ReportStreamStatus(int code);

  int32_t m_hSncCamera = -1;
  std::unique_ptr<sony::CSncMsgWindow> m_pMsgWindow;
  // The window once made, for the checks of other threads (the pointer is written under m_sncLock).
  std::atomic<sony::CSncMsgWindow*> m_pMsgWindowMade{nullptr};
  std::atomic<int> m_bSncConnected{0};
  // Set by the end message, taken by the stream watch.
  std::atomic<bool> m_bStreamEnded{false};
  // The tick of the last frame (or of the stream's set-up).
  std::atomic<uint32_t> m_lastFrameTick{0};
  // Runs from the first set-up until Disconnect or the release.
  platform::WorkerThread m_watch;
  // The SDK stream's set-up, restart and stop (recursive: the restart runs the set-up).
  std::recursive_mutex m_sncLock;
};
