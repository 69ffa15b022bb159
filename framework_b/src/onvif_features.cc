// The ONVIF layer's image adjustment and imaging records (over the imaging service), its stream
// profiles (over the media service) and its identification with the MAC address.
#include <cstdio>
#include <cstring>

#include "framework_a/generic_device.h"
#include "framework_a/onvif_xml.h"
#include "framework_b/onvif_device.h"

namespace fwb {
namespace {

constexpr const char* kDeviceServicePath = "onvif/device_service";
// The model text of identification, as the host's buffer holds it.
constexpr size_t kModelTextSize = 64;

// Keeps at most size - 1 characters and ends the text with a NUL, so a size of 18 holds 17
// characters. A null buffer or a size of 0 writes nothing, which lets callers pass on optional
// outputs unchecked.
void CopyBounded(char* out, size_t size, const std::string& text) {
  if (!out || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

// Creates the imaging part on first use; call_once keeps two threads from building it twice. The
// callbacks capture this, so the OnvifImaging object must not be used after the layer is gone.
template <class Base>
OnvifImaging& OnvifLayer<Base>::Imaging() {
  std::call_once(m_imagingOnce, [this] {
    m_imaging = std::make_unique<OnvifImaging>(
        [this] {
          // Path and token are read anew at each call, so values learned after the object was
          // built take effect without rebuilding it.
          return OnvifImaging::Service{ServicePath(this->m_bstrImagingPath), ServicePath(this->m_bstrVideoSourceToken)};
        },
        [this](const std::string& path, const std::string& request, const std::string& label) {
          return SendSoapToDevice(path.c_str(), request, label, 1);
        },
        [this](const char* token, const _tagImagingSettings* settings) {
          return this->BuildSetImagingRequest(token, settings);
        });
  });
  return *m_imaging;
}

template <class Base>
HRESULT OnvifLayer<Base>::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  return Imaging().GetVideoProcRangeImpl(property, min, max, step, def);
}

template <class Base>
HRESULT OnvifLayer<Base>::GetVideoProcAmpImpl(LONG property, LONG* value) {
  return Imaging().GetVideoProcAmpImpl(property, value);
}

template <class Base>
HRESULT OnvifLayer<Base>::SetVideoProcAmpImpl(LONG property, LONG value) {
  return Imaging().SetVideoProcAmpImpl(property, value);
}

template <class Base>
HRESULT OnvifLayer<Base>::GetImagingOptions(_tagImagingOptions* options) {
  return Imaging().GetImagingOptions(options);
}

template <class Base>
HRESULT OnvifLayer<Base>::GetImagingSettings(_tagImagingSettings* settings) {
  return Imaging().GetImagingSettings(settings);
}

template <class Base>
HRESULT OnvifLayer<Base>::SetImagingSettings(const _tagImagingSettings* settings) {
  return Imaging().SetImagingSettings(settings);
}

// Stores the connection, syncs the time and asks the device for its media service path. The result
// is S_OK even when no usable path comes back; LoadProfiles is where a missing path shows, as
// E_FAIL. The last argument is ignored.
template <class Base>
HRESULT OnvifLayer<Base>::InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password, char*) {
  if (!address || !user || !password) return E_POINTER;
  // Must come first: the time sync and the request below are given no address or login of their
  // own.
  SetConnectInfo(cameraId, address, port, user, password);
  SyncDeviceTime();
  const std::string xaddr = onvif::ParseGetCapabilitiesResponse(
      SendSoapToDevice(kDeviceServicePath, onvif::BuildGetCapabilitiesRequest("Media"), "GetMediaCap", 1), "Media");
  std::string path;
  // The address comes from the device's reply, so only its path part is taken, and only if it
  // passes the path check. Otherwise m_bstrMediaPath keeps its earlier value. The lock covers just
  // the assignment, not the network request.
  if (!xaddr.empty() && onvif::GetUrlPath(xaddr, &path) && onvif::IsSafeRequestPath(path)) {
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    m_bstrMediaPath = path;
  }
  return S_OK;
}

// Replaces the profile list with what the device reports now. Without a media path it returns
// before the list is touched; after that point a failed request leaves the list empty, and an
// empty list is reported as E_FAIL.
template <class Base>
HRESULT OnvifLayer<Base>::LoadProfiles() {
  const std::string media = ServicePath(m_bstrMediaPath);
  if (media.empty()) return E_FAIL;
  {
    // Cleared before the request, so that readers do not see the old profiles while the new ones
    // are on their way. The lock is released again because the exchange can take long.
    std::lock_guard<std::recursive_mutex> g(m_csProfiles);
    m_Profiles.clear();
  }
  // Parsed into a local list and moved in under the lock, so other threads see either no profiles
  // or the complete new list.
  ProfileList fresh;
  onvif::ParseGetProfilesResponse(SendSoapToDevice(media.c_str(), onvif::BuildGetProfilesRequest(), "GetProfiles", 1),
                                  &fresh);
  std::lock_guard<std::recursive_mutex> g(m_csProfiles);
  m_Profiles = std::move(fresh);
  return m_Profiles.empty() ? E_FAIL : S_OK;
}

// Identifies a device by the address and login passed in, not by those kept through
// SetConnectInfo. On E_FAIL neither model nor mac has been written. A non-null model needs room
// for 64 characters and a non-null mac for 18, terminators included.
template <class Base>
HRESULT OnvifLayer<Base>::GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) {
  if (!ip) return E_POINTER;
  const std::string reply = SendSoapRequest(ip, port, user, password, kDeviceServicePath,
                                            onvif::BuildGetDeviceInformationRequest(), "GetDeviceInfo", 1);
  auto info = std::make_unique<_tagONVIF_DEVICE_INFO>();
  // Zeroed first, so that a text field the parser leaves alone reads as an empty string in the
  // line built below.
  std::memset(info.get(), 0, sizeof *info);
  if (!onvif::ParseGetDeviceInformationResponse(reply, info.get())) return E_FAIL;
  CopyBounded(model, kModelTextSize, std::string(info->szManufacturer) + " - " + info->szModel);
  // The MAC address is a bonus: a device that does not tell it is identified all the same.
  const std::string interfaces = SendSoapRequest(ip, port, user, password, kDeviceServicePath,
                                                 onvif::BuildGetNetworkInterfacesRequest(), "GetNetworkInterface", 1);
  // 18 is six pairs of hex digits, five separators and the terminator: 12 + 5 + 1.
  if (mac) CopyBounded(mac, 18, onvif::FormatMacAddress(onvif::ParseGetNetworkInterfacesResponse(interfaces)));
  return S_OK;
}

// The template bodies live in this source file, so other sources can link only to the
// instantiations listed here. A method added above needs its line in this macro, or its callers
// fail at link time.
#define FWB_ONVIF_FEATURES(B)                                                                                    \
  template OnvifImaging& OnvifLayer<B>::Imaging();                                                               \
  template HRESULT OnvifLayer<B>::GetVideoProcRangeImpl(LONG, LONG*, LONG*, LONG*, LONG*);                       \
  template HRESULT OnvifLayer<B>::GetVideoProcAmpImpl(LONG, LONG*);                                              \
  template HRESULT OnvifLayer<B>::SetVideoProcAmpImpl(LONG, LONG);                                               \
  template HRESULT OnvifLayer<B>::GetImagingOptions(_tagImagingOptions*);                                        \
  template HRESULT OnvifLayer<B>::GetImagingSettings(_tagImagingSettings*);                                      \
  template HRESULT OnvifLayer<B>::SetImagingSettings(const _tagImagingSettings*);                                \
  template HRESULT OnvifLayer<B>::InitProfileCtrl(int, char*, int, char*, char*, char*);                          \
  template HRESULT OnvifLayer<B>::LoadProfiles();                                                                \
  template HRESULT OnvifLayer<B>::GetIPCamModel(char*, int, char*, char*, char*, char*);
FWB_ONVIF_FEATURES(::COnvifDevice)
FWB_ONVIF_FEATURES(::CGenericCamDevice)
#undef FWB_ONVIF_FEATURES

}  // namespace fwb
