// Stream profiles, imaging and the image-adjustment percent scale of COnvifDevice over the ONVIF
// media and imaging services.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

#include "framework_a/onvif_device.h"
#include "framework_a/onvif_xml.h"
#include "framework_a/profile_parser.h"

namespace {

// Half of the lowest int64_t rather than the lowest itself, so that subtracting it from a clock
// reading stays inside the type: now - min would overflow for any now of 0 or more, while now -
// min / 2 fits for any now below about 4.6e18.
constexpr int64_t kNever = std::numeric_limits<int64_t>::min() / 2;
// The tests that use it compare with <=, so an answer 60 seconds old is still reused and one 61
// seconds old is asked for again.
constexpr int64_t kImagingCacheSeconds = 60;

// Ties one adjustment to its mask bit and, through member pointers, to its value and its pair of
// limits, so that the percent methods need no branch per property. In the pair, [0] is the minimum
// and [1] the maximum.
struct PropertyMap {
  uint32_t bit;
  float _tagImagingSettings::*value;
  float (CImagingRanges::*range)[2];
};
// Property 0 brightness, 1 contrast, 3 saturation; 2 (hue) has no ONVIF value.
const PropertyMap* MapProperty(LONG property) {
  static const PropertyMap kBrightness{IMAGING_BRIGHTNESS, &_tagImagingSettings::brightness, &CImagingRanges::brightness};
  static const PropertyMap kContrast{IMAGING_CONTRAST, &_tagImagingSettings::contrast, &CImagingRanges::contrast};
  static const PropertyMap kSaturation{IMAGING_SATURATION, &_tagImagingSettings::saturation, &CImagingRanges::saturation};
  // The percent methods use the result without a null test. They rely on PropertyCheck having let
  // through just 0, 1 and 3, so a case added or removed here needs the same change there.
  switch (property) {
    case 0: return &kBrightness;
    case 1: return &kContrast;
    case 3: return &kSaturation;
    default: return nullptr;
  }
}

// Tells a known property that has no counterpart (2, E_FAIL) from a number outside the scale
// (E_INVALIDARG). S_OK is the promise that MapProperty returns an entry.
HRESULT PropertyCheck(LONG property) {
  if (property == 2) return E_FAIL;
  if (property < 0 || property > 3) return E_INVALIDARG;
  return S_OK;
}

// Builds the label that goes with the SOAP exchange. The values come in the order brightness,
// saturation, contrast, sharpness, not in that of the property numbers, and a value whose mask bit
// is clear is printed as well.
std::string SetLabel(const _tagImagingSettings& s) {
  char label[1024];
  std::snprintf(label, sizeof label, "SetImagingSettings(%d, %.2f, %.2f, %.2f, %.2f)", static_cast<int>(s.mask),
                s.brightness, s.saturation, s.contrast, s.sharpness);
  return label;
}

// size counts the terminator, and a text that does not fit is cut without an error: "Main" into 3
// bytes gives "Ma" and S_OK. A size of 0 has to be refused first, because size - 1 would turn into
// a huge size_t and lift the limit.
HRESULT CopyText(const std::string& text, char* buffer, int size) {
  if (size <= 0) return E_INVALIDARG;
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return S_OK;
}

}  // namespace

// ---- IQVNetDevStreamProfile ----

HRESULT COnvifDevice::InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password, char*) {
  if (!address || !user || !password) return E_POINTER;
  SetConnectInfo(cameraId, address, port, user, password);
  // A failed first try is repeated once and the second result is dropped. S_OK therefore says that
  // the pointers were given, not that the camera answered.
  if (!GetCapabilities()) GetCapabilities();
  return S_OK;
}

HRESULT COnvifDevice::DeinitProfileCtrl() {
  ClearPTZPresets();
  return S_OK;
}

