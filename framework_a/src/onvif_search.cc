// WS-Discovery search and identification of COnvifDevice.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>

#include "framework_a/onvif_device.h"
#include "framework_a/onvif_xml.h"
#include "platform/datagram.h"
#include "platform/ini_file.h"
#include "platform/thread.h"

namespace {

// Used when a probe reply gave no usable path, and for direct queries by address, where no probe
// was made.
constexpr const char* kDeviceServicePath = "onvif/device_service";
constexpr int kDatagramSize = 4096;
// Slice of the receive wait, so the end of the probing is seen soon.
constexpr int kReceiveSliceMs = 100;

// Takes the size from the array type, so it accepts real arrays and not pointers. Longer text is
// cut to N - 1 characters and terminated; null gives an empty field.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text ? text : "");
}

// "Brand - Model", cut to the 63 characters of the host's model buffers.
std::string ModelText(const char* brand, const char* model) {
  return (std::string(brand) + " - " + model).substr(0, 63);
}

}  // namespace

void COnvifDevice::ClearDeviceInfos() { m_DeviceInfos.clear(); }

// Keeps a device that answers several probes from being listed twice: ReceiveProbeReplies asks
// here before it passes a datagram on.
int COnvifDevice::FindDeviceInfo(const char* ip) {
  if (!ip) return 0;
  for (const auto& d : m_DeviceInfos)
    if (strcasecmp(d->szIP, ip) == 0) return 1;
  return 0;
}

