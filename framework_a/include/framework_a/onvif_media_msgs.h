// ONVIF media and imaging messages: GetProfiles and GetStreamUri with the profile record, the
// stream URI rewrite, GetOptions, GetImagingSettings and SetImagingSettings, and the percent scale
// the image-adjustment interface shows. Builders return the request text; parsers read a reply.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devbase/netdev_types.h"

// The video encoder options of one codec from GetVideoEncoderConfigurationOptions.
struct CEncoderOptions {
  struct Resolution {
    int width = 0, height = 0;
  };
  std::vector<Resolution> resolutions;
  int qualityMin = 0, qualityMax = 0;
  int gopMin = 0, gopMax = 0;
  int frameRateMin = 0, frameRateMax = 0;
  // BitrateRange (kept by the encoder-configuration build only; the others never show it).
  int bitrateMin = 0, bitrateMax = 0;
  std::string optionsText;
  // "Video dimension=%s\r\nFrame rate=%d-%d\r\nQuality level=%d-%d\r\nGOP=%d-%d\r\n", the
  // resolutions as "%dx%d" joined by ","; withBitrate puts "Bitrate=%d-%d\r\n" after the frame
  // rate.
  void BuildOptionsText(bool withBitrate = false);
};

// One media profile of a GetProfiles reply.
struct COnvifProfile {
  // A driver's larger record derives from this one and is owned through ProfileList.
  virtual ~COnvifProfile() = default;
  std::optional<std::string> m_bstrName;  // nullopt when the profile has no Name
  std::string m_bstrToken;
  std::string m_bstrEncoderToken;
  std::string m_bstrEncoding;  // as the camera writes it: "H264", "JPEG", "MPEG4"
  std::string m_bstrSourceToken;
  std::string m_bstrPTZNodeToken;
  int m_nWidth = 0, m_nHeight = 0;
  int m_nQuality = 0;
  int m_nFrameRateLimit = 0;
  std::string m_bstrAudioEncoding;
  // The rest of the video encoder configuration, which only a build that writes the configuration
  // back keeps: each field as the camera wrote it (a missing element leaves it as it was).
  std::string m_bstrEncoderName;
  int m_nUseCount = 0;
  int m_nEncodingInterval = 0, m_nBitrateLimit = 0, m_nGovLength = 0;
  std::string m_bstrCodecProfile;  // H264Profile or Mpeg4Profile
  std::string m_bstrMulticastType, m_bstrMulticastIPv4, m_bstrMulticastIPv6;
  int m_nMulticastPort = 0, m_nMulticastTTL = 0;
  uint8_t m_bMulticastAutoStart = 0;
  std::string m_bstrSessionTimeout;
  // The encoder-configuration build's codec list text ("Compression format=H.264,MJPEG\r\n").
  std::string m_szCodecList;
  // "Video dimension=%dx%d\r\nFrame rate=%d\r\nCompression format=%s\r\nQuality level=%d\r\n".
  std::string m_pszSettings;
  CEncoderOptions m_H264Options, m_Mpeg4Options, m_JpegOptions;
};
using ProfileList = std::vector<std::unique_ptr<COnvifProfile>>;

// Ranges of the image values from GetOptions: the mask (1 Brightness, 2 ColorSaturation,
// 4 Contrast, 8 Sharpness), then {min, max} pairs in that order.
struct CImagingRanges {
  uint32_t mask = 0;
  float brightness[2] = {0, 0};
  float saturation[2] = {0, 0};
  float contrast[2] = {0, 0};
  float sharpness[2] = {0, 0};
};

struct _xmlNode;

