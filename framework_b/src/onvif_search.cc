// WS-Discovery search and identification of framework B's ONVIF class.
#include <cstdio>
#include <cstring>

#include "framework_b/onvif_device.h"
#include "framework_b/onvif_msgs.h"
#include "framework_a/generic_device.h"
#include "framework_a/onvif_xml.h"
#include "platform/ini_file.h"

namespace fwb {
namespace {

constexpr const char* kDeviceServicePath = "onvif/device_service";
constexpr const char* kDiscoveryGroup = "239.255.255.250";
constexpr uint16_t kDiscoveryPort = 3702;
constexpr int kDatagramSize = 4096;
// Every build sends five probes, 500 ms apart.
constexpr int kProbeCount = 5;
constexpr uint32_t kProbeIntervalMs = 500;
// The 2012 search reads no more of a reply than tells its kind.
constexpr int kSenderDatagramSize = 1024;

// "Brand - Model", cut to the 63 characters of the host's model buffers.
std::string ModelText(const char* brand, const char* model) {
  return (std::string(brand) + " - " + model).substr(0, 63);
}

}  // namespace

template <class Base>
void OnvifLayer<Base>::ReceiveProbes(size_t datagramSize,
                                     const std::function<void(std::string_view, const char*)>& take) {
  // Both builds send every probe out of each interface (the 2015 build once took the first
  // interface that is up, the 2012 build the multicast route) to the standard group and port.
  this->SetDiscoveryTiming(kProbeCount, kProbeIntervalMs);
  this->SetDiscoveryTarget(kDiscoveryGroup, kDiscoveryPort);
  this->ReceiveProbeReplies(datagramSize, take);
}

template <class Base>
HRESULT OnvifLayer<Base>::SearchIPCam(int, int* count) {
  if (Options().onvifSearch2012 || Options().onvifSearch2013) return SearchBySenders(count);
  int check = platform::IniFile::ReadInt(m_szIniPath, "brand", "check_manufacturer_name", 1);
  const std::string filter =
      platform::IniFile::ReadString(m_szIniPath, "brand", "manufacturer_name", "").substr(0, 1023);
  if (filter.empty()) check = 0;

  ReceiveProbes(kDatagramSize, [&](std::string_view datagram, const char* source) {
    auto info = std::make_unique<_tagONVIF_DEVICE_INFO>();
    std::memset(info.get(), 0, sizeof *info);
    std::snprintf(info->szManufacturer, sizeof info->szManufacturer, "ONVIF");
    std::snprintf(info->szModel, sizeof info->szModel, "Model");
    // A datagram from which no scope and no address can be taken is no ProbeMatches reply.
    if (!onvif::ParseProbeMatches(datagram, info.get(), filter.c_str())) return;
    // The device is asked where the datagram came from, whatever host its XAddrs names (the
    // login goes with the request); the XAddrs port is kept.
    std::snprintf(info->szIP, sizeof info->szIP, "%s", source);
    if (info->nPort <= 0 || info->nPort > 65535) info->nPort = 80;
    m_DeviceInfos.push_back(std::move(info));
  });

  ClearSearchedDevInfo();
  const std::string request = onvif::BuildGetDeviceInformationRequest();
  const auto login = this->SearchTarget();
  for (auto& d : m_DeviceInfos) {
    const std::string reply = SendSoapRequest(d->szIP, d->nPort, login.user.c_str(), login.password.c_str(),
                                              kDeviceServicePath, request, "GetDeviceInfo", 1);
    if (onvif::ParseGetDeviceInformationResponse(reply, d.get())) {
      if (!check)
        AddSearcheDevInfo(ModelText(d->szManufacturer, d->szModel).c_str(), d->szIP, d->nPort);
      else if (ContainsNoCase(d->szManufacturer, filter.c_str()))
        AddSearcheDevInfo(ModelText(filter.c_str(), d->szModel).c_str(), d->szIP, d->nPort);
    } else if (!check) {
      if (reply.empty()) d->nPort = 80;
      AddSearcheDevInfo(ModelText(d->szManufacturer, d->szModel).c_str(), d->szIP, d->nPort);
    }
  }
  if (count) *count = GetSearchedDevCounts();
  return S_OK;
}

template <class Base>
HRESULT OnvifLayer<Base>::SearchBySenders(int* count) {
  const auto login = this->SearchTarget();
  ReceiveProbes(kSenderDatagramSize, [&](std::string_view datagram, const char* source) {
    // Only the reply's kind is looked at: its XAddrs and scopes are not read, the sender's own
    // address is the device's.
    if (!IsProbeMatchesReply(datagram)) return;
    auto info = std::make_unique<_tagONVIF_DEVICE_INFO>();
    std::memset(info.get(), 0, sizeof *info);
    std::snprintf(info->szIP, sizeof info->szIP, "%s", source);
    info->nPort = login.port;
    m_DeviceInfos.push_back(std::move(info));
  });
  // Every sender is listed, at the stored port, under what it tells of itself; the list keeps the
  // devices of earlier searches. The 2013 build checks the maker whenever [brand] names one: a
  // device of that maker is listed under the name, any other (or one that does not answer) not.
  std::string filter;
  if (Options().onvifSearch2013)
    filter = platform::IniFile::ReadString(m_szIniPath, "brand", "manufacturer_name", "").substr(0, 1023);
  const std::string request = onvif::BuildGetDeviceInformationRequest();
  for (auto& d : m_DeviceInfos) {
    const std::string reply = SendSoapRequest(d->szIP, login.port, login.user.c_str(), login.password.c_str(),
                                              kDeviceServicePath, request, "GetDeviceInfo", 1);
    const bool parsed = onvif::ParseGetDeviceInformationResponse(reply, d.get());
    std::string text;
    if (!filter.empty()) {
      if (!parsed || !ContainsNoCase(d->szManufacturer, filter.c_str())) continue;
      text = ModelText(filter.c_str(), d->szModel);
    } else if (parsed) {
      text = ModelText(d->szManufacturer, d->szModel);
    } else {
      if (Options().onvifSearch2013 && std::strcmp(d->szIP, "0.0.0.0") == 0) continue;
      text = ModelText("ONVIF", "Model");
    }
    AddSearcheDevInfo(text.c_str(), d->szIP, login.port);
  }
  if (count) *count = GetSearchedDevCounts();
  return S_OK;
}

template <class Base>
HRESULT OnvifLayer<Base>::CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) {
  if (!ip || !model) return E_POINTER;
  const std::string reply = SendSoapRequest(ip, port, user, password, kDeviceServicePath,
                                            onvif::BuildGetDeviceInformationRequest(), "GetDeviceInfo", 1);
  auto info = std::make_unique<_tagONVIF_DEVICE_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  if (!onvif::ParseGetDeviceInformationResponse(reply, info.get())) return E_FAIL;
  const std::string text = ModelText(info->szManufacturer, info->szModel);
  std::memcpy(model, text.c_str(), text.size() + 1);
  return S_OK;
}

// The search operations of both layers (the rest is instantiated with the class).
#define FWB_INSTANTIATE_SEARCH(B)                                                                    \
  template void OnvifLayer<B>::ReceiveProbes(size_t, const std::function<void(std::string_view, const char*)>&); \
  template HRESULT OnvifLayer<B>::SearchIPCam(int, int*);                                           \
  template HRESULT OnvifLayer<B>::SearchBySenders(int*);                                            \
  template HRESULT OnvifLayer<B>::CheckIPCamModel(char*, int, char*, char*, char*);
FWB_INSTANTIATE_SEARCH(::COnvifDevice)
FWB_INSTANTIATE_SEARCH(::CGenericCamDevice)
#undef FWB_INSTANTIATE_SEARCH

}  // namespace fwb
