// file_cam's device: local recordings (the ".qve" files of a folder) and the X screen as a
// camera. The host picks a source by name through SetRTSPCommand and gets the player's samples on
// the base's video thread; the sources are offered as stream profiles.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devbase/video_extra_data.h"
#include "devbase/net_device.h"
#include "file_player.h"
#include "media_format.h"

// The sources LoadProfiles appends after the recordings, and the default recording's name.
inline constexpr const char* kScreenSources[] = {"Screen_FPS_1", "Screen_FPS_2", "Screen_FPS_3", "Screen_FPS_5",
                                                 "Screen_FPS_10"};
inline constexpr const char* kDefaultRecording = "file_cam.qve";

// Whether a name may be played from the recordings folder: a file name (no "/" or "\", no "..")
// that matches "*.qve" in any case, as the source list shows them. Any other name plays the
// default recording.
bool IsRecordingName(const char* name);

// The names in a folder matching "*.qve" (any case) after folder + "*.qve" as written: a folder
// without a trailing "/" lists the names in its parent that start with its last part. Directories
// are left out; the order is the platform's.
std::vector<std::string> ListRecordings(const std::string& folder);

class CVirtualCamDevice : public CNetDevice,
                          public IQVNetDevBrandInfo,
                          public IQVNetDevDriverInfo,
                          public IQVNetDevStreamProfile,
                          public IQVNetDevExtDataCallback {
 public:
  static constexpr const char* kDeviceName = "VirtualCam";
  static constexpr GUID kDriverId = platform::Guid("{3881955D-533B-49F0-B86F-83EB4945C0FC}");
  static constexpr int kDriverVersion = 2012110100;
  // The frame loop's wait for a sample, short so Disconnect is seen at once; a source that gives
  // nothing for longer is asked again without a word to the host.
  static constexpr DWORD kSampleWaitMs = 100;

  CVirtualCamDevice();
  ~CVirtualCamDevice() override;

  DECLARE_IUNKNOWN
  // BrandInfo, DriverInfo, StreamProfile, ExtDataCallback, then the base's.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- driver operations of CNetDevice ----
  // No socket is opened. A source that did not play (Connect failed, or the host started
  // receiving after a failed Connect) is opened again; NETDEV_STATUS_CONNECT_FAILED when it still
  // does not, which the video thread reports as for a camera it cannot reach.
  int CheckDeviceAlive() override;
  int BeforeVideoStreaming(SOCKET&) override { return 0; }
  int StreamingVideoData(SOCKET&) override;
  HRESULT GetVideoProcRangeImpl(LONG, LONG*, LONG*, LONG*, LONG*) override { return 0; }
  HRESULT GetVideoProcAmpImpl(LONG, LONG*) override { return 0; }
  HRESULT SetVideoProcAmpImpl(LONG, LONG) override { return 0; }
  // E_FAIL, failing Connect, when the stream format found no source the host can be given.
  HRESULT AfterConnect() override { return m_sourceReady ? S_OK : E_FAIL; }
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  // Opens the source (once it played, it is kept) and reads its format: codec, size, frame
  // interval, decoder configuration and mu-law audio. A source that does not open, or whose codec
  // the host has no code for, is let go with the reason in the log, and AfterConnect fails.
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IDVRCreateIPCam ----
  HRESULT SearchIPCam(int, int*) override { return E_NOTIMPL; }
  // Accepted without identification: there is no camera to ask.
  HRESULT CheckIPCamModel(char*, int, char*, char*, char*) override { return 1; }
  HRESULT GetIPCamModel(char* ipAddress, int port, char* user, char* password, char* model, char* mac) override;
  HRESULT GetIPCamModelFromSearchEx(int, char*, char*, int*, char*) override { return E_NOTIMPL; }

  // ---- IQVNetDevSrcCtrl ----
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  HRESULT LoadRTSPClient(char*) override { return S_OK; }
  // The source name: the text's first 127 characters, "" for NULL.
  HRESULT SetRTSPCommand(char* text) override;
  HRESULT SetRTSPTransport(int) override { return S_OK; }

  // ---- IQVNetDevBrandInfo ----
  ULONG GetVersion() override { return kBrandInfoVersion; }
  int GetBrandCount() override { return 1; }
  HRESULT GetBrandNames(char** names) override;

  // ---- IQVNetDevDriverInfo ----
  GUID GetDriverClassID() override { return CATID_QVNetDevDriver; }
  GUID GetDriverID() override { return kDriverId; }
  // Answers the copied length with its NUL (11).
  HRESULT GetDriverName(char* out) override;
  int GetDriverVersion() override { return kDriverVersion; }

  // ---- IQVNetDevStreamProfile: the source list ----
  HRESULT InitProfileCtrl(int, char*, int, char*, char*, char*) override;
  HRESULT DeinitProfileCtrl() override;
  HRESULT LoadProfiles() override;
  HRESULT GetCountOfProfiles(int* count) override;
  HRESULT GetProfileNameSize(int index, int* size) override;
  HRESULT GetProfileName(int index, char* buffer, int size) override;
  HRESULT Reserved1() override { return S_OK; }
  HRESULT GetProfileSettingsSize(int, int* size) override;
  HRESULT GetProfileSettings(int, char* buffer, int size) override;
  HRESULT GetProfileCodecCapSize(int, int* size) override;
  HRESULT GetProfileCodecCap(int, char* buffer, int size) override;
  HRESULT GetProfileCapSize(int, const char*, int* size) override;
  HRESULT GetProfileCap(int, const char*, char* buffer, int size) override;
  HRESULT SetProfileSettings(int, char*) override { return 1; }

  // ---- IQVNetDevExtDataCallback ----
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;

  // The video thread ends first, then the player's source.
  void StopObjectThreads() override;

  const std::string& RecordingsFolder() const { return m_szRecordPath; }

 private:
  // The path or screen name the player opens for the current source name.
  std::string SourceToOpen() const;
  // A player playing source with a video format the host can be told of, its format in *format;
  // nullptr, with the reason in the log, otherwise.
  IFilePlayer* OpenPlayer(const std::string& source, StreamFormat* format);
  void Deliver(int stream, IMediaSample* sample);

  std::mutex m_lock;  // the source list
  // The stream format, written by Connect under the main lock, which the video thread holds while
  // it reads them.
  CODEC_TYPE m_codec = CODEC_H264;
  LONG m_width = 320, m_height = 240;
  REFERENCE_TIME m_frameInterval = kDefaultFrameInterval;
  int m_frameRate = 30;  // the whole frames per second nearest the interval's
  bool m_sourceReady = false;
  std::string m_szLibraryFolder;
  std::string m_szRecordPath;
  char m_szSource[128] = "";
  std::atomic<IFilePlayer*> m_pPlayer{nullptr};
  std::vector<std::string> m_ListProfile;
  std::vector<BYTE> m_extra;
  // What the video record names of m_extra, kept for the host while the record can name it.
  netdev::CVideoExtraData m_published;
};
