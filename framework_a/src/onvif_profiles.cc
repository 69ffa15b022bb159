// Stream profiles, imaging and the image-adjustment percent scale of COnvifDevice over the ONVIF
// media and imaging services.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

#include "framework_a/onvif_device.h"
#include "framework_a/onvif_xml.h"

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::min() / 2;
constexpr int64_t kImagingCacheSeconds = 60;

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
  switch (property) {
    case 0: return &kBrightness;
    case 1: return &kContrast;
    case 3: return &kSaturation;
    default: return nullptr;
  }
}

HRESULT PropertyCheck(LONG property) {
  if (property == 2) return E_FAIL;
  if (property < 0 || property > 3) return E_INVALIDARG;
  return S_OK;
}

std::string SetLabel(const _tagImagingSettings& s) {
  char label[1024];
  std::snprintf(label, sizeof label, "SetImagingSettings(%d, %.2f, %.2f, %.2f, %.2f)", static_cast<int>(s.mask),
                s.brightness, s.saturation, s.contrast, s.sharpness);
  return label;
}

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
  ProfileList fresh;
  onvif::ParseGetProfilesResponse(SendSoapToDevice(media.c_str(), onvif::BuildGetProfilesRequest(), "GetProfiles", 1, 0),
                                  &fresh);
  if (!fresh.empty()) {
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    m_Profiles = std::move(fresh);
  }
  return S_OK;
}

HRESULT COnvifDevice::GetCountOfProfiles(int* count) {
  if (!count) return E_POINTER;
  *count = static_cast<int>(ProfileCount());
  return S_OK;
}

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

HRESULT COnvifDevice::GetProfileCodecCapSize(int, int*) { return E_NOTIMPL; }
HRESULT COnvifDevice::GetProfileCodecCap(int, char*, int) { return E_NOTIMPL; }
HRESULT COnvifDevice::GetProfileCapSize(int, const char*, int*) { return E_NOTIMPL; }
HRESULT COnvifDevice::GetProfileCap(int, const char*, char*, int) { return E_NOTIMPL; }
HRESULT COnvifDevice::SetProfileSettings(int, char*) { return E_NOTIMPL; }

// ---- IQVNetDevImaging ----

bool COnvifDevice::ImagingReady() {
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  return !m_bstrImagingPath.empty() && !m_bstrVideoSourceToken.empty();
}

int64_t COnvifDevice::NowSeconds() const {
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
  _tagImagingSettings s{};
  s.mask = settings->mask & (IMAGING_BRIGHTNESS | IMAGING_SATURATION | IMAGING_CONTRAST | IMAGING_SHARPNESS);
  if (s.mask & IMAGING_BRIGHTNESS) s.brightness = settings->brightness;
  if (s.mask & IMAGING_SATURATION) s.saturation = settings->saturation;
  if (s.mask & IMAGING_CONTRAST) s.contrast = settings->contrast;
  if (s.mask & IMAGING_SHARPNESS) s.sharpness = settings->sharpness;
  const std::string path = ServicePath(m_bstrImagingPath), token = ServicePath(m_bstrVideoSourceToken);
  const std::string reply =
      SendSoapToDevice(path.c_str(), onvif::BuildSetImagingSettingsRequest(token.c_str(), &s), SetLabel(s), 1, 0);
  return onvif::IsSoapResponseOk(reply) ? S_OK : E_FAIL;
}

// ---- image adjustment as percentages ----

HRESULT COnvifDevice::RefreshImagingRanges(bool force) {
  const int64_t now = NowSeconds();
  if (!force && m_ImagingRanges.mask != 0 && now - m_tRangesQueried <= kImagingCacheSeconds) return S_OK;
  const std::string path = ServicePath(m_bstrImagingPath), token = ServicePath(m_bstrVideoSourceToken);
  const std::string reply = SendSoapToDevice(path.c_str(), onvif::BuildGetImagingOptionsRequest(token.c_str()),
                                             "GetImagingOptions", 1, 0);
  if (!onvif::IsSoapResponseOk(reply)) return E_FAIL;
  onvif::ParseGetImagingOptionsResponse(reply, &m_ImagingRanges);
  m_tRangesQueried = now;
  return S_OK;
}

HRESULT COnvifDevice::RefreshImagingValues(bool force) {
  const int64_t now = NowSeconds();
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
  if (FAILED(RefreshImagingRanges(false)) || FAILED(RefreshImagingValues(false))) return E_FAIL;
  if (HRESULT hr = PropertyCheck(property); hr != S_OK) return hr;
  const PropertyMap* p = MapProperty(property);
  if (!(m_ImagingRanges.mask & p->bit)) return E_FAIL;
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
  const float* range = (m_ImagingRanges.mask & p->bit) ? (m_ImagingRanges.*(p->range)) : kPercentScale;
  if (value) *value = onvif::PercentOfValue(m_ImagingValues.*(p->value), range);
  return S_OK;
}

HRESULT COnvifDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  if (!ImagingReady()) return E_FAIL;
  if (HRESULT hr = PropertyCheck(property); hr != S_OK) return hr;
  RefreshImagingRanges(false);
  const PropertyMap* p = MapProperty(property);
  static const float kPercentScale[2] = {0.f, 100.f};
  const float* range = (m_ImagingRanges.mask & p->bit) ? (m_ImagingRanges.*(p->range)) : kPercentScale;
  const int percent = value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
  _tagImagingSettings next = m_ImagingValues;
  next.*(p->value) = onvif::ValueOfPercent(percent, range);
  next.mask |= p->bit;
  const std::string path = ServicePath(m_bstrImagingPath), token = ServicePath(m_bstrVideoSourceToken);
  const std::string reply =
      SendSoapToDevice(path.c_str(), onvif::BuildSetImagingSettingsRequest(token.c_str(), &next), SetLabel(next), 1, 0);
  if (!onvif::IsSoapResponseOk(reply)) return E_FAIL;
  m_ImagingValues = next;  // only what the camera accepted
  return S_OK;
}
