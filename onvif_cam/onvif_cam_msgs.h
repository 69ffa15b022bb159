// The SOAP messages onvif_cam has beyond the framework's: number texts with two decimals, the
// readable SOAP Fault, GetServices and single capability flags, and the media2 profile and stream
// URI messages with the larger profile record. Builders return the request text; parsers read a
// reply text (absent values leave the defaults).
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>

#include <memory>
#include <vector>

#include "framework_a/onvif_media_msgs.h"
#include "framework_a/onvif_ptz_io_msgs.h"
#include "framework_a/onvif_xml.h"

namespace onvifcam {

inline constexpr const char* kNsMedia2 = "http://www.onvif.org/ver20/media/wsdl";

// onvif_cam's media profile: the framework's record with more of the video encoder configuration.
// m_bstrName is always set ("" when the profile has no Name).
struct COnvifProfile : ::COnvifProfile {
  COnvifProfile() { m_bstrName = std::string(); }
  int m_nUseCount = 1;
  double m_dQuality = 0.0;
  double m_dFrameRateLimit = 0.0;
  int m_nEncodingInterval = 1;
  int m_nBitrateLimit = 0;
  int m_nGovLength = 0;
  bool m_bConstantBitRate = false;
  std::string m_bstrEncoderProfile;
  std::string m_bstrMulticastType;
  std::string m_bstrMulticastIPv4;
  std::string m_bstrMulticastIPv6;
  int m_nMulticastPort = 0;
  int m_nMulticastTTL = 0;
  int m_bMulticastAutoStart = 0;
  std::string m_bstrSessionTimeout;
};

// "%.2f" of the value, or "%d" of the value truncated toward zero when that text ends in ".00"
// (2.5 -> "2.50", 50.0 -> "50", 2.999 -> "2"). Heap text the caller frees with free(); NULL when
// memory runs out.
char* FormatFloatAlloc(double value);
std::string FormatFloat(double value);
xmlNode* XmlAppendFloatElement(onvif::XmlDoc& doc, xmlNode* parent, const char* name, double value,
                               const char* attrName = nullptr, const char* attrValue = nullptr);
const char* GetBitrateControlName(bool constantBitRate);
// The value of the node's last attribute whose base name is name; "" when absent.
std::string XmlGetAttribute(const xmlNode* node, const char* name);
// True only for exactly "true".
bool XmlGetAttributeBool(const xmlNode* node, const char* name);
int XmlGetIntAttribute(const xmlNode* node, const char* name);
// The part after the first ":"; the text itself without one.
const char* SkipNamespacePrefix(const char* qname);
std::string XmlGetFaultText(const xmlNode* node);
// "Value[/Subcode...]" of a Fault Code or Subcode element, prefixes dropped.
std::string XmlGetFaultCode(const xmlNode* node);
std::string XmlGetFaultCodeAt(const xmlNode* node, int depth);
// "Code/Subcode: <code>\nReason: <reason>[\nDetail: <detail>]", or the code alone without a
// reason; "" for a reply without Fault.
std::string FormatSoapFault(std::string_view reply);

std::string BuildGetServicesRequest();
// The XAddr of the first Service whose Namespace is exactly serviceNamespace; "".
std::string ParseGetServicesResponse(std::string_view reply, const char* serviceNamespace);
std::string ParseServiceNode(const xmlNode* service, const char* serviceNamespace);
// Capabilities/<category>/<name>: *flag = text is exactly "true" (the last such child wins); left
// as it was without one.
void ParseCapabilityFlag(std::string_view reply, const char* category, const char* name, bool* flag);

// The host's codec name of a camera Encoding word (letters in any case): H264 -> "H.264",
// JPEG -> "MJPEG", MPEG4 and MPV4-ES -> "MPEG4", H265 -> "H.265", anything else "H.264".
const char* MapOnvifEncodingName(const char* encoding);

std::string BuildGetProfiles2Request();
std::string BuildGetStreamUri2Request(const char* profileToken, const char* protocol);
// Each child of GetProfilesResponse is one onvifcam::COnvifProfile, appended in reply order, with
// the settings text of its service.
void ParseGetProfilesResponse(std::string_view reply, ProfileList* list);
void ParseGetProfiles2Response(std::string_view reply, ProfileList* list);
std::string ParseGetStreamUri2Response(std::string_view reply);
void ParseVideoEncoderConfiguration(const xmlNode* node, COnvifProfile* profile);
std::string FormatProfileSettings(const COnvifProfile& p);
std::string FormatProfile2Settings(const COnvifProfile& p);
// As the framework's, with every value written by FormatFloatAlloc's rule.
std::string BuildSetImagingSettingsRequest(const char* videoSourceToken, const _tagImagingSettings* settings);

// The decimal number that starts at the first digit of the text; -1 without a digit.
int ParseFirstNumber(const char* text);

// ---- events, relays and digital inputs ----

// One notification: the framework's item with the notification's UtcTime (all zero without one).
struct COnvifEventItem : ::COnvifEventItem {
  SYSTEMTIME m_stUtcTime{};
};
using EventList = std::vector<std::unique_ptr<COnvifEventItem>>;

// PullMessages with Timeout "PT<seconds>S" and MessageLimit 1024.
std::string BuildPullMessagesRequest(int timeoutSeconds);
// An empty Unsubscribe of WS-BaseNotification.
std::string BuildUnsubscribeRequest();
// As the framework's, the token read with XmlGetAttribute (the last token attribute wins). They
// append to the list.
int ParseGetRelayOutputsResponse(std::string_view reply, RelayList* list);
int ParseGetDigitalInputsResponse(std::string_view reply, InputList* list);
// The Value attribute of the node's last SimpleItem child; "".
std::string ParseSimpleItem(const xmlNode* node);
// Token (Source), state (Data "active", "true" or "1") and UtcTime of one notification message.
void ParseNotificationData(const xmlNode* message, COnvifEventItem* item);
// CurrentTime, and one new item per relay or digital-input notification message appended to its
// list; 1 when anything was appended.
int ParsePullMessagesResponse(const char* reply, SYSTEMTIME* currentTime, EventList* relayItems,
                              EventList* inputItems);
// CurrentTime, and one new item per VideoSource/MotionAlarm notification message; 1 when the
// list is not empty afterwards.
int ParseMotionAlarms(const char* reply, SYSTEMTIME* currentTime, EventList* items);

}  // namespace onvifcam
