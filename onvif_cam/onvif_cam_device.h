// The device object of onvif_cam: the framework's ONVIF device class with an extended status
// callback, the SOAP transport that answers one HTTP 401 with Basic or Digest and reports every
// foreground outcome to the host, the request and text logs, the search rules of onvif_cam, the
// media2 service and the profile list with renamed repeated names.
#pragma once

#include <mutex>
#include <string>

#include "framework_a/onvif_device.h"
#include "onvif_cam_msgs.h"

namespace onvifcam {

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusUnauthorized = 91;
inline constexpr int kStatusRequestFailed = 92;
inline constexpr int kStatusNotFound = 96;

class COnvifDevice : public ::COnvifDevice, public IQVNetDevExtStatusCallback {
 public:
  COnvifDevice();
  ~COnvifDevice() override;

  DECLARE_IUNKNOWN
  // IQVNetDevExtStatusCallback besides the framework's interfaces.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // Audio from [ONVIF] Model<index>Audio of the host's VUDEZIdiDudazu.ini (default 1), PTZ 1,
  // digital I/O m_bDioSupported.
  HRESULT GetIPCamCaps(int index, _tagIPCAM_SUPPORTED_CAPS* caps) override;
  // Stores the callback and reports at once (code 0) whether the device has pull-point events.
  HRESULT SetExtStatusCallback(PFN_EXT_STATUS_CALLBACK callback) override;

  // option: the search time in milliseconds (one probe a second).
  HRESULT SearchIPCam(int option, int* count) override;
  // True when the manufacturer begins with an entry (any case) of the comma-separated list
  // [brand] exclude_device_from_request_on_search of onvif_cam.ini (default "Hikvision"). An
  // empty entry matches every manufacturer.
  bool IsDeviceExcludedFromSearchRequest(const char* manufacturer);

  // ---- transport ----
  using ::COnvifDevice::PostSoapRequest;
  using ::COnvifDevice::SendSoapToDevice;
  // The framework's calls are foreground requests.
  std::string SendSoapRequest(const char* ip, int port, const char* user, const char* password, const char* path,
                              const std::string& request, const std::string& label, int useSecurity,
                              int useWsAddressing) override {
    return SendSoapRequest(ip, port, user, password, path, request, label, useSecurity, useWsAddressing, nullptr, 1,
                           0);
  }
  // The add-on (under m_csSoap), WS-Addressing, one POST; a 401 is answered once with Basic or
  // Digest authorization. *status (when given) gets the final HTTP status. With reportStatus the
  // final outcome goes to the host (ReportHttpStatus) and the request log is onvif_cam.log, else
  // onvif_camP.log and nothing is reported. waitSeconds lengthens the wait for the reply.
  std::string SendSoapRequest(const char* ip, int port, const char* user, const char* password, const char* path,
                              const std::string& request, const std::string& label, int useSecurity,
                              int useWsAddressing, int* status, int reportStatus, int waitSeconds);
  std::string SendSoapToDevice(const char* path, const std::string& request, const std::string& label, int useSecurity,
                               int useWsAddressing, int* status, int reportStatus, int waitSeconds);
  // One exchange: its log record and, with reportStatus, its report to the host. *challenge gets
  // the WWW-Authenticate value of a 401.
  std::string PostSoapRequest(const char* ip, int port, const std::string& extraHeader, const char* path,
                              const std::string& request, const std::string& label, int* status,
                              std::string* challenge, int reportStatus, int waitSeconds);
  // "Authorization: Basic ..." when the challenge holds "Basic"; false otherwise.
  static bool BuildBasicAuthHeader(const char* user, const char* password, const std::string& challenge,
                                   std::string* header);
  // "Authorization: Digest ..." (RFC 7616 form, qop auth, nc 00000001) for method 1 GET, 2 POST,
  // other PUT and uri "/" + path; false without a usable Digest challenge with realm and nonce.
  static bool BuildDigestAuthHeader(const char* user, const char* password, const char* path, int method,
                                    const std::string& challenge, std::string* header,
                                    const std::string& cnonce = std::string());
  // label " Error\tHttpCode: " status [ "\n" fault description or reply ] when the status is not
  // 200 or the reply holds a SOAP Fault; "" otherwise.
  static std::string BuildHttpErrorMessage(const std::string& label, int status, const std::string& reply);
  // Code 0 (silent or 200), 91 (401; 400 with NotAuthorized), 96 (404), else 92, to the extended
  // status callback with the message, else to the plain one; the code when neither is set.
  int ReportHttpStatus(int status, const std::string& message, int silent);
  void WriteSoapLog(const char* ip, int port, const std::string& label, int httpCode, const std::string& response,
                    int reportStatus);
  // One line per non-empty piece of text between line ends, stamped with local time and camera id,
  // into the text log of the host folder (secrets masked).
  void WriteTextLog(const std::string& text);
  std::string TextLogPath(bool older = false) const;

  // ---- connection and streaming ----
  void SyncDeviceTime() override;
  void StoreDeviceTime(const std::string& reply);
  int QueryCapabilities() override;
  void FetchProfiles() override;
  int GetStreamUriFor(const char* token, int transport, std::string* uri) override;
  void OnStreamOpened() override { ReportEventSupport(); }
  static const char* GetTransportName(int transport, int mediaVersion);
  void ReportEventSupport();
  std::string BuildSetImagingRequest(const char* token, const _tagImagingSettings* settings) override {
    return onvifcam::BuildSetImagingSettingsRequest(token, settings);
  }

  // ---- stream profiles ----
  HRESULT InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password, char* model) override;
  HRESULT LoadProfiles() override;
  HRESULT GetProfileNameSize(int index, int* size) override;
  HRESULT GetProfileName(int index, char* buffer, int size) override;
  HRESULT GetProfileCodecCapSize(int index, int* size) override;
  HRESULT GetProfileCodecCap(int index, char* buffer, int size) override;
  // The record at index; NULL outside the list. Call with m_csProfiles held.
  ::COnvifProfile* GetProfileAt(int index);
  // Moves the records to the end of m_Profiles; a Name already in the list gets "Ch<n>_" (n from
  // the first digits of the source token, counted from the first record's) or "<token>_" in front.
  void AppendProfiles(ProfileList* list);

  // ---- seams ----
  void SetOnvifIniPath(const std::string& path) { m_szOnvifIniPath = path; }
  void SetHostIniPaths(const std::string& hostIni, const std::string& settingIni);

  std::string m_szOnvifIniPath;
  std::string m_szHostIniPath;
  std::string m_szSettingIniPath;
  // Around each add-on call and each write of the device time.
  std::mutex m_csSoap;
  int m_bWSPullPointSupport = 0;
  std::string m_bstrMedia2Path;
  std::atomic<PFN_EXT_STATUS_CALLBACK> m_pfnExtStatus{nullptr};
  uint8_t m_bEventLog = 0;

 private:
  struct Outcome {
    std::string reply;    // the body
    std::string text;     // the body, else the last head line read (status line or challenge)
    std::string challenge;
    int status = 0;
  };
  Outcome Exchange(const char* ip, int port, const std::string& extraHeader, const char* path,
                   const std::string& request, const std::string& label, int reportStatus, int waitSeconds);
  void Report(const std::string& label, const Outcome& o);
};

}  // namespace onvifcam
