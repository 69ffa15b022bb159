// The INI-driven device class of framework B. The description files beside the driver library
// (".ini", optionally ".inc") describe the cameras model by model; connection, the choice of the
// stream path and the RTSP clients are this generation's own, while the key vocabulary, the model
// names, the CGI requests and the PTZ worker are the first generation's, inherited unchanged. A
// feature whose method key reads "ONVIF" goes to this generation's ONVIF layer.
//
// The RTSP clients of the INI path get the host's context and callbacks themselves, so frames go
// from the client straight to the host; only the ONVIF path forwards.
#pragma once

#include <string>

#include "framework_a/generic_device.h"
#include "framework_b/onvif_device.h"

namespace fwb {

extern template class OnvifLayer<::CGenericCamDevice>;

class CGenericCamDevice : public OnvifLayer<::CGenericCamDevice> {
 public:
  // This generation's ONVIF class (the layer) and the first generation's INI class.
  using Onvif = OnvifLayer<::CGenericCamDevice>;
  using GenA = ::CGenericCamDevice;

  explicit CGenericCamDevice(BuildOptions options = {});
  ~CGenericCamDevice() override;

  // ---- primary ----
  // The stream of the model section: ONVIF by the layer, else the INI path (see the source).
  HRESULT AfterConnect() override;
  // Slots 15 and 16: the CGI PTZ of the model section.
  HRESULT GetPTZCapabilities(_tagPTZINFO* info) override;
  int BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) override;

  // ---- IDVRCreateIPCam ----
  // search.method "ONVIF": the layer's WS-Discovery with the default login, else the INI search.
  HRESULT SearchIPCam(int option, int* count) override;
  HRESULT CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) override;

  // ---- IQVNetDevSrcCtrl ----
  // The stream, profile and codec of the model text, the model section and the login; then the
  // base device's Connect, or the layer's when the stream or image method is "ONVIF".
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;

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
  // Points the object at other description files (tests), read as construction reads them.
  void SetDescriptionFiles(const std::string& iniPath, const std::string& incPath);

  // Longest URL handed to a client (the host's URL text holds 1024 characters with its NUL).
  static constexpr size_t kMaxUrl = 1023;

 protected:
  HRESULT ConnectOnvif(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                       int streamNumber, CODEC_TYPE codec, char* model) override;
  // Construction's reading of the description files that this generation does differently.
  void ReadGenerationValues();
  // The URL "rtsp://<address>:<port>[/<path>]" or nullopt when it would not fit kMaxUrl.
  std::optional<std::string> StreamUrl(int port, const std::string& path, bool withPath) const;
};

}  // namespace fwb
