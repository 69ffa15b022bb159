// ONVIF PTZ, relay, digital-input and pull-point event messages: builders return the request
// text, parsers read a reply into records.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_time.h"

struct _xmlNode;

// One axis of a PTZ space; present only when the node gave a finite Min below its Max.
struct OnvifPtzRange {
  float min = 0, max = 0;
  bool present = false;
};

struct _tagONVIF_PTZ_NODE {
  // The X ranges of PanTiltSpeedSpace and ZoomSpeedSpace (0 and 0 when the node lists none).
  float fPanTiltMin = 0, fPanTiltMax = 0;
  float fZoomMin = 0, fZoomMax = 0;
  bool bPanTiltSpeedSpace = false, bZoomSpeedSpace = false;
  // The continuous velocity spaces: pan (X) and tilt (Y) of ContinuousPanTiltVelocitySpace, zoom
  // (X) of ContinuousZoomVelocitySpace; the generic space when listed, else the first.
  OnvifPtzRange panVelocity, tiltVelocity, zoomVelocity;
  int nMaxPresets = 0;
};

struct COnvifPTZPreset {
  std::string m_bstrName;
  std::string m_bstrToken;
};
using PresetList = std::vector<std::unique_ptr<COnvifPTZPreset>>;

struct COnvifRelayOutput {
  std::string m_bstrToken;  // empty for a placeholder
  int m_nMode = 0;          // 0 Bistable, 1 any other mode
  float m_fDelayTime = 0;   // seconds
  int m_bIdleOpen = 0;
  int m_nState = 0;  // 1 active
};
struct COnvifDigitalInput {
  std::string m_bstrToken;
  int m_bIdleOpen = 0;
  int m_nState = 0;
};
struct COnvifEventItem {
  std::string m_bstrToken;
  int m_nState = 0;
};
using RelayList = std::vector<std::unique_ptr<COnvifRelayOutput>>;
using InputList = std::vector<std::unique_ptr<COnvifDigitalInput>>;

namespace onvif {

// ---- PTZ ----
std::string BuildGetNodeRequest(const char* nodeToken);
std::string BuildContinuousMoveRequest(const char* profileToken, float x, float y);
std::string BuildContinuousZoomRequest(const char* profileToken, float x);
std::string BuildStopRequest(const char* profileToken);
std::string BuildGotoPresetRequest(const char* profileToken, const char* presetToken);
std::string BuildSetPresetRequest(const char* profileToken, const char* presetName, const char* presetToken);
std::string BuildGetPresetsRequest(const char* profileToken);
// 1 when PTZNode has a child; the speed spaces' XRanges, the continuous velocity spaces and
// MaximumNumberOfPresets. A range that is missing, not finite or empty is left out.
int ParseGetNodeResponse(std::string_view reply, _tagONVIF_PTZ_NODE* node);
// The last PresetToken of SetPresetResponse; "".
std::string ParseSetPresetResponse(std::string_view reply);
void ParseGetPresetsResponse(std::string_view reply, PresetList* list);

// ---- relays, inputs, events ----
std::string BuildGetRelayOutputsRequest();
std::string BuildSetRelayOutputStateRequest(const char* token, int state);
std::string BuildGetDigitalInputsRequest();
std::string BuildCreatePullPointSubscriptionRequest();
std::string BuildPullMessagesRequest();
std::string BuildRenewRequest();
// Each record's token is read with tokenOf (default: XmlGetTokenAttribute).
using TokenReader = std::string (*)(const _xmlNode* element);
int ParseGetRelayOutputsResponse(std::string_view reply, RelayList* list, TokenReader tokenOf = nullptr);
int ParseGetDigitalInputsResponse(std::string_view reply, InputList* list, TokenReader tokenOf = nullptr);
// "%d-%d-%dT%d:%d:%d": the fields read up to the first that does not fit; the rest 0.
void ParseXsDateTime(std::string_view text, SYSTEMTIME* time);
// The SubscriptionReference Address ("" when none); the two times when present.
std::string ParseCreatePullPointSubscriptionResponse(std::string_view reply, SYSTEMTIME* currentTime,
                                                     SYSTEMTIME* terminationTime);
// CurrentTime, and every relay or digital-input notification applied to its list; 1 when one met.
int ParsePullMessagesResponse(std::string_view reply, SYSTEMTIME* currentTime, RelayList* relays, InputList* inputs);
int ParseRenewResponse(std::string_view reply, SYSTEMTIME* currentTime, SYSTEMTIME* terminationTime);
void ApplyRelayOutputEvent(const COnvifEventItem& item, RelayList* list);
void ApplyDigitalInputEvent(const COnvifEventItem& item, InputList* list);
// Whole seconds from `from` to `to` (negative when before); 0 when either is not a valid time.
int GetSecondsBetween(const SYSTEMTIME& from, const SYSTEMTIME& to);

}  // namespace onvif