HRESULT COnvifDevice::LoadProfiles() {
  const std::string media = ServicePath(m_bstrMediaPath);
  if (media.empty()) return E_FAIL;
  // The reply is parsed into a local list and moved in under the lock in one step, so readers do
  // not meet a half-filled list and do not wait for the network.
  ProfileList fresh;
  const std::string reply = SendSoapToDevice(media.c_str(), onvif::BuildGetProfilesRequest(), "GetProfiles", 1, 0);
  if (m_build.encoderConfiguration)
    onvif::ParseEncoderProfiles(reply, &fresh);
  else
    onvif::ParseGetProfilesResponse(reply, &fresh);
  // A reply that yields no profile leaves the previous list in place, and the method still returns
  // S_OK; the count of profiles is what shows the outcome.
  if (!fresh.empty()) {
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    m_Profiles = std::move(fresh);
  }
  // Has to follow the update of the list, since the requests are built from the tokens stored in
  // m_Profiles.
  if (m_build.encoderConfiguration) LoadEncoderOptions();
  return S_OK;
}

void COnvifDevice::LoadEncoderOptions() {
  const std::string media = ServicePath(m_bstrMediaPath);
  // The end test sits inside the loop, under the lock, because the list can change length between
  // rounds. With two profiles there are two exchanges, and the round with i = 2 returns.
  for (size_t i = 0;; ++i) {
    std::string encoderToken, profileToken;
    {
      std::lock_guard<std::recursive_mutex> g(m_csProfiles);
      if (i >= m_Profiles.size()) return;
      // Copies, not references: the entry may be destroyed while the exchange runs.
      encoderToken = m_Profiles[i]->m_bstrEncoderToken;
      profileToken = m_Profiles[i]->m_bstrToken;
    }
    // The exchange runs unlocked (a reopen may rebuild the list meanwhile); the reply goes to the
    // profile only while it is still the one asked about.
    const std::string reply = SendSoapToDevice(
        media.c_str(), onvif::BuildGetVideoEncoderConfigurationOptionsRequest(encoderToken.c_str(), profileToken.c_str()),
        "GetEncoderOptions", 1, 0);
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    if (i < m_Profiles.size() && m_Profiles[i]->m_bstrToken == profileToken)
      onvif::ParseEncoderOptionsResponse(reply, m_Profiles[i].get());
  }
}

HRESULT COnvifDevice::GetCountOfProfiles(int* count) {
  if (!count) return E_POINTER;
  *count = static_cast<int>(ProfileCount());
  return S_OK;
}

// The size includes the terminator: a name of 4 characters gives 5, which is what GetProfileName
// needs to copy it uncut. A profile without a name is E_FAIL, one with an empty name gives 1.
HRESULT COnvifDevice::GetProfileNameSize(int index, int* size) {
  if (!size) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  if (index < 0 || static_cast<size_t>(index) >= m_Profiles.size()) return E_INVALIDARG;
  const auto& name = m_Profiles[static_cast<size_t>(index)]->m_bstrName;
  if (!name) return E_FAIL;
  *size = static_cast<int>(name->size()) + 1;
  return S_OK;
}

HRESULT COnvifDevice::GetProfileName(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  // Held until the copy is done, because name refers into the list. The list may have changed
  // since the size was asked, so it is the limit in CopyText that keeps the copy inside the
  // buffer.
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  if (index < 0 || static_cast<size_t>(index) >= m_Profiles.size()) return E_INVALIDARG;
  const auto& name = m_Profiles[static_cast<size_t>(index)]->m_bstrName;
  if (!name) return E_FAIL;
  return CopyText(*name, buffer, size);
}

HRESULT COnvifDevice::GetProfileSettingsSize(int index, int* size) {
  if (!size) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  if (index < 0 || static_cast<size_t>(index) >= m_Profiles.size()) return E_INVALIDARG;
  const std::string& text = m_Profiles[static_cast<size_t>(index)]->m_pszSettings;
  // Besides a profile that had no text, this covers one that SetProfileSettings has just changed,
  // since that method empties the text.
  if (text.empty()) return E_FAIL;
  *size = static_cast<int>(text.size()) + 1;
  return S_OK;
}

