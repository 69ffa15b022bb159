/*
 * Translates between the host's 0 to 100 scale and the device's own float units, and reads and
 * writes the imaging settings by SOAP. The service address, the transport and the set request
 * builder come in as callbacks, so no socket is handled here. Ranges, settings and learned steps
 * are cached under m_lock: the range call, or the first set, learns a property's step, and reading
 * a value divides by it. The record calls, which carry device units, bypass that scale and ask the
 * device each time.
 */
#include "framework_b/onvif_imaging.h"

#include <chrono>
#include <cstdio>

#include "framework_a/onvif_xml.h"
#include "platform/number.h"

namespace fwb {

// Ties one property to its mask bit, its field in the settings, its range pair and its slot in the
// scale arrays. The member pointers let one code path serve all three properties.
struct OnvifImaging::Map {
  uint32_t bit;
  float _tagImagingSettings::*value;
  float (CImagingRanges::*range)[2];
  int scale;
};

namespace {

constexpr int64_t kRefreshSeconds = 60;

// Builds the label that goes with a set request. Both callers start from a zeroed record, so a
// field outside the mask prints as 0.00.
std::string SetLabel(const _tagImagingSettings& s) {
  char label[1024];
  std::snprintf(label, sizeof label, "SetImagingSettings(%d, %.2f, %.2f, %.2f, %.2f)", static_cast<int>(s.mask),
                s.brightness, s.saturation, s.contrast, s.sharpness);
  return label;
}

// Property 2 lies within the numbering but is not served, hence E_FAIL; numbers outside 0 to 3 are
// invalid arguments. What passes here is exactly what MapProperty knows, so this check must come
// before its result is dereferenced.
HRESULT PropertyCheck(LONG property) {
  if (property == 2) return E_FAIL;
  if (property < 0 || property > 3) return E_INVALIDARG;
  return S_OK;
}

}  // namespace

// The step is the device units that one host unit stands for, a hundredth of the range's width:
// -100 to 100 gives 2.0. An upside-down range gives a negative step, which LearnScale turns down.
float GetRangeStep(const float range[2], int* min, int* max) {
  if (min) *min = 0;
  if (max) *max = 100;
  // Taken in double and kept as a float: a range of 20 gives 0.2f (0.2000000030).
  return static_cast<float>((static_cast<double>(range[1]) - range[0]) * 0.01);
}

OnvifImaging::OnvifImaging(ServiceSource service, Soap soap, SetRequestBuilder setRequest)
    : m_service(std::move(service)), m_soap(std::move(soap)), m_setRequest(std::move(setRequest)) {
  // An empty builder falls back to the standard one, so the set calls can use m_setRequest
  // unchecked.
  if (!m_setRequest) m_setRequest = onvif::BuildSetImagingSettingsRequest;
}

// The entries are static because callers keep the pointer. The last number is the scale slot, not
// the property: saturation is property 3 but slot 2.
const OnvifImaging::Map* OnvifImaging::MapProperty(LONG property) {
  static const Map kBrightness{IMAGING_BRIGHTNESS, &_tagImagingSettings::brightness, &CImagingRanges::brightness, 0};
  static const Map kContrast{IMAGING_CONTRAST, &_tagImagingSettings::contrast, &CImagingRanges::contrast, 1};
  static const Map kSaturation{IMAGING_SATURATION, &_tagImagingSettings::saturation, &CImagingRanges::saturation, 2};
  switch (property) {
    case 0: return &kBrightness;
    case 1: return &kContrast;
    case 3: return &kSaturation;
    default: return nullptr;
  }
}

// Fetches path and token afresh and requires both. The public calls run it before taking m_lock,
// so the service callback is not called with the lock held.
bool OnvifImaging::Ready(Service* service) const {
  *service = m_service ? m_service() : Service{};
  return !service->path.empty() && !service->videoSourceToken.empty();
}

// The steady clock does not jump when the system time is set. A replacement in m_clock has to
// count in seconds as well.
int64_t OnvifImaging::Now() const {
  if (m_clock) return m_clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Data exactly 60 seconds old still counts as fresh; at 61 it is loaded again.
bool OnvifImaging::RefreshDue(int64_t now) const { return !m_bRefreshed || now - m_tRefresh > kRefreshSeconds; }

// Starts from a fresh record, so nothing of an earlier reply survives in the new one. The caller
// holds m_lock, also during the exchange, so other threads wait for the device's answer.
void OnvifImaging::LoadOptions(const Service& s) {
  m_options = CImagingRanges{};
  onvif::ParseGetImagingOptionsResponse(
      m_soap(s.path, onvif::BuildGetImagingOptionsRequest(s.videoSourceToken.c_str()), "GetImagingOptions"),
      &m_options);
}

void OnvifImaging::LoadSettings(const Service& s) {
  m_settings = _tagImagingSettings{};
  onvif::ParseGetImagingSettingsResponse(
      m_soap(s.path, onvif::BuildGetImagingSettingsRequest(s.videoSourceToken.c_str()), "GetImagingSettings"),
      &m_settings);
}

// Takes the step from the ranges already in m_options, so those must be loaded first. A property
// the device did not report, or one without a usable range, returns false and leaves an earlier
// step in place.
bool OnvifImaging::LearnScale(const Map& m) {
  if (!(m_options.mask & m.bit)) return false;
  int hostMin = 0, hostMax = 0;
  const float scale = GetRangeStep(m_options.*(m.range), &hostMin, &hostMax);
  // A device range without width (or upside down) has no step to divide by.
  if (!(scale > 0.0f)) return false;
  m_fScale[m.scale] = scale;
  m_bScaleLearned[m.scale] = true;
  return true;
}

// The host is told the same 0 to 100, step 1 and default 50 for each served property; the device's
// range only feeds the step. Output pointers may be null.
HRESULT OnvifImaging::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  Service s;
  if (!Ready(&s)) return E_FAIL;
  std::lock_guard<std::mutex> g(m_lock);
  const int64_t now = Now();
  if (RefreshDue(now)) {
    LoadOptions(s);
    LoadSettings(s);
    m_tRefresh = now;
    m_bRefreshed = true;
  }
  if (HRESULT hr = PropertyCheck(property); hr != S_OK) return hr;
  if (!LearnScale(*MapProperty(property))) return E_FAIL;
  if (min) *min = 0;
  if (max) *max = 100;
  if (step) *step = 1;
  if (def) *def = (0 + 100) / 2;
  return S_OK;
}

// Answers from settings kept for up to 60 seconds, so a slider being polled does not cause a
// request each time. A refresh here loads the settings only, not the ranges.
HRESULT OnvifImaging::GetVideoProcAmpImpl(LONG property, LONG* value) {
  Service s;
  if (!Ready(&s)) return E_FAIL;
  std::lock_guard<std::mutex> g(m_lock);
  const int64_t now = Now();
  if (RefreshDue(now)) {
    LoadSettings(s);
    m_tRefresh = now;
    m_bRefreshed = true;
  }
  if (HRESULT hr = PropertyCheck(property); hr != S_OK) return hr;
  const Map& m = *MapProperty(property);
  if (!(m_settings.mask & m.bit)) return E_FAIL;
  // The scale is a float (0.2 is kept as 0.2000000030), the quotient is taken wider, as the
  // device's readers do: 15 / 0.2f is just below 75 and reads 74.
  const double quotient = static_cast<double>(m_settings.*(m.value) - (m_options.*(m.range))[0]) /
                          static_cast<double>(m_fScale[m.scale]);
  // A device value far outside its own range (or not a number) stays within the record's range.
  if (value) *value = platform::TruncToInt(quotient);
  return S_OK;
}

// Turns the host value into device units and sends that one property. The step is learned once per
// property and then reused.
HRESULT OnvifImaging::SetVideoProcAmpImpl(LONG property, LONG value) {
  Service s;
  if (!Ready(&s)) return E_FAIL;
  if (HRESULT hr = PropertyCheck(property); hr != S_OK) return hr;
  std::lock_guard<std::mutex> g(m_lock);
  const Map& m = *MapProperty(property);
  if (!m_bScaleLearned[m.scale]) {
    // Without a range call first the step would be 1.0 device unit: learn the range now.
    const int64_t now = Now();
    // The mask is tested besides the age because GetVideoProcAmpImpl renews the time stamp after
    // loading settings alone; the ranges may then be absent although the data counts as fresh.
    if (RefreshDue(now) || !(m_options.mask & m.bit)) {
      LoadOptions(s);
      LoadSettings(s);
      m_tRefresh = now;
      m_bRefreshed = true;
    }
    if (!LearnScale(m)) return E_FAIL;
  }
  _tagImagingSettings next{};
  next.mask = m.bit;
  // The inverse of the reading: host value 60 with a step of 2.0 and a minimum of -100 gives 20.
  // Only this property's bit is in the mask, the other fields stay zero.
  next.*(m.value) = static_cast<float>(static_cast<double>(value) * m_fScale[m.scale] + (m_options.*(m.range))[0]);
  const std::string reply = m_soap(s.path, m_setRequest(s.videoSourceToken.c_str(), &next), SetLabel(next));
  return onvif::IsSoapResponseOk(reply) ? S_OK : E_FAIL;
}

// Asks the device each time and ignores the refresh interval. S_OK does not mean that a range was
// found: the caller must look at the mask, as ranges without their bit are left unwritten.
HRESULT OnvifImaging::GetImagingOptions(_tagImagingOptions* options) {
  if (!options) return E_POINTER;
  Service s;
  if (!Ready(&s)) return E_FAIL;
  std::lock_guard<std::mutex> g(m_lock);
  LoadOptions(s);
  options->mask = 0;
  struct Item {
    uint32_t bit;
    const float* pair;
    _tagImagingRange* out;
  } items[] = {{IMAGING_BRIGHTNESS, m_options.brightness, &options->brightness},
               {IMAGING_SATURATION, m_options.saturation, &options->saturation},
               {IMAGING_CONTRAST, m_options.contrast, &options->contrast},
               {IMAGING_SHARPNESS, m_options.sharpness, &options->sharpness}};
  for (const Item& i : items) {
    if (!(m_options.mask & i.bit)) continue;
    options->mask |= i.bit;
    i.out->kind = 0;
    i.out->fMin = i.pair[0];
    i.out->fMax = i.pair[1];
  }
  return S_OK;
}

// Loads the settings anew and so also replaces the cached copy that GetVideoProcAmpImpl reads.
// Fields whose bit is missing from the returned mask keep what the caller had in them.
HRESULT OnvifImaging::GetImagingSettings(_tagImagingSettings* settings) {
  if (!settings) return E_POINTER;
  Service s;
  if (!Ready(&s)) return E_FAIL;
  std::lock_guard<std::mutex> g(m_lock);
  LoadSettings(s);
  const uint32_t mask = m_settings.mask & (IMAGING_BRIGHTNESS | IMAGING_SATURATION | IMAGING_CONTRAST | IMAGING_SHARPNESS);
  settings->mask = mask;
  if (mask & IMAGING_BRIGHTNESS) settings->brightness = m_settings.brightness;
  if (mask & IMAGING_SATURATION) settings->saturation = m_settings.saturation;
  if (mask & IMAGING_CONTRAST) settings->contrast = m_settings.contrast;
  if (mask & IMAGING_SHARPNESS) settings->sharpness = m_settings.sharpness;
  return S_OK;
}

// Sends device units as they are. Only fields named in the mask are copied, so whatever the caller
// left in the others reaches neither the request nor the label. No cached state is used, hence no
// lock.
HRESULT OnvifImaging::SetImagingSettings(const _tagImagingSettings* settings) {
  if (!settings) return E_POINTER;
  Service s;
  if (!Ready(&s)) return E_FAIL;
  _tagImagingSettings next{};
  next.mask = settings->mask & (IMAGING_BRIGHTNESS | IMAGING_SATURATION | IMAGING_CONTRAST | IMAGING_SHARPNESS);
  if (next.mask & IMAGING_BRIGHTNESS) next.brightness = settings->brightness;
  if (next.mask & IMAGING_SATURATION) next.saturation = settings->saturation;
  if (next.mask & IMAGING_CONTRAST) next.contrast = settings->contrast;
  if (next.mask & IMAGING_SHARPNESS) next.sharpness = settings->sharpness;
  const std::string reply = m_soap(s.path, m_setRequest(s.videoSourceToken.c_str(), &next), SetLabel(next));
  return onvif::IsSoapResponseOk(reply) ? S_OK : E_FAIL;
}

// Takes the slot number, not the property: 0 brightness, 1 contrast, 2 saturation. Other numbers
// give 0.0.
float OnvifImaging::ScaleFactor(int which) {
  std::lock_guard<std::mutex> g(m_lock);
  return which >= 0 && which < 3 ? m_fScale[which] : 0.0f;
}

}  // namespace fwb
