// The INI-driven device class of framework B. The description files beside the driver library
// (".ini", optionally ".inc") describe the cameras model by model; connection, the choice of the
// stream path and the RTSP clients are this generation's own, while the key vocabulary, the model
// names and the CGI requests are the first generation's, inherited unchanged. The CGI PTZ worker
// is the first generation's too (generic::CgiPtzWorker, under the build's rules); this class posts
// its own action codes (generic::PtzAction) to it and never hands PTZ to ONVIF. A feature whose
// method key reads "ONVIF" goes to this generation's ONVIF layer.
//
// The RTSP clients of both paths call the host through the ONVIF layer's relays (see there why).
//
// What a leaf (a driver's device class) overrides: BuildPTZCommand and GetPTZCapabilities (its
// PTZ requests and ranges), AfterConnect, StartRecieve and Disconnect around its own streams
// (calling these first or last), SearchIPCam, the image slots (GetVideoProc*Impl), GetIPCamModel,
// LoadProfiles, RequestObjectStop and StopObjectThreads for threads of its own (calling these),
// ReadStreamUrlKey / ReadSubstreamUrlKey and RegisterModel where its description files differ.
// What it may read: the model section (ModelSection, FindIniString and the Get*Int/String
// readers, on any thread), the login and address Connect stored (on the host's thread), the PTZ
// worker's values (PtzWorker().Values(), on the worker's thread inside BuildPTZCommand), and the
// CGI requests of generic_features.cc. BuildPTZCommand runs on the PTZ worker's thread: what it
// reads of the leaf is written before InitPTZCtrl, is atomic, or is that thread's alone.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "framework_a/generic_device.h"
#include "framework_b/cgi_request.h"
#include "framework_b/onvif_device.h"

namespace fwb {

extern template class OnvifLayer<::CGenericCamDevice>;

class CGenericCamDevice : public OnvifLayer<::CGenericCamDevice> {
 public:
  // This generation's ONVIF class (the layer) and the first generation's INI class.
  using Onvif = OnvifLayer<::CGenericCamDevice>;
  using GenA = ::CGenericCamDevice;
  // The ONVIF class's profile slots that the layer leaves as they are (the INI class overrides
  // them, so they are named through the first generation's ONVIF class).
  using OnvifSlots = ::COnvifDevice;

  explicit CGenericCamDevice(const BuildOptions& options = builds::kFrameworkB2015);
  ~CGenericCamDevice() override;

  // ---- primary ----
  // The stream of the model section: ONVIF by the layer, else the INI path (see the source).
  HRESULT AfterConnect() override;
  // Slots 15 and 16: the CGI PTZ of the model section.
  HRESULT GetPTZCapabilities(_tagPTZINFO* info) override;
  int BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) override;

