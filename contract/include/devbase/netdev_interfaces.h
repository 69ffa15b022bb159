// The driver interfaces with their ids, methods in slot order after the three IUnknown operations.
#pragma once

#include "devbase/netdev_types.h"
#include "platform/unknown.h"

inline constexpr IID IID_IDVRCreateIPCam = platform::Guid("{7B9C6998-6D41-4E67-B507-AB2C3261817E}");
inline constexpr IID IID_IQVNetDevSrcCtrl = platform::Guid("{E23A7679-1977-4D21-82A0-E82E5045729D}");
inline constexpr IID IID_IQVNetDevVideoProcAmp = platform::Guid("{4740071B-6911-4D43-9BC7-DB396DF609E7}");
inline constexpr IID IID_IQVNetDevPTZCtrl = platform::Guid("{3F7A7E2A-9F9E-437F-A26A-293F550C9E9A}");
inline constexpr IID IID_IQVNetDevDioCtrl = platform::Guid("{0C122BD9-EFBC-469A-BA52-86C4966BE186}");
inline constexpr IID IID_IQVNetDevBrandInfo = platform::Guid("{DECA3ADA-6589-4F99-A33B-D3371CBAF152}");
inline constexpr IID IID_IQVNetDevExtDataCallback = platform::Guid("{D43AC33B-9512-4A8B-8F05-48475AEB8DA2}");
inline constexpr IID IID_IQVNetDevDriverInfo = platform::Guid("{831A5CDF-ACC4-4811-8D3D-36739EB2B177}");
inline constexpr IID IID_IQVNetDevStreamProfile = platform::Guid("{9AE0D23F-DE4B-4BA8-AD3C-E5A71E85C60B}");
inline constexpr IID IID_IQVNetDevImaging = platform::Guid("{7FCBEAA3-933C-4838-98CB-06BB74AACD0F}");
inline constexpr IID IID_IQVNetDevAudioOut = platform::Guid("{88C71074-4A1A-479D-B58C-28916AAF656E}");
inline constexpr IID IID_IQVNetDevExtStatusCallback = platform::Guid("{8F43B2FA-55A8-47C1-BA47-4762CBC20FC9}");

// The driver class id every driver returns from GetDriverClassID.
inline constexpr CLSID CATID_QVNetDevDriver = platform::Guid("{69D6597B-F59C-4997-94D5-6F56A09566F9}");

inline constexpr ULONG kBrandInfoVersion = 20100511;
// Driver versions from which IDVRCreateIPCam methods 8 and 9 exist.
inline constexpr int kDriverVersionWithMac = 2012110100;

// Only the type of CreateIPCamChannelCreator's out argument; no object of it exists.
class IDVRLiveChannel;

class IDVRCreateIPCam : public IUnknown {
 public:
  virtual HRESULT SearchIPCam(int option, int* count) = 0;
  virtual HRESULT GetIPCamModelFromSearch(int index, char* model, char* address, int* port) = 0;
  virtual HRESULT GetSupportedIPCamModelCount(int* count) = 0;
  virtual HRESULT GetSupportedIPCamModel(int index, char* text) = 0;
  virtual HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) = 0;
  virtual HRESULT CreateIPCamChannelCreator(char* address, int port, char* user, char* password,
                                            bool flag, IDVRLiveChannel** out) = 0;
  virtual HRESULT GetIPCamCaps(int modelIndex, _tagIPCAM_SUPPORTED_CAPS* caps) = 0;
  virtual HRESULT GetIPCamModel(char* ipAddress, int port, char* user, char* password, char* model,
                                char* macAddress) = 0;
  virtual HRESULT GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port,
                                            char* macAddress) = 0;

 protected:
  ~IDVRCreateIPCam() = default;
};