namespace onvif {

// A profile element (of GetProfiles or GetProfile) into p: token, Name, video source, video and
// audio encoder configuration and, when withPtz, the PTZ node token.
void ParseProfileNode(const _xmlNode* node, COnvifProfile* p, bool withPtz = true);
// A codec element of the encoder options (H264, JPEG, MPEG4) into o: every ResolutionsAvailable
// (Width, Height), GovLengthRange and FrameRateRange (Min, Max); missing values stay as they were.
void ParseVideoEncoderOptions(const _xmlNode* node, CEncoderOptions* o);

std::string BuildGetProfilesRequest();
std::string BuildGetStreamUriRequest(const char* profileToken, const char* protocol);
// Appends one record per child of GetProfilesResponse, in reply order.
void ParseGetProfilesResponse(std::string_view reply, ProfileList* list);
// The first Uri of MediaUri; "".
std::string ParseGetStreamUriResponse(std::string_view reply);
std::string FormatProfileSettings(const COnvifProfile& p);

// ---- the encoder-configuration build (profiles read whole and written back) ----
// "H264" -> "H.264", "JPEG" -> "MJPEG", "MPEG4" -> "MPEG4" (exact, case-sensitive); any other text
// unchanged. NameToOnvifEncoding is the way back.
std::string OnvifEncodingToName(std::string_view encoding);
std::string NameToOnvifEncoding(std::string_view name);
// "Compression format=%s\r\nVideo dimension=%dx%d\r\nFrame rate=%d\r\nBitrate=%d\r\nGOP=%d\r\n
// Quality level=%d\r\n".
std::string FormatEncoderSettings(const COnvifProfile& p);
// ParseGetProfilesResponse with each encoding given its name and the settings text above.
void ParseEncoderProfiles(std::string_view reply, ProfileList* list);
// ConfigurationToken, then ProfileToken.
std::string BuildGetVideoEncoderConfigurationOptionsRequest(const char* configurationToken, const char* profileToken);
// The Options of a reply into the profile: QualityRange into all three codecs, H264, JPEG, MPEG4
// and the same below Extension, then the options texts (with the bitrate) and the codec list.
// False (the options and the codec list left empty) when the reply holds no Options.
bool ParseEncoderOptionsResponse(std::string_view reply, COnvifProfile* p);
// "Compression format=" and the codecs with at least one resolution ("H.264", "MJPEG", "MPEG4",
// in that order, joined by ","), "\r\n".
std::string FormatCodecList(const COnvifProfile& p);
// The options text of the codec the selector names: "H.264" H.264, "MPEG4" MPEG-4, any other
// (and none) JPEG; exact, case-sensitive.
std::string FormatCapabilityText(COnvifProfile& p, const char* selector);
// SetVideoEncoderConfiguration of the profile's values as a DOM, the children in the order the
// media service's schema gives; ForcePersistence "true".
std::string BuildSetVideoEncoderConfigurationRequest(const COnvifProfile& p);

// The device's stream URI pointed at the address the host connected to: "rtsp://<connIP>[:port]/
// <path>" keeping the URI's port and path; a user and password in the URI are dropped (the RTSP
// client is given the host's login). "" for a URI without "//".
std::string RewriteStreamUri(std::string_view uri, std::string_view connIP);

std::string BuildGetImagingOptionsRequest(const char* videoSourceToken);
std::string BuildGetImagingSettingsRequest(const char* videoSourceToken);
// Values truncated toward zero; only the elements whose bits are set.
std::string BuildSetImagingSettingsRequest(const char* videoSourceToken, const _tagImagingSettings* settings);
void ParseGetImagingOptionsResponse(std::string_view reply, CImagingRanges* ranges);
void ParseGetImagingSettingsResponse(std::string_view reply, _tagImagingSettings* settings);

// The percent scale over a camera range {min, max}: one percent is (max - min) x 0.01. A camera
// value reads as the truncated percentage, kept within 0 to 100; a range whose max is not above
// its min reads as 0. A percentage (clamped to 0..100) is written as p x step + min.
int PercentOfValue(float value, const float range[2]);
float ValueOfPercent(int percent, const float range[2]);

}  // namespace onvif