  // ---- IDVRCreateIPCam ----
  // search.method "ONVIF": the layer's WS-Discovery with the default login (E_FAIL in the 2012
  // build, count untouched), else the INI search.
  HRESULT SearchIPCam(int option, int* count) override;
  HRESULT CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) override;

  // ---- IQVNetDevSrcCtrl ----
  // The stream, profile and codec of the model text, the model section and the login; then the
  // base device's Connect, or the layer's when the stream or image method is "ONVIF".
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  void StopStreamClients() override;
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;
  // The PTZ worker's requests are cut and its stop thread ends too.
  void RequestObjectStop() override;
  // The INI path's clients and the PTZ worker too.
  void StopObjectThreads() override;

  // ---- streams ----
  // What the rtsp_use_control_path and rtsp_use_port options of the URL keys read during one
  // AfterConnect left: each is written only by a key that carries the option.
  struct UrlOptions {
    std::string controlPath;  // template of rtsp_use_control_path
    int portIndex = 0;        // N of rtsp_use_port(N), 0 when none
  };
  // The value of key in the model section into path, its leading options taken into options.
  // Returns the length of the value as read (before the options were removed).
  virtual int ReadStreamUrlKey(const std::string& key, std::string* path, UrlOptions* options);
  // key, or "key.<entry>" of the first resolution entry whose "<codec> <entry>" (the entry alone
  // without a codec) equals the stream name exactly, read as ReadStreamUrlKey does.
  virtual void ReadSubstreamUrlKey(const std::string& key, const std::string& codec, const std::string& stream,
                                   std::string* path, UrlOptions* options);
  // The RTSP port of rtsp_use_port(N), else m_nRtspPort.
  int StreamPort(const UrlOptions& options);
  // Opens "rtsp://<address>:<m_nRtspPort>/<path>" on the main (the second) client with the host's
  // context and the transport the host set; the client's Open result. For leaves.
  HRESULT OpenRtspClient(const std::string& path);
  HRESULT OpenSecondRtspClient(const std::string& path);

  // 1 when the current model section streams by ONVIF.
  int StreamIsOnvif() const { return IsOnvifMethod(ModelSection().c_str(), "stream.method"); }
  // 1 when the stream of the last connection goes by the ONVIF layer. A PTZ set-up may move the
  // model section since, but the stream that runs is still the one Connect opened.
  int StreamsByOnvif() const {
    const int connected = m_nConnectedByOnvif.load();
    return connected >= 0 ? connected : StreamIsOnvif();
  }
  // Points the object at other description files (tests), read as construction reads them.
  void SetDescriptionFiles(const std::string& iniPath, const std::string& incPath);

  // Longest URL handed to a client (the host's URL text holds 1024 characters with its NUL).
  static constexpr size_t kMaxUrl = 1023;

  // ---- CGI properties, image adjustment, detection, search (generic_features.cc) ----
  // This generation's CGI requests (the [brand] authorization template, Basic then one Digest
  // answer, E_FAIL for a missing key or a status other than 200, quotes kept in values).
  HRESULT GetCgiProperty(const char* host, int port, const char* user, const char* password,
                         const std::string& section, const std::string& key, const std::string& nameKey,
                         const std::string& startKey, const std::string& endKey, char* out, int size);
  // The same with the name keys key + ".name", ".start_delimiter", ".end_delimiter".
  HRESULT GetCgiProperty(const char* host, int port, const char* user, const char* password,
                         const std::string& section, const std::string& key, std::string* out);
  HRESULT SetCgiProperty(const char* host, int port, const char* user, const char* password,
                         const std::string& section, const std::string& key, int value, char* reply, int size);
  HRESULT SetCgiProperty(const char* host, int port, const char* user, const char* password,
                         const std::string& section, const std::string& key, int value, std::string* reply);
  HRESULT CgiRequest(const char* host, int port, const char* user, const char* password, const std::string& request,
                     char* reply, int size);
  HRESULT CgiRequest(const char* host, int port, const char* user, const char* password, const std::string& request,
                     std::string* reply, int replySize = generic::kCgiReplySize);
  HRESULT CgiRequestCopy(const char* host, int port, const char* user, const char* password,
                         const std::string& request, char* reply, int size) {
    return CgiRequest(host, port, user, password, request, reply, size);
  }
  HRESULT CgiGetValue(const char* host, int port, const char* user, const char* password, const std::string& request,
                      const char* pattern, const char* pattern2, const char* endPattern, char* out, int size);
  HRESULT CgiGetValue(const char* host, int port, const char* user, const char* password, const std::string& request,
                      const char* pattern, const char* pattern2, const char* endPattern, std::string* out);
  // Slots 7-9: image.method "ONVIF" by the layer, else the model section's keys.
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  // detect.method "ONVIF" by the layer, else the brand and model properties; the MAC address and
  // the RTSP port of the model section.
  HRESULT GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) override;

  // The host and port of a lower-cased presentation URL after its "http://": the host up to ":",
  // "/" or the end (63 characters); the number after ":" (80 without one). False without "http://"
  // or without a host.
  static bool ParsePresentationUrl(const std::string& lowered, std::string* host, int* port);

  // What the UPnP seeker told of one device; nullopt where a query failed.
  struct UpnpRecord {
    std::optional<std::string> manufacturer, model, presentationUrl;
  };
  // One listed camera of the search: "<brand> - <model>", host, port.
  struct SearchEntry {
    std::string text, host;
    int port = 80;
  };
  // The entry of one device for the INI search, nullopt when it is skipped: a failed query, a
  // manufacturer (after its alias) without maker (lower case), a model the white brand or the
  // exclude list refuses, a presentation URL without a host, a model the ".inc" does not map.
  // partial: model_name.partial_match. In the 2012 build the model keeps 31 characters and the
  // text 63.
  std::optional<SearchEntry> UpnpSearchEntry(const UpnpRecord& record, const std::string& maker, int partial);

  // ---- CGI PTZ (generic_features.cc) ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override { PtzWorker().Stop(); }
  void PanLeft(bool) override { PtzWorker().PostMove(generic::PTZ_ACTION_PAN_LEFT); }
  void PanRight(bool) override { PtzWorker().PostMove(generic::PTZ_ACTION_PAN_RIGHT); }
  void TiltUp(bool) override { PtzWorker().PostMove(generic::PTZ_ACTION_TILT_UP); }
  void TiltDown(bool) override { PtzWorker().PostMove(generic::PTZ_ACTION_TILT_DOWN); }
  void ZoomIn(bool) override { PtzWorker().PostMove(generic::PTZ_ACTION_ZOOM_IN); }
  void ZoomOut(bool) override { PtzWorker().PostMove(generic::PTZ_ACTION_ZOOM_OUT); }
  void SetPreset(int preset) override { PtzWorker().PostAlways(generic::PTZ_ACTION_SET_PRESET, preset); }
  void GotoPreset(int preset) override { PtzWorker().PostAlways(generic::PTZ_ACTION_GOTO_PRESET, preset); }
  void FocusNear(bool) override { PtzWorker().PostMove(generic::PTZ_ACTION_FOCUS_NEAR); }
  void FocusFar(bool) override { PtzWorker().PostMove(generic::PTZ_ACTION_FOCUS_FAR); }
  void FocusAutoOn() override { PtzWorker().PostMove(generic::PTZ_ACTION_FOCUS_AUTO, 1); }
  void FocusAutoOff() override { PtzWorker().PostMove(generic::PTZ_ACTION_FOCUS_AUTO, 0); }
  void IrisOpen(bool) override { PtzWorker().PostMove(generic::PTZ_ACTION_IRIS_OPEN); }
  void IrisClose(bool) override { PtzWorker().PostMove(generic::PTZ_ACTION_IRIS_CLOSE); }
  void IrisAutoOn() override { PtzWorker().PostMove(generic::PTZ_ACTION_IRIS_AUTO, 1); }
  void IrisAutoOff() override { PtzWorker().PostMove(generic::PTZ_ACTION_IRIS_AUTO, 0); }
  void AutopanStart() override { PtzWorker().PostAlways(generic::PTZ_ACTION_AUTOPAN_START); }
  void AutopanStop() override { PtzWorker().PostAlways(generic::PTZ_ACTION_AUTOPAN_STOP); }
  void Reset() override { PtzWorker().PostAlways(generic::PTZ_ACTION_RESET); }
  void SetPanSpeed(int speed) override { PtzWorker().SetPanSpeed(speed, generic::PTZ_ACTION_PAN_SPEED); }
  void SetTiltSpeed(int speed) override { PtzWorker().SetTiltSpeed(speed, generic::PTZ_ACTION_TILT_SPEED); }

  // ---- stream profiles from the model section (generic_features.cc) ----
  // A build without INI profiles (BuildOptions::iniProfiles) keeps the login as given, takes the
  // model index of the whole model text and reads only that model's profile marks.
  HRESULT InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password, char* model) override;
  HRESULT LoadProfiles() override;
  // In a build without INI profiles the second argument is a number and is never read.
  HRESULT GetProfileCapSize(int index, const char* codec, int* size) override;
  HRESULT GetProfileCap(int index, const char* codec, char* buffer, int size) override;
  // The first generation's slots, or, in a build without INI profiles, the ONVIF layer's for an
  // ONVIF model and an empty list for any other.
  HRESULT GetCountOfProfiles(int* count) override;
  HRESULT GetProfileNameSize(int index, int* size) override;
  HRESULT GetProfileName(int index, char* buffer, int size) override;
  HRESULT GetProfileSettingsSize(int index, int* size) override;
  HRESULT GetProfileSettings(int index, char* buffer, int size) override;
  HRESULT GetProfileCodecCapSize(int index, int* size) override;
  HRESULT GetProfileCodecCap(int index, char* buffer, int size) override;
  HRESULT SetProfileSettings(int index, char* settings) override;
  // 1 when the profile slots go to the ONVIF layer: as InitProfileCtrl found it, or, in a build
  // without INI profiles, as the profile model's section says at the time of the call.
  bool ProfilesOnvif() const;
  // The capability mask of the option ranges for a codec name (the quality line may be MJPEG's only).
  int RangeMask(const char* codec) const;
  // The resolution entries of [resolution] (or [substream]).
  std::vector<std::string> ResolutionEntries() const;

 protected:
  HRESULT ConnectOnvif(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                       int streamNumber, CODEC_TYPE codec, char* model) override;
  // Construction's reading of the description files that this generation does differently.
  void ReadGenerationValues();
  // The URL "rtsp://<address>:<port>[/<path>]" or nullopt when it would not fit kMaxUrl.
  std::optional<std::string> StreamUrl(int port, const std::string& path, bool withPath) const;
  // Steps of AfterConnect that a leaf with a set-up of its own reuses. The path the URL keys of
  // the model section give the connected model text: a named codec's key, else the profile,
  // stream and default rules. exclusive (the older builds): a named codec's key alone decides,
  // even empty, and the stream rule reads no rtsp_url_<N> keys.
  struct StreamPath {
    std::string path;
    std::string controlPath;  // the control-path template filled with the index
    UrlOptions options;
    bool refused = false;  // a template held another conversion than its one integer
  };
  StreamPath ChooseStreamPath(bool exclusive);
  // The second client on rtsp.url.audio (when audio is on) and then the main one on url, with the
  // relays' context and httpPort as the clients' third argument; the main client's Open result.
  // Both clients must exist.
  int OpenIniClients(const std::string& url, UrlOptions options, int transport, int httpPort);
  // The INI path's part of StartRecieve and SetExtDataCallback: the clients through the relays
  // (nothing while the base streams by its threads; E_POINTER for a missing client).
  HRESULT StartIniClients(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status);
  HRESULT SetIniExtDataCallback(PFN_EXT_DATA_CALLBACK callback);
  // The model section's firmware warning, shown at most once per object.
  void CheckFirmware(const std::string& section);
  // The INI search over the base's UPnP seeker.
  HRESULT SearchByUPnP(int* count);
  // "<model>(<codec> <entry>)" for each resolution entry the codec key has.
  void RegisterModel(const std::string& section, const std::string& entry, const std::string& urlKey,
                     const std::string& codecWord) override;
  fwb::CgiTarget CgiTargetFor(const char* host, int port, const char* user, const char* password);

 private:
  // The stream path AfterConnect chose; -1 before the first connection.
  std::atomic<int> m_nConnectedByOnvif{-1};
};

}  // namespace fwb