HRESULT COnvifDevice::GetProfileSettings(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  if (index < 0 || static_cast<size_t>(index) >= m_Profiles.size()) return E_INVALIDARG;
  const std::string& text = m_Profiles[static_cast<size_t>(index)]->m_pszSettings;
  if (text.empty()) return E_FAIL;
  return CopyText(text, buffer, size);
}

HRESULT COnvifDevice::GetProfileCodecCapSize(int index, int* size) {
  // Tested before the arguments, so a build without encoder configuration gives the same answer
  // whatever the caller passes.
  if (!m_build.encoderConfiguration) return E_NOTIMPL;
  if (!size) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  if (index < 0 || static_cast<size_t>(index) >= m_Profiles.size()) return E_INVALIDARG;
  const std::string& text = m_Profiles[static_cast<size_t>(index)]->m_szCodecList;
  if (text.empty()) return E_FAIL;
  *size = static_cast<int>(text.size()) + 1;
  return S_OK;
}

HRESULT COnvifDevice::GetProfileCodecCap(int index, char* buffer, int size) {
  if (!m_build.encoderConfiguration) return E_NOTIMPL;
  if (!buffer) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  if (index < 0 || static_cast<size_t>(index) >= m_Profiles.size()) return E_INVALIDARG;
  const std::string& text = m_Profiles[static_cast<size_t>(index)]->m_szCodecList;
  if (text.empty()) return E_FAIL;
  return CopyText(text, buffer, size);
}

HRESULT COnvifDevice::GetProfileCapSize(int index, const char* codec, int* size) {
  if (!m_build.encoderConfiguration) return E_NOTIMPL;
  if (!size) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  if (index < 0 || static_cast<size_t>(index) >= m_Profiles.size()) return E_INVALIDARG;
  // The text is formatted anew at each call and not stored. GetProfileCap formats it again, so a
  // change of the profile between the two calls can alter the length and cut the copy.
  const std::string text = onvif::FormatCapabilityText(*m_Profiles[static_cast<size_t>(index)], codec);
  if (text.empty()) return E_FAIL;
  *size = static_cast<int>(text.size()) + 1;
  return S_OK;
}

HRESULT COnvifDevice::GetProfileCap(int index, const char* codec, char* buffer, int size) {
  if (!m_build.encoderConfiguration) return E_NOTIMPL;
  if (!buffer) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  if (index < 0 || static_cast<size_t>(index) >= m_Profiles.size()) return E_INVALIDARG;
  const std::string text = onvif::FormatCapabilityText(*m_Profiles[static_cast<size_t>(index)], codec);
  if (text.empty()) return E_FAIL;
  return CopyText(text, buffer, size);
}