// The callbacks and what a host may do inside them; every driver keeps this contract.
//
// Which thread: the data and status callbacks given to StartRecieve (and the extended ones set
// through IQVNetDevExtDataCallback and IQVNetDevExtStatusCallback) are called on a thread of the
// object, never on the host's calling thread: the base's video thread (frames, and the status
// code of a failed round), its audio thread (audio frames), a driver's own thread (a listener
// that reports status), or the RTSP client library's thread for a driver that streams through
// it. Calls on one thread are in order; calls on two threads of one object may overlap. The
// frame pointer is valid only until the callback returns.
//
// What a host may do inside one: call any method of the object, on any of its interfaces,
// including Release of its last reference. The object calls the host with no non-recursive lock
// of its own held, so such a call neither deadlocks nor waits for the callback's own return.
// Disconnect from inside a callback stops the object but does not wait for the calling thread,
// which ends once the callback returns; a last Release there leaves the destruction to a joiner
// thread of the driver library, which finishes it before the library is unloaded. After
// Disconnect returns on a thread that is not one of the object's, no callback comes any more.
//
// The record GetVideoParams returns is the object's live one: its codec and picture size change on
// the stream thread with the frames. A host that reads them while the stream runs goes through
// LoadVideoFormat or CopyVideoParams (netdev_types.h), as the object stores them atomically. The
// same holds for the record GetAudioParams returns (LoadAudioCodec, LoadAudioWave,
// CopyAudioParams), whose codec changes with the audio frames and whose format a driver's own
// thread may rewrite.
class IQVNetDevSrcCtrl : public IUnknown {
 public:
  virtual HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                          char* password, int streamNumber, CODEC_TYPE codec, char* model) = 0;
  virtual HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) = 0;
  virtual void Disconnect() = 0;
  virtual _tagVideoParams* GetVideoParams() = 0;
  virtual _tagAudioParams* GetAudioParams() = 0;
  virtual void SetAudio(int on) = 0;
  virtual int IsCamAlive() = 0;
  virtual void GetModelName(char* out) = 0;
  virtual int GetNumbsOfVideoPort() = 0;
  virtual HRESULT QueryStreamMode(int hostMode, int* driverMode) = 0;
  virtual HRESULT LoadRTSPClient(char* libraryPath) = 0;
  virtual HRESULT SetRTSPCommand(char* text) = 0;
  virtual HRESULT SetRTSPTransport(int transport) = 0;

 protected:
  ~IQVNetDevSrcCtrl() = default;
};

class IQVNetDevVideoProcAmp : public IUnknown {
 public:
  virtual HRESULT GetVideoProcRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) = 0;
  virtual HRESULT GetVideoProcAmp(LONG property, LONG* value) = 0;
  virtual HRESULT SetVideoProcAmp(LONG property, LONG value) = 0;

 protected:
  ~IQVNetDevVideoProcAmp() = default;
};

class IQVNetDevPTZCtrl : public IUnknown {
 public:
  virtual HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                              _tagPTZINFO* info) = 0;
  virtual void DeinitPTZCtrl() = 0;
  virtual int GetPortocalCounts() = 0;
  virtual void GetSupportedProtocal(int index, PTZ_PROTOCAL* out) = 0;
  virtual void PanLeft(bool start) = 0;
  virtual void PanRight(bool start) = 0;
  virtual void TiltUp(bool start) = 0;
  virtual void TiltDown(bool start) = 0;
  virtual void ZoomIn(bool start) = 0;
  virtual void ZoomOut(bool start) = 0;
  virtual void SetPreset(int preset) = 0;
  virtual void GotoPreset(int preset) = 0;
  virtual void IrisOpen(bool start) = 0;
  virtual void IrisClose(bool start) = 0;
  virtual void IrisAutoOn() = 0;
  virtual void IrisAutoOff() = 0;
  virtual void FocusFar(bool start) = 0;
  virtual void FocusNear(bool start) = 0;
  virtual void FocusAutoOn() = 0;
  virtual void FocusAutoOff() = 0;
  virtual void AutopanStart() = 0;
  virtual void AutopanStop() = 0;
  virtual void Reset() = 0;
  virtual void CustomCommand(int code, char* text) = 0;
  virtual void OSDMenu() = 0;
  virtual void OSDEnter() = 0;
  virtual void SetPanSpeed(int speed) = 0;
  virtual void SetTiltSpeed(int speed) = 0;
  virtual void SetAutopanP1() = 0;
  virtual void SetAutopanP2() = 0;

 protected:
  ~IQVNetDevPTZCtrl() = default;
};

