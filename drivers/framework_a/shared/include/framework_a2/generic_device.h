// The framework's second version: the INI-driven class of generation A with the stream-URL
// choice, CGI-only PTZ and request rules of this build, over an ONVIF class that is either this
// build's (no relays, inputs or events; generation B's SOAP exchange) or generation A's own.
#pragma once

#include <string>

#include "framework_a/generic_device.h"

namespace fwa2 {

class CGenericCamDevice : public ::CGenericCamDevice {
 public:
  // The build's row (builds::kSecondVersion or builds::kSecondVersionOnGenerationA) says which
  // ONVIF class the generic class stands on.
  explicit CGenericCamDevice(const BuildOptions& build = builds::kSecondVersion);

  OnvifClass Onvif() const { return Options().onvifClass; }

  // ---- IQVNetDevSrcCtrl ----
  // ONVIF streams start without a digital-I/O thread in this build's ONVIF class.
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;

  // ---- IQVNetDevDioCtrl: CNetDevice's in this build's ONVIF class ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override;
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override;
  HRESULT SetAlarmInterval(ULONG interval) override;

  // ---- IQVNetDevStreamProfile ----
  HRESULT SetProfileSettings(int, char*) override { return E_NOTIMPL; }

  // ---- ONVIF class of this build ----
  int QueryCapabilities() override;
  std::string SendSoapRequest(const char* ip, int port, const char* user, const char* password, const char* path,
                              const std::string& request, const std::string& label, int useSecurity,
                              int useWsAddressing, int* status = nullptr) override;
  onvif::SoapExchange ExchangeSoap(const char* ip, int port, const std::string& bytes) override;

  // ---- CGI requests of this build ----
  using ::CGenericCamDevice::CgiRequest;
  // One request (path cut at 1024 characters); the reply, cut to size - 1 characters, into reply.
  HRESULT CgiRequest(const char* host, int port, const char* user, const char* password, const char* path,
                     char* reply, int size);
};

}  // namespace fwa2

namespace fwa2 {

// The drivers of this build report every stream they open as H.264 without decoder data.
inline void ReportStreamAsH264(_tagVideoParams* video) {
  if (!video) return;
  StoreVideoCodec(*video, CODEC_H264);
  StoreVideoExtraDataLen(*video, 0);
}

}  // namespace fwa2