// Edits a copy of the profile, sends it, and writes it to the list after the camera has accepted
// it. The lock is released during the exchange, so the entry must be looked up again afterwards.
HRESULT COnvifDevice::SetProfileSettings(int index, char* settings) {
  if (!m_build.encoderConfiguration) return E_NOTIMPL;
  if (!settings) return E_POINTER;
  COnvifProfile work;
  {
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    if (index < 0 || static_cast<size_t>(index) >= m_Profiles.size()) return E_INVALIDARG;
    work = *m_Profiles[static_cast<size_t>(index)];
  }
  const generic::CProfileParser parser('=', ',', "\r\n@#,;&");
  char value[1024];
  if (parser.GetValue(settings, "Compression format", value, sizeof value)) work.m_bstrEncoding = value;
  if (parser.GetValue(settings, "Video dimension", value, sizeof value)) {
    int width = 0, height = 0;
    // Both numbers must be read before either is taken: "1280x720" sets 1280 and 720, while "1280"
    // converts one number and keeps the old size.
    if (std::sscanf(value, "%dx%d", &width, &height) == 2) work.m_nWidth = width, work.m_nHeight = height;
  }
  parser.GetIntValue(settings, "Quality level", &work.m_nQuality);
  parser.GetIntValue(settings, "Bitrate", &work.m_nBitrateLimit);
  parser.GetIntValue(settings, "Frame rate", &work.m_nFrameRateLimit);
  parser.GetIntValue(settings, "GOP", &work.m_nGovLength);
  int status = 0;
  const std::string reply = SendSoapToDevice(ServicePath(m_bstrMediaPath).c_str(),
                                             onvif::BuildSetVideoEncoderConfigurationRequest(work), "SetProfile", 1, 0,
                                             &status);
  // Only a reply the camera plainly gave as a success counts: a Fault, an error status and a body
  // that is not XML all leave the profile as it was.
  if (onvif::XmlDoc::Load(reply).Empty() || !onvif::IsSoapWriteAccepted(status, reply)) return E_FAIL;
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  // The index alone does not prove it is the same profile, as a list read again may hold another
  // one at that place; the token does. A negative index was already refused above.
  if (static_cast<size_t>(index) >= m_Profiles.size() || m_Profiles[static_cast<size_t>(index)]->m_bstrToken != work.m_bstrToken)
    return S_OK;  // the list was read again meanwhile: it already shows the camera's values
  COnvifProfile& p = *m_Profiles[static_cast<size_t>(index)];
  // Taken out before p = work overwrites them. The entry in the list keeps its own options because
  // LoadEncoderOptions may have filled them after the copy was made.
  CEncoderOptions h264 = std::move(p.m_H264Options), mpeg4 = std::move(p.m_Mpeg4Options),
                  jpeg = std::move(p.m_JpegOptions);
  p = work;
  p.m_H264Options = std::move(h264);
  p.m_Mpeg4Options = std::move(mpeg4);
  p.m_JpegOptions = std::move(jpeg);
  // Both texts date from before the write. Once empty, they make their getters return E_FAIL
  // instead of showing the old values.
  p.m_pszSettings.clear();
  p.m_szCodecList.clear();
  return S_OK;
}

// ---- IQVNetDevImaging ----

bool COnvifDevice::ImagingReady() {
  // Both strings are needed for any imaging request: the path says where to send it, the token
  // which video source it concerns.
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  return !m_bstrImagingPath.empty() && !m_bstrVideoSourceToken.empty();
}