// Compares at most the first 1023 characters of either text. An empty part is found in any text,
// which is why the searches turn the check off when their filter is empty.
int COnvifDevice::ContainsNoCase(const char* text, const char* part) {
  if (!text || !part) return 0;
  auto lower = [](const char* s) {
    std::string out(s, strnlen(s, 1023));
    // tolower is undefined for negative values other than EOF, so bytes above 127 must pass
    // through unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  return lower(text).find(lower(part)) != std::string::npos ? 1 : 0;
}

// Rewrites the name in place and may write 1024 bytes with the terminator, so the buffer must be
// at least that large. Without an alias the name stays as it is.
void COnvifDevice::ApplyBrandAlias(char* manufacturer) {
  if (!manufacturer) return;
  // A device that reports no brand is looked up under a fixed key, so the ini file can give it a
  // name as well.
  const std::string key = *manufacturer ? manufacturer : "brand_empty_name";
  const std::string alias = platform::IniFile::ReadString(m_szIniPath, "brand_alias", key, "");
  if (!alias.empty()) std::snprintf(manufacturer, 1024, "%s", alias.c_str());
}

// Needs a buffer of 1024 bytes, as ApplyBrandAlias does, but an empty model is left empty and has
// no key of its own.
void COnvifDevice::ApplyModelAlias(char* model) {
  if (!model || !*model) return;
  const std::string alias = platform::IniFile::ReadString(m_szIniPath, "model_alias", model, "");
  if (!alias.empty()) std::snprintf(model, 1024, "%s", alias.c_str());
}

// The caller must provide room for the formatted text and its terminator, as no size is passed in.
void COnvifDevice::FormatMacAddress(const char* text, char* out) {
  if (!out) return;
  const std::string mac = onvif::FormatMacAddress(text ? text : "");
  std::memcpy(out, mac.c_str(), mac.size() + 1);
}

// Runs on the sender thread that ReceiveProbeReplies starts, and must not touch m_DeviceInfos,
// which the receiving thread reads and fills meanwhile.
void COnvifDevice::DiscoveryThread() {
  // Every probe goes out of each interface: the address the host name resolves to is often
  // loopback's, and a search that follows the multicast route sees one network only.
  const std::vector<in_addr> interfaces = platform::MulticastInterfaces();
  sockaddr_in group{};
  platform::Ipv4Address(m_discoveryAddress.c_str(), static_cast<uint16_t>(m_nDiscoveryPort), &group);
  for (int i = 0; i < m_nProbeCount; ++i) {
    m_sockSearch.SendOnEachInterface(interfaces, group, m_bstrProbe.data(), m_bstrProbe.size());
    // The pause also follows the last probe, which leaves its replies one interval to arrive
    // before the flag below ends the receiving. Five probes at 1000 ms keep the search open for
    // about five seconds.
    platform::SleepMs(static_cast<uint32_t>(m_nProbeIntervalMs));
  }
  m_bSearchDone = 1;
}

// An entry matches when the manufacturer begins with it, regardless of case: with the list
// "Abc,Def", the maker "ABC Cameras" is excluded and "My Abc" is not. Blanks are not trimmed, so a
// space after a comma becomes part of the entry.
bool onvif::IsDeviceExcludedFromSearchRequest(const std::string& iniPath, const char* manufacturer) {
  const std::string list =
      platform::IniFile::ReadString(iniPath, "brand", "exclude_device_from_request_on_search", "Hikvision").substr(0, 1023);
  const std::string maker = manufacturer ? manufacturer : "";
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (maker.size() >= entry.size() && strncasecmp(maker.c_str(), entry.c_str(), entry.size()) == 0) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

bool COnvifDevice::IsDeviceExcludedFromSearchRequest(const char* manufacturer) {
  return onvif::IsDeviceExcludedFromSearchRequest(m_szIniPath, manufacturer);
}

// Differs from the other form in SearchIPCam: the login comes from the ini file, excluded makers
// are not queried, and a device that fails to answer the query still goes through the listing step
// with the names from its probe reply.
HRESULT COnvifDevice::SearchInOnvifCamForm(int option, int* count, size_t datagramSize) {
  int check = platform::IniFile::ReadInt(m_szIniPath, "brand", "check_manufacturer_name", 1);
  const std::string user = platform::IniFile::ReadString(m_szIniPath, "brand", "default_username", "").substr(0, 255);
  const std::string password =
      platform::IniFile::ReadString(m_szIniPath, "brand", "default_password", "").substr(0, 255);
  const std::string filter = platform::IniFile::ReadString(m_szIniPath, "brand", "manufacturer_name", "").substr(0, 1023);
  // Without a filter there is nothing to compare, and devices are then listed under their own
  // manufacturer and not under m_szBrandName.
  if (filter.empty()) check = 0;
  // Whole seconds of the search time become the probe count: 5000 gives 5, and 999 gives 0.
  SetDiscoveryTiming(option > 0 ? option / 1000 : 0, ProbeIntervalMs());
  CollectProbeMatches(filter, datagramSize);

  ClearSearchedDevInfo();
  const std::string request = onvif::BuildGetDeviceInformationRequest();
  for (auto& d : m_DeviceInfos) {
    if (!IsDeviceExcludedFromSearchRequest(d->szManufacturer)) {
      const char* path = d->szPath[0] ? d->szPath : kDeviceServicePath;
      const std::string reply =
          SendSoapRequest(d->szIP, d->nPort, user.c_str(), password.c_str(), path, request, "GetDeviceInfo", 1, 0);
      onvif::ParseGetDeviceInformationResponse(reply, d.get());
    }
    if (!check) {
      AddSearcheDevInfo(ModelText(d->szManufacturer, d->szModel).c_str(), d->szIP, d->nPort);
    } else if (ContainsNoCase(d->szManufacturer, filter.c_str())) {
      ApplyBrandAlias(d->szManufacturer);
      ApplyModelAlias(d->szModel);
      AddSearcheDevInfo(ModelText(m_szBrandName.c_str(), d->szModel).c_str(), d->szIP, d->nPort);
    }
  }
  if (count) *count = GetSearchedDevCounts();
  return S_OK;
}

// Probes the network first, then asks the devices found one after another for their details, so a
// slow device delays those behind it. With a filter, a device is listed if its query succeeds and
// its manufacturer matches.
HRESULT COnvifDevice::SearchIPCam(int option, int* count) {
  if (m_build.onvifCamSearch) return SearchInOnvifCamForm(option, count, kDatagramSize);
  int check = platform::IniFile::ReadInt(m_szIniPath, "brand", "check_manufacturer_name", 1);
  const std::string filter = platform::IniFile::ReadString(m_szIniPath, "brand", "manufacturer_name", "").substr(0, 1023);
  if (filter.empty()) check = 0;
  // The host's search time (option, in milliseconds) is what the probing lasts, a probe each
  // interval; only without one does the search take its fifteen probes a second apart.
  const int probes = m_nProbeCount, interval = m_nProbeIntervalMs;
  // With an interval of 1000, a search time of 5000 gives 5 probes at 1000 ms. A time of 500
  // divides to 0, so the count is raised to 1 and the interval cut to 500.
  if (option > 0 && interval > 0) SetDiscoveryTiming(std::max(1, option / interval), std::min(interval, option));
  CollectProbeMatches(filter, kDatagramSize);
  // Puts the configured timing back; otherwise a later search without a search time would inherit
  // the values of this one.
  SetDiscoveryTiming(probes, interval);

  ClearSearchedDevInfo();
  const std::string request = onvif::BuildGetDeviceInformationRequest();
  const ConnectTarget login = SearchTarget();
  for (auto& d : m_DeviceInfos) {
    const char* path = d->szPath[0] ? d->szPath : kDeviceServicePath;
    const std::string reply = SendSoapRequest(d->szIP, d->nPort, login.user.c_str(), login.password.c_str(), path,
                                              request, "GetDeviceInfo", 1, 0);
    if (onvif::ParseGetDeviceInformationResponse(reply, d.get())) {
      // The aliases come before the filter here, so manufacturer_name has to match the aliased
      // name.
      ApplyBrandAlias(d->szManufacturer);
      ApplyModelAlias(d->szModel);
      if (!check)
        AddSearcheDevInfo(ModelText(d->szManufacturer, d->szModel).c_str(), d->szIP, d->nPort);
      else if (ContainsNoCase(d->szManufacturer, filter.c_str()))
        AddSearcheDevInfo(ModelText(m_szBrandName.c_str(), d->szModel).c_str(), d->szIP, d->nPort);
    } else if (!check) {
      // No reply at all makes the announced port doubtful, so the entry falls back to 80. A reply
      // that arrived but could not be parsed shows that the port works, and it is kept.
      if (reply.empty()) d->nPort = 80;
      AddSearcheDevInfo(ModelText(d->szManufacturer, d->szModel).c_str(), d->szIP, d->nPort);
    }
  }
  if (count) *count = GetSearchedDevCounts();
  return S_OK;
}

// Calls take on the calling thread, so it needs no lock for m_DeviceInfos. A sender that take does
// not add to that list gets another chance with its next datagram. If the socket cannot be opened,
// the list stays empty.
void COnvifDevice::ReceiveProbeReplies(size_t datagramSize,
                                       const std::function<void(std::string_view, const char*)>& take) {
  ClearDeviceInfos();
  if (!m_sockSearch.Open()) return;
  m_sockSearch.Bind(in_addr{htonl(INADDR_ANY)}, 0);
  // Must be cleared before the thread starts: a 1 left by the previous search would end the loop
  // at once, and clearing it later could erase the sender's own signal.
  m_bSearchDone = 0;
  m_bstrProbe = std::string(onvif::kXmlDeclaration) + onvif::BuildProbeRequest();
  std::thread sender([this] { DiscoveryThread(); });
  // The receive ends by its own time-out once the sender has sent its last probe; the socket is
  // closed only after the sender has been joined.
  std::vector<char> datagram(datagramSize);
  while (!m_bSearchDone) {
    const platform::Datagram got =
        m_sockSearch.ReceiveFrom(datagram.data(), datagram.size(), platform::Deadline::After(kReceiveSliceMs));
    // A slice that timed out lands here as well, and the loop goes back to test the flag.
    if (!got.Ok() || got.count == 0 || got.from.sin_addr.s_addr == 0) continue;
    char source[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &got.from.sin_addr, source, sizeof source);
    if (FindDeviceInfo(source)) continue;
    take(std::string_view(datagram.data(), got.count), source);
  }
  sender.join();
  m_sockSearch.Close();
}

// Turns the accepted replies into entries of m_DeviceInfos, with stand-by names that remain when a
// device does not describe itself.
void COnvifDevice::CollectProbeMatches(const std::string& filter, size_t datagramSize) {
  ReceiveProbeReplies(datagramSize, [&](std::string_view datagram, const char* sender) {
    auto info = std::make_unique<_tagONVIF_DEVICE_INFO>();
    std::memset(info.get(), 0, sizeof *info);
    CopyText(info->szIP, sender);
    CopyText(info->szManufacturer, "ONVIF");
    CopyText(info->szModel, "Model");
    info->nPort = 80;
    // A datagram that carries neither a scope nor an address is no ProbeMatch: no device.
    if (!onvif::ParseProbeMatches(datagram, info.get(), filter.c_str())) return;
    // Whatever host the XAddrs names, the device is asked where the datagram came from: a reply
    // must not steer the request (and its login) to another address.
    CopyText(info->szIP, sender);
    // A port outside 1 to 65535 cannot be connected to, so the HTTP default takes its place.
    if (info->nPort <= 0 || info->nPort > 65535) info->nPort = 80;
    // An emptied path makes the search that follows use kDeviceServicePath.
    if (!onvif::IsSafeRequestPath(info->szPath)) info->szPath[0] = '\0';
    m_DeviceInfos.push_back(std::move(info));
  });
}

// Asks one device directly, without a search. On failure model is not written.
HRESULT COnvifDevice::CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) {
  if (!ip || !model) return E_POINTER;
  const std::string reply = SendSoapRequest(ip, port, user, password, kDeviceServicePath,
                                            onvif::BuildGetDeviceInformationRequest(), "GetDeviceInfo", 1, 0);
  auto info = std::make_unique<_tagONVIF_DEVICE_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  if (!onvif::ParseGetDeviceInformationResponse(reply, info.get())) return E_FAIL;
  ApplyBrandAlias(info->szManufacturer);
  ApplyModelAlias(info->szModel);
  const std::string text = ModelText(info->szManufacturer, info->szModel);
  // ModelText yields at most 63 characters, so model needs 64 bytes with the terminator.
  std::memcpy(model, text.c_str(), text.size() + 1);
  return S_OK;
}

// The model decides the result: once it is known the call returns S_OK, even if the second request
// brings no interface data. mac may be null.
HRESULT COnvifDevice::GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) {
  HRESULT hr = CheckIPCamModel(ip, port, user, password, model);
  if (FAILED(hr)) return hr;
  const std::string reply = SendSoapRequest(ip, port, user, password, kDeviceServicePath,
                                            onvif::BuildGetNetworkInterfacesRequest(), "GetNetworkInterface", 1, 0);
  if (mac) FormatMacAddress(onvif::ParseGetNetworkInterfacesResponse(reply).substr(0, 1023).c_str(), mac);
  return S_OK;
}

HRESULT COnvifDevice::GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port, char* mac) {
  // The search collects no MAC address, so mac is returned empty, also when the lookup by index
  // fails.
  if (mac) mac[0] = '\0';
  return GetIPCamModelFromSearch(index, model, address, port);
}
