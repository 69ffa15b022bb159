// bosch_cam: framework B's INI-driven class in the build this driver carries. The camera answers
// most questions over the description file's CGI keys; the image values and, during
// identification, the model name, the MAC address and the RTSP port come from its RCP requests
// ("rcp.xml" with a command number, a data type and a direction).
#pragma once

#include <string>
#include <string_view>

#include "framework_b/generic_device.h"

namespace bosch {

inline constexpr GUID kBoschDriverId = platform::Guid("{21557028-3F46-4CB9-BAFF-4AF8F2FFB6FA}");
inline constexpr int kBoschDriverVersion = 2012110101;
// The brand wherever the generic class would say "Generic".
inline constexpr char kBrandLiteral[] = "Bosch";

// The RCP requests the driver sends, byte for byte.
namespace rcp {
inline constexpr char kModelName[] = "rcp.xml?command=0x097c&type=P_STRING&direction=READ&num=1";
inline constexpr char kMacAddress[] = "rcp.xml?command=0x00bc&type=P_OCTET&direction=READ&num=1";
inline constexpr char kRtspPort[] = "rcp.xml?command=0x0a63&type=T_DWORD&direction=READ&num=1&idstring=selRTSP";
inline constexpr char kReadBrightness[] =
    "rcp.xml?command=0x092a&type=T_OCTET&direction=READ&num=1&idstring=input_brightness";
inline constexpr char kReadContrast[] =
    "rcp.xml?command=0x092b&type=T_OCTET&direction=READ&num=1&idstring=input_contrast";
inline constexpr char kReadSaturation[] =
    "rcp.xml?command=0x092c&type=T_OCTET&direction=READ&num=1&idstring=input_saturation";
inline constexpr char kWriteBrightness[] =
    "rcp.xml?command=0x092a&type=T_OCTET&direction=WRITE&num=1&idstring=input_brightness&payload=%d";
inline constexpr char kWriteContrast[] =
    "rcp.xml?command=0x092b&type=T_OCTET&direction=WRITE&num=1&idstring=input_contrast&payload=%d";
inline constexpr char kWriteSaturation[] =
    "rcp.xml?command=0x092c&type=T_OCTET&direction=WRITE&num=1&idstring=input_saturation&payload=%d";
inline constexpr char kTagDec[] = "<dec";
inline constexpr char kTagStr[] = "<str";

// Only this much of a reply is looked at.
inline constexpr size_t kReplyExamined = 1023;

// The value of an RCP reply: in its first 1023 characters, after the first "sessionid", the first
// tag, then the first ">", up to the next "<" unchanged (without a "<": the first word). False when
// "sessionid", the tag or the ">" is missing.
bool ParseReply(std::string_view reply, const char* tag, std::string* value);
// The decimal value of a reply text (leading blanks skipped, sign allowed; 0 without digits).
long DecimalValue(const std::string& text);

}  // namespace rcp

class CBoschDevice : public fwb::CGenericCamDevice {
 public:
  // The build this driver carries (pinned by the table test of the builds): the framework's 2012
  // build under this driver's brand literal, but with the later builds' SOAP exchange. The 2012
  // build knew only HTTP Basic, so its ONVIF models could not log in to a camera that asks for a
  // WS-Security UsernameToken; its requests are now signed as every framework-B driver's are (the
  // camera's time asked first, the add-on's token, Basic again after a refusal).
  static constexpr BuildOptions kBuild = [] {
    BuildOptions build = builds::FrameworkB2012(kBrandLiteral);
    build.basicSoapOnly = false;
    return build;
  }();

  CBoschDevice();

  GUID GetDriverID() override { return kBoschDriverId; }
  int GetDriverVersion() override { return kBoschDriverVersion; }

  // An RCP read: the request (Basic, then one Digest answer), status 200, then rcp::ParseReply of
  // the tag into out. S_OK, else E_FAIL.
  HRESULT ReadRcpValue(const char* host, int port, const char* user, const char* password, const char* request,
                       const char* tag, std::string* out);
  // format with value put into its one "%d", sent; the reply (when reply is given) into reply.
  // S_OK on status 200, else E_FAIL.
  HRESULT CgiRequestFormatted(const char* host, int port, const char* user, const char* password, const char* format,
                              int value, char* reply, int size);

  // Slots 7-9: image.method "ONVIF" by the ONVIF layer; else the description file's ranges and
  // the RCP values of brightness, contrast and saturation (hue has none).
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  // The brand over CGI (or ONVIF), then model name, MAC address and RTSP port over RCP.
  HRESULT GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) override;

  // Audio, and no PTZ or digital I/O for any model: no key of this build turns PTZ on.
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;

  // Points the object at other description files (tests), read as construction reads them.
  void SetDescriptionFiles(const std::string& iniPath, const std::string& incPath);

 private:
  // What this build reads differently from the description files at construction.
  void ApplyBuildValues();
};

}  // namespace bosch