int64_t COnvifDevice::NowSeconds() const {
  // A clock function that has been set takes precedence, so the age of the cache can be driven
  // from outside. The fallback is steady_clock, which does not jump when the system time is
  // changed; just differences between its readings have a meaning.
  if (m_clockSeconds) return m_clockSeconds();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

HRESULT COnvifDevice::GetImagingOptions(_tagImagingOptions* options) {
  if (!options) return E_POINTER;
  if (!ImagingReady()) return E_FAIL;
  const std::string path = ServicePath(m_bstrImagingPath), token = ServicePath(m_bstrVideoSourceToken);
  const std::string reply = SendSoapToDevice(path.c_str(), onvif::BuildGetImagingOptionsRequest(token.c_str()),
                                             "GetImagingOptions", 1, 0);
  if (!onvif::IsSoapResponseOk(reply)) return E_FAIL;
  // The reply goes to the shared m_ImagingRanges first, so the percent methods convert with these
  // limits from now on.
  onvif::ParseGetImagingOptionsResponse(reply, &m_ImagingRanges);
  options->mask = 0;
  struct Item {
    uint32_t bit;
    const float* pair;
    _tagImagingRange* out;
  } items[] = {{IMAGING_BRIGHTNESS, m_ImagingRanges.brightness, &options->brightness},
               {IMAGING_SATURATION, m_ImagingRanges.saturation, &options->saturation},
               {IMAGING_CONTRAST, m_ImagingRanges.contrast, &options->contrast},
               {IMAGING_SHARPNESS, m_ImagingRanges.sharpness, &options->sharpness}};
  for (const Item& i : items) {
    // The range of an adjustment the camera did not list is left as the caller passed it, so the
    // caller has to read the mask before the ranges.
    if (!(m_ImagingRanges.mask & i.bit)) continue;
    options->mask |= i.bit;
    i.out->kind = 0;
    i.out->fMin = i.pair[0];
    i.out->fMax = i.pair[1];
  }
  return S_OK;
}

HRESULT COnvifDevice::GetImagingSettings(_tagImagingSettings* settings) {
  if (!settings) return E_POINTER;
  if (!ImagingReady()) return E_FAIL;
  const std::string path = ServicePath(m_bstrImagingPath), token = ServicePath(m_bstrVideoSourceToken);
  const std::string reply = SendSoapToDevice(path.c_str(), onvif::BuildGetImagingSettingsRequest(token.c_str()),
                                             "GetImagingSettings", 1, 0);
  if (!onvif::IsSoapResponseOk(reply)) return E_FAIL;
  // This also renews the values that SetVideoProcAmpImpl takes as its starting point.
  onvif::ParseGetImagingSettingsResponse(reply, &m_ImagingValues);
  settings->mask = 0;
  const uint32_t m = m_ImagingValues.mask;
  if (m & IMAGING_BRIGHTNESS) settings->mask |= IMAGING_BRIGHTNESS, settings->brightness = m_ImagingValues.brightness;
  if (m & IMAGING_SATURATION) settings->mask |= IMAGING_SATURATION, settings->saturation = m_ImagingValues.saturation;
  if (m & IMAGING_CONTRAST) settings->mask |= IMAGING_CONTRAST, settings->contrast = m_ImagingValues.contrast;
  if (m & IMAGING_SHARPNESS) settings->mask |= IMAGING_SHARPNESS, settings->sharpness = m_ImagingValues.sharpness;
  return S_OK;
}

HRESULT COnvifDevice::SetImagingSettings(const _tagImagingSettings* settings) {
  if (!settings) return E_POINTER;
  if (!ImagingReady()) return E_FAIL;
  // Starts from zero and takes over the four known bits with their values. Other bits, and values
  // the caller did not mark, do not reach the request: with just the brightness bit set, the other
  // three stay 0.
  _tagImagingSettings s{};
  s.mask = settings->mask & (IMAGING_BRIGHTNESS | IMAGING_SATURATION | IMAGING_CONTRAST | IMAGING_SHARPNESS);
  if (s.mask & IMAGING_BRIGHTNESS) s.brightness = settings->brightness;
  if (s.mask & IMAGING_SATURATION) s.saturation = settings->saturation;
  if (s.mask & IMAGING_CONTRAST) s.contrast = settings->contrast;
  if (s.mask & IMAGING_SHARPNESS) s.sharpness = settings->sharpness;
  const std::string path = ServicePath(m_bstrImagingPath), token = ServicePath(m_bstrVideoSourceToken);
  const std::string reply =
      SendSoapToDevice(path.c_str(), BuildSetImagingRequest(token.c_str(), &s), SetLabel(s), 1, 0);
  return onvif::IsSoapResponseOk(reply) ? S_OK : E_FAIL;
}

// ---- image adjustment as percentages ----

HRESULT COnvifDevice::RefreshImagingRanges(bool force) {
  const int64_t now = NowSeconds();
  // An empty mask does not count as fresh, so a camera that listed no ranges is asked at each
  // call. Otherwise ranges read at second 100 serve up to second 160, and second 161 asks again.
  if (!force && m_ImagingRanges.mask != 0 && now - m_tRangesQueried <= kImagingCacheSeconds) return S_OK;
  const std::string path = ServicePath(m_bstrImagingPath), token = ServicePath(m_bstrVideoSourceToken);
  const std::string reply = SendSoapToDevice(path.c_str(), onvif::BuildGetImagingOptionsRequest(token.c_str()),
                                             "GetImagingOptions", 1, 0);
  if (!onvif::IsSoapResponseOk(reply)) return E_FAIL;
  onvif::ParseGetImagingOptionsResponse(reply, &m_ImagingRanges);
  // Set after an accepted reply, so a failed exchange is tried again at the next call. The time
  // was taken before the request, which makes the wait for the reply part of the age.
  m_tRangesQueried = now;
  return S_OK;
}

HRESULT COnvifDevice::RefreshImagingValues(bool force) {
  const int64_t now = NowSeconds();
  // Unlike the ranges, the values are judged by their time alone: an accepted reply that brought
  // no value is also kept for the 60 seconds.
  if (!force && m_tValuesQueried != kNever && now - m_tValuesQueried <= kImagingCacheSeconds) return S_OK;
  const std::string path = ServicePath(m_bstrImagingPath), token = ServicePath(m_bstrVideoSourceToken);
  const std::string reply = SendSoapToDevice(path.c_str(), onvif::BuildGetImagingSettingsRequest(token.c_str()),
                                             "GetImagingSettings", 1, 0);
  if (!onvif::IsSoapResponseOk(reply)) return E_FAIL;
  onvif::ParseGetImagingSettingsResponse(reply, &m_ImagingValues);
  m_tValuesQueried = now;
  return S_OK;
}

HRESULT COnvifDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (!ImagingReady()) return E_FAIL;
  // Comes before the property check, so a camera that does not answer gives E_FAIL even for a
  // property number out of range.
  if (FAILED(RefreshImagingRanges(false)) || FAILED(RefreshImagingValues(false))) return E_FAIL;
  if (HRESULT hr = PropertyCheck(property); hr != S_OK) return hr;
  const PropertyMap* p = MapProperty(property);
  if (!(m_ImagingRanges.mask & p->bit)) return E_FAIL;
  // Each supported property reports the same scale. The camera's own limits merely decide above
  // whether the property exists; they are applied when a value is converted. Each of the four
  // pointers may be null.
  if (min) *min = 0;
  if (max) *max = 100;
  if (step) *step = 1;
  if (def) *def = 50;
  return S_OK;
}

