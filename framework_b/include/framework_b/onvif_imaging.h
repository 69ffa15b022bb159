// Image adjustment and the imaging interface of framework B's ONVIF class over the imaging
// service: the host's 0 to 100 scale in steps of one hundredth of the device's range (single-
// precision, as the device's floats are kept), the options and values cached for a minute, and the
// imaging records handed over as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "devbase/netdev_types.h"
#include "framework_a/onvif_media_msgs.h"
#include "platform/win_types.h"

namespace fwb {

// The host's 0 to 100 into min and max; the device units of one host step, (max - min) x 0.01 of
// the device range {min, max}.
float GetRangeStep(const float range[2], int* min, int* max);

class OnvifImaging {
 public:
  // The imaging service path and the selected profile's video source token, as the device's
  // capability query left them.
  struct Service {
    std::string path, videoSourceToken;
  };
  using ServiceSource = std::function<Service()>;
  // One SOAP exchange with the device: path, request, log label -> reply ("" when none came).
  using Soap = std::function<std::string(const std::string& path, const std::string& request, const std::string& label)>;
  using SetRequestBuilder = std::function<std::string(const char* token, const _tagImagingSettings* settings)>;
  using Clock = std::function<int64_t()>;  // seconds

  OnvifImaging(ServiceSource service, Soap soap, SetRequestBuilder setRequest = {});

  void SetClock(Clock clock) { m_clock = std::move(clock); }

  // Properties 0 brightness, 1 contrast, 3 saturation; 2 (hue) E_FAIL, others E_INVALIDARG; E_FAIL
  // without the imaging service or a video source token.
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def);
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value);
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value);
  HRESULT GetImagingOptions(_tagImagingOptions* options);
  HRESULT GetImagingSettings(_tagImagingSettings* settings);
  HRESULT SetImagingSettings(const _tagImagingSettings* settings);

  // The device units of one host step: 0 brightness, 1 contrast, 2 saturation.
  float ScaleFactor(int which);

 private:
  struct Map;
  static const Map* MapProperty(LONG property);
  bool Ready(Service* service) const;
  int64_t Now() const;
  bool RefreshDue(int64_t now) const;
  void LoadOptions(const Service& s);
  void LoadSettings(const Service& s);
  // The scale of a property from the cached options; false without a usable range.
  bool LearnScale(const Map& m);

  ServiceSource m_service;
  Soap m_soap;
  SetRequestBuilder m_setRequest;
  Clock m_clock;
  std::mutex m_lock;
  CImagingRanges m_options;
  _tagImagingSettings m_settings{};
  float m_fScale[3] = {1.0f, 1.0f, 1.0f};
  bool m_bScaleLearned[3] = {false, false, false};
  int64_t m_tRefresh = 0;
  bool m_bRefreshed = false;  // the first operation always refreshes, whatever the clock reads
};

}  // namespace fwb