class IQVNetDevDioCtrl : public IUnknown {
 public:
  virtual HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) = 0;
  virtual void DeinitDioCtrl() = 0;
  virtual HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) = 0;
  virtual HRESULT GetDiStatus(int port, int* state) = 0;
  virtual HRESULT GetDoStatus(int port, int* state) = 0;
  virtual HRESULT SetDoStatus(int port, int state) = 0;
  virtual ULONG GetAlarmMode() = 0;
  virtual HRESULT SetAlarmInterval(ULONG interval) = 0;

 protected:
  ~IQVNetDevDioCtrl() = default;
};

class IQVNetDevBrandInfo : public IUnknown {
 public:
  virtual ULONG GetVersion() = 0;
  virtual int GetBrandCount() = 0;
  // Writes into the caller's buffer *names an empty string, then the brand names joined by ",".
  virtual HRESULT GetBrandNames(char** names) = 0;

 protected:
  ~IQVNetDevBrandInfo() = default;
};

class IQVNetDevExtDataCallback : public IUnknown {
 public:
  virtual HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) = 0;

 protected:
  ~IQVNetDevExtDataCallback() = default;
};

class IQVNetDevDriverInfo : public IUnknown {
 public:
  virtual GUID GetDriverClassID() = 0;
  virtual GUID GetDriverID() = 0;
  virtual HRESULT GetDriverName(char* out) = 0;
  virtual int GetDriverVersion() = 0;

 protected:
  ~IQVNetDevDriverInfo() = default;
};

class IQVNetDevStreamProfile : public IUnknown {
 public:
  virtual HRESULT InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password,
                                  char* model) = 0;
  virtual HRESULT DeinitProfileCtrl() = 0;
  virtual HRESULT LoadProfiles() = 0;
  virtual HRESULT GetCountOfProfiles(int* count) = 0;
  virtual HRESULT GetProfileNameSize(int index, int* size) = 0;
  virtual HRESULT GetProfileName(int index, char* buffer, int size) = 0;
  virtual HRESULT Reserved1() = 0;
  virtual HRESULT GetProfileSettingsSize(int index, int* size) = 0;
  virtual HRESULT GetProfileSettings(int index, char* buffer, int size) = 0;
  virtual HRESULT GetProfileCodecCapSize(int index, int* size) = 0;
  virtual HRESULT GetProfileCodecCap(int index, char* buffer, int size) = 0;
  virtual HRESULT GetProfileCapSize(int index, const char* codec, int* size) = 0;
  virtual HRESULT GetProfileCap(int index, const char* codec, char* buffer, int size) = 0;
  virtual HRESULT SetProfileSettings(int index, char* settings) = 0;

 protected:
  ~IQVNetDevStreamProfile() = default;
};

class IQVNetDevImaging : public IUnknown {
 public:
  virtual HRESULT GetImagingOptions(_tagImagingOptions* options) = 0;
  virtual HRESULT GetImagingSettings(_tagImagingSettings* settings) = 0;
  virtual HRESULT SetImagingSettings(const _tagImagingSettings* settings) = 0;

 protected:
  ~IQVNetDevImaging() = default;
};

class IQVNetDevAudioOut : public IUnknown {
 public:
  virtual HRESULT EnableAudioOut(BOOL on) = 0;
  virtual HRESULT SendAudioOut(LONG length, char* data) = 0;
  // The format is owned by the driver and stays valid while the device lives.
  virtual HRESULT GetAudioOutFormat(AM_MEDIA_TYPE** out) = 0;

 protected:
  ~IQVNetDevAudioOut() = default;
};

class IQVNetDevExtStatusCallback : public IUnknown {
 public:
  virtual HRESULT SetExtStatusCallback(PFN_EXT_STATUS_CALLBACK callback) = 0;

 protected:
  ~IQVNetDevExtStatusCallback() = default;
};

// The exported factory of every driver library but proxy_cam.
using PFN_CREATE = HRESULT (*)(REFIID iid, void** out);