HRESULT COnvifDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!ImagingReady()) return E_FAIL;
  // A camera without options still shows its values, over the 0 to 100 scale.
  RefreshImagingRanges(false);
  if (FAILED(RefreshImagingValues(false))) return E_FAIL;
  if (HRESULT hr = PropertyCheck(property); hr != S_OK) return hr;
  const PropertyMap* p = MapProperty(property);
  if (!(m_ImagingValues.mask & p->bit)) return E_FAIL;
  static const float kPercentScale[2] = {0.f, 100.f};
  // Points either into m_ImagingRanges or to the fixed pair, and the conversion treats both alike.
  const float* range = (m_ImagingRanges.mask & p->bit) ? (m_ImagingRanges.*(p->range)) : kPercentScale;
  if (value) *value = onvif::PercentOfValue(m_ImagingValues.*(p->value), range);
  return S_OK;
}

HRESULT COnvifDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  if (!ImagingReady()) return E_FAIL;
  // Needs no answer from the camera, so hue and invalid numbers are refused here before any
  // exchange.
  if (HRESULT hr = PropertyCheck(property); hr != S_OK) return hr;
  RefreshImagingRanges(false);
  const PropertyMap* p = MapProperty(property);
  static const float kPercentScale[2] = {0.f, 100.f};
  const float* range = (m_ImagingRanges.mask & p->bit) ? (m_ImagingRanges.*(p->range)) : kPercentScale;
  // Values off the scale are pulled to its ends instead of being refused: 130 becomes 100 and -5
  // becomes 0.
  const int percent = value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
  // Starts from the last known values, so the request repeats the other marked adjustments next to
  // the changed one. It is a copy, so a refusal leaves the cache as it was.
  _tagImagingSettings next = m_ImagingValues;
  next.*(p->value) = onvif::ValueOfPercent(percent, range);
  next.mask |= p->bit;
  const std::string path = ServicePath(m_bstrImagingPath), token = ServicePath(m_bstrVideoSourceToken);
  const std::string reply =
      SendSoapToDevice(path.c_str(), BuildSetImagingRequest(token.c_str(), &next), SetLabel(next), 1, 0);
  if (!onvif::IsSoapResponseOk(reply)) return E_FAIL;
  m_ImagingValues = next;  // only what the camera accepted
  return S_OK;
}
